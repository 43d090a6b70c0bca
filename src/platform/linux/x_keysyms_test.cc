#include "platform/linux/x_keysyms.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "actions/keys.h"
#include "testing/status.h"

// Xlib last: its macros (None, Bool, Status) break the headers above.
#include <X11/Xlib.h>

namespace emberslate::platform::linux_desktop {
namespace {

// Through the key names of the program, to the X names of the keysyms (which Xlib knows, so a
// wrong number in the table shows up as a wrong or unknown name).
TEST(XKeysymsTest, KeyNamesGiveTheirXKeysyms) {
  struct Case {
    const char* name;  // as written in a keys action
    const char* want;  // the keysym's X name
  } cases[] = {
      {"a", "a"},
      {"z", "z"},
      {"0", "0"},
      {"9", "9"},
      {"f1", "F1"},
      {"f12", "F12"},
      {"f24", "F24"},
      {"ctrl", "Control_L"},
      {"shift", "Shift_L"},
      {"alt", "Alt_L"},
      {"win", "Super_L"},
      {"cmd", "Super_L"},
      {"command", "Super_L"},
      {"opt", "Alt_L"},
      {"forwarddelete", "Delete"},
      {"enter", "Return"},
      {"tab", "Tab"},
      {"esc", "Escape"},
      {"space", "space"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Prior"},
      {"pagedown", "Next"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"printscreen", "Print"},
      {"pause", "Pause"},
      {"capslock", "Caps_Lock"},
      {"apps", "Menu"},
      {"=", "equal"},
      {"-", "minus"},
      {",", "comma"},
      {".", "period"},
      {"/", "slash"},
      {"`", "grave"},
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"\\", "backslash"},
      {"'", "apostrophe"},
      {";", "semicolon"},
      {"playpause", "XF86AudioPlay"},
      {"nexttrack", "XF86AudioNext"},
      {"prevtrack", "XF86AudioPrev"},
      {"volumeup", "XF86AudioRaiseVolume"},
      {"volumedown", "XF86AudioLowerVolume"},
      {"mute", "XF86AudioMute"},
  };
  for (const auto& c : cases) {
    auto code = actions::internal::keyCode(c.name);
    ASSERT_OK(code);
    auto keysym = KeysymOfKey(*code);
    ASSERT_OK(keysym);
    const char* name = XKeysymToString(*keysym);
    EXPECT_EQ(std::string(name != nullptr ? name : "(none)"), c.want) << c.name;
  }
}

// Keys the names do not reach but the numbers of the layers above may carry.
TEST(XKeysymsTest, NumpadStopAndRightHandModifiers) {
  struct Case {
    uint16_t code;
    const char* want;
  } cases[] = {
      {0x60, "KP_0"},          {0x69, "KP_9"},       {0x6a, "KP_Multiply"}, {0x6b, "KP_Add"},
      {0x6d, "KP_Subtract"},   {0x6e, "KP_Decimal"}, {0x6f, "KP_Divide"},   {0x90, "Num_Lock"},
      {0xb2, "XF86AudioStop"}, {0xa1, "Shift_R"},    {0xa3, "Control_R"},   {0xa5, "Alt_R"},
      {0x5c, "Super_R"},       {0xe2, "less"},
  };
  for (const auto& c : cases) {
    auto keysym = KeysymOfKey(c.code);
    ASSERT_OK(keysym);
    const char* name = XKeysymToString(*keysym);
    EXPECT_EQ(std::string(name != nullptr ? name : "(none)"), c.want) << c.code;
  }
}

TEST(XKeysymsTest, KeysWithoutXEquivalentAreNamed) {
  for (uint16_t code : {0x00, 0x07, 0x0a, 0xe5, 0xfe, 0x1234}) {
    auto keysym = KeysymOfKey(code);
    ASSERT_FALSE(keysym) << code;
    EXPECT_EQ(keysym.error().message(), fmt::format("key {:#x} has no X equivalent", code));
  }
}

// Fn is a key of the Mac's keyboard; a PC's never sends it, so no keysym can stand for it.
TEST(XKeysymsTest, FnCannotBePressed) {
  auto fn = actions::internal::keyCode("fn");
  ASSERT_OK(fn);
  EXPECT_ERROR(KeysymOfKey(*fn), "the Fn key cannot be pressed from software on Linux");
}

// Every key the table knows is a keysym Xlib can name: no typo gives a number of nothing.
TEST(XKeysymsTest, EveryMappedKeyIsARealKeysym) {
  int mapped = 0;
  for (int code = 0; code < 256; ++code) {
    auto keysym = KeysymOfKey(static_cast<uint16_t>(code));
    if (!keysym) continue;
    ++mapped;
    EXPECT_NE(XKeysymToString(*keysym), nullptr) << code;
  }
  EXPECT_GT(mapped, 120);
}

TEST(XKeysymsTest, RunesGiveLatin1OrUnicodeKeysyms) {
  struct Case {
    char32_t rune;
    const char* want;  // the keysym's X name, or its number; "" for none
  } cases[] = {
      {U'a', "a"},
      {U'~', "asciitilde"},
      {U' ', "space"},
      {U'\u00a0', "nobreakspace"},
      {U'é', "eacute"},
      {U'ÿ', "ydiaeresis"},
      {U'€', "0x10020ac"},
      {U'漢', "0x1006f22"},
      {U'🙂', "0x101f642"},
      {U'\t', ""},
      {U'\x7f', ""},
      {U'\x85', ""},
      {0xd800, ""},
      {0x110000, ""},
  };
  for (const auto& c : cases) {
    const Keysym keysym = KeysymOfRune(c.rune);
    // Xlib names Unicode keysyms in memory it never frees: those are compared as numbers.
    std::string name = keysym == 0 ? "" : fmt::format("{:#x}", keysym);
    if (keysym != 0 && keysym < 0x1000000) {
      const char* x_name = XKeysymToString(keysym);
      name = x_name != nullptr ? x_name : "(unknown)";
    }
    EXPECT_EQ(name, c.want) << static_cast<uint32_t>(c.rune);
  }
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
