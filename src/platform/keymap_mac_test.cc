#include "platform/keymap_mac.h"

#include <gtest/gtest.h>

#include "testing/status.h"

namespace emberslate::platform {
namespace {

TEST(MacKeyCodeTest, Translates) {
  struct Case {
    const char* name;
    uint16_t code;
    uint16_t want;
  } cases[] = {
      {"control", 17, 59},
      {"shift", 16, 56},
      {"option", 18, 58},
      {"command", 91, 55},
      {"fn", actions::kKeyFn, 63},
      {"f1", 112, 122},
      {"f5", 116, 96},
      {"f12", 123, 111},
      {"f13", 124, 105},
      {"f20", 131, 90},
      {"backspace", 8, 51},
      {"return", 13, 36},
      {"escape", 27, 53},
      {"space", 32, 49},
      {"insert is help", 45, 114},
      {"forward delete", 46, 117},
      {"left", 37, 123},
      {"down", 40, 125},
      {"page down", 34, 121},
      {"semicolon", 186, 41},
      {"backslash", 220, 42},
      {"quote", 222, 39},
      {"backquote", 192, 50},
      {"a", 'A', 0},
      {"q", 'Q', 12},
      {"z", 'Z', 6},
      {"0", '0', 29},
      {"3", '3', 20},
      {"9", '9', 25},
  };
  for (const auto& c : cases) {
    auto got = MacKeyCode(c.code);
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(MacKeyCodeTest, KeysWithoutMacEquivalent) {
  struct Case {
    uint16_t code;
    const char* want;
  } cases[] = {
      {19, "the Mac has no Pause key"},
      {44, "the Mac has no Print Screen key — use cmd+shift+3 (or cmd+shift+4)"},
      {93, "the Mac has no menu key"},
      {132, "key 0x84 has no Mac equivalent"},  // F21
      {135, "key 0x87 has no Mac equivalent"},  // F24
      {173, "key 0xad has no Mac equivalent"},  // mute is a media key, not a key
      {0, "key 0x0 has no Mac equivalent"},
      {111, "key 0x6f has no Mac equivalent"},  // just below F1
  };
  for (const auto& c : cases) EXPECT_ERROR(MacKeyCode(c.code), c.want);
}

TEST(MacComboTest, Translates) {
  struct Case {
    const char* name;
    actions::Combo combo;
    MacCombo want;
  } cases[] = {
      {"cmd+shift+4", {{91, 16}, '4'}, {21, kFlagCommand | kFlagShift, {55, 56}}},
      {"ctrl+alt+delete", {{17, 18}, 46}, {117, kFlagControl | kFlagOption, {59, 58}}},
      {"lone key", {{}, 13}, {36, 0, {}}},
      {"print screen alone is the screen shot",
       {{}, 44},
       {20, kFlagCommand | kFlagShift, {55, 56}}},
      {"modifier as the key", {{17}, 16}, {56, kFlagControl, {59}}},
      // Fn's flag written out: it is kCGEventFlagMaskSecondaryFn, which no other key shares.
      {"fn+f11", {{actions::kKeyFn}, 122}, {103, 0x800000, {63}}},
      {"fn alone", {{}, actions::kKeyFn}, {63, 0, {}}},
      {"fn+cmd+forward delete",
       {{actions::kKeyFn, 91}, 46},
       {117, kFlagFunction | kFlagCommand, {63, 55}}},
  };
  for (const auto& c : cases) {
    auto got = ToMacCombo(c.combo);
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want) << c.name;
  }
  EXPECT_ERROR(ToMacCombo({{17}, 44}),
               "the Mac has no Print Screen key — use cmd+shift+3 (or cmd+shift+4)");
  EXPECT_ERROR(ToMacCombo({{17, 20}, 'A'}), "modifier 0x14 has no Mac equivalent");
  EXPECT_ERROR(ToMacCombo({{91}, 19}), "the Mac has no Pause key");
}

// The Mac's own key names, from the text of a keys action to the keys the Mac presses.
TEST(MacComboTest, MacKeyNames) {
  struct Case {
    const char* text;
    MacCombo want;
  } cases[] = {
      {"fn+f11", {103, kFlagFunction, {63}}},
      {"fn", {63, 0, {}}},
      {"command q", {12, kFlagCommand, {55}}},
      {"opt+left", {123, kFlagOption, {58}}},
      {"command+opt+forward delete", {117, kFlagCommand | kFlagOption, {55, 58}}},
      {"fn+control+delete", {117, kFlagFunction | kFlagControl, {63, 59}}},
  };
  for (const auto& c : cases) {
    auto combo = actions::ParseCombo(c.text);
    ASSERT_OK(combo);
    auto got = ToMacCombo(*combo);
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(MacModifierFlagTest, ByMacCode) {
  EXPECT_EQ(MacModifierFlag(55), kFlagCommand);
  EXPECT_EQ(MacModifierFlag(56), kFlagShift);
  EXPECT_EQ(MacModifierFlag(58), kFlagOption);
  EXPECT_EQ(MacModifierFlag(59), kFlagControl);
  EXPECT_EQ(MacModifierFlag(63), 0x800000u);
  EXPECT_EQ(MacModifierFlag(21), 0u);
}

}  // namespace
}  // namespace emberslate::platform
