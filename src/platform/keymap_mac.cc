#include "platform/keymap_mac.h"

#include <array>
#include <utility>

namespace emberslate::platform {

namespace {

struct Modifier {
  uint16_t code;      // the program's key number
  uint16_t mac_code;  // the Mac key code of the same key
  uint64_t flag;
};

constexpr std::array<Modifier, 5> kModifiers{{
    {17, 59, kFlagControl},
    {16, 56, kFlagShift},
    {18, 58, kFlagOption},
    {91, 55, kFlagCommand},
    {actions::kKeyFn, 63, kFlagFunction},
}};

// F1 to F20 (112 to 131) in order.
constexpr std::array<uint16_t, 20> kFunctionKeys{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                 103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

constexpr std::array<std::pair<uint16_t, uint16_t>, 63> kKeys{{
    {8, 51},    // Backspace: Delete
    {9, 48},    // Tab
    {13, 36},   // Return
    {27, 53},   // Escape
    {32, 49},   // Space
    {20, 57},   // Caps Lock
    {33, 116},  // Page Up
    {34, 121},  // Page Down
    {35, 119},  // End
    {36, 115},  // Home
    {37, 123},  // Left
    {38, 126},  // Up
    {39, 124},  // Right
    {40, 125},  // Down
    {45, 114},  // Insert: Help
    {46, 117},  // Delete: Forward Delete
    {187, 24},  // =
    {189, 27},  // -
    {188, 43},  // ,
    {190, 47},  // .
    {191, 44},  // /
    {192, 50},  // `
    {219, 33},  // [
    {220, 42},  // backslash
    {221, 30},  // ]
    {222, 39},  // '
    {186, 41},  // ;
    {'A', 0},  {'B', 11}, {'C', 8},  {'D', 2},  {'E', 14}, {'F', 3},  {'G', 5},  {'H', 4},
    {'I', 34}, {'J', 38}, {'K', 40}, {'L', 37}, {'M', 46}, {'N', 45}, {'O', 31}, {'P', 35},
    {'Q', 12}, {'R', 15}, {'S', 1},  {'T', 17}, {'U', 32}, {'V', 9},  {'W', 13}, {'X', 7},
    {'Y', 16}, {'Z', 6},  {'0', 29}, {'1', 18}, {'2', 19}, {'3', 20}, {'4', 21}, {'5', 23},
    {'6', 22}, {'7', 26}, {'8', 28}, {'9', 25},
}};

constexpr uint16_t kPause = 19;
constexpr uint16_t kPrintScreen = 44;
constexpr uint16_t kMenu = 93;

const Modifier* findModifier(uint16_t code) {
  for (const auto& m : kModifiers) {
    if (m.code == code) return &m;
  }
  return nullptr;
}

}  // namespace

base::Result<uint16_t> MacKeyCode(uint16_t code) {
  if (const Modifier* m = findModifier(code)) return m->mac_code;
  if (code >= 112 && code < 112 + kFunctionKeys.size()) return kFunctionKeys[code - 112];
  for (const auto& [from, to] : kKeys) {
    if (from == code) return to;
  }
  switch (code) {
    case kPause:
      return base::Fail("the Mac has no Pause key");
    case kPrintScreen:
      return base::Fail("the Mac has no Print Screen key — use cmd+shift+3 (or cmd+shift+4)");
    case kMenu:
      return base::Fail("the Mac has no menu key");
    default:
      return base::Fail(base::Errorf("key {:#x} has no Mac equivalent", code));
  }
}

uint64_t MacModifierFlag(uint16_t mac_code) {
  for (const auto& m : kModifiers) {
    if (m.mac_code == mac_code) return m.flag;
  }
  return 0;
}

base::Result<MacCombo> ToMacCombo(const actions::Combo& combo) {
  const actions::Combo screenshot{.modifiers = {91, 16}, .key = '3'};
  const actions::Combo& c =
      combo.key == kPrintScreen && combo.modifiers.empty() ? screenshot : combo;
  MacCombo out;
  for (uint16_t code : c.modifiers) {
    const Modifier* m = findModifier(code);
    if (m == nullptr) return base::Fail(base::Errorf("modifier {:#x} has no Mac equivalent", code));
    out.modifiers.push_back(m->mac_code);
    out.flags |= m->flag;
  }
  auto key = MacKeyCode(c.key);
  if (!key) return base::Fail(key.error());
  out.key = *key;
  return out;
}

}  // namespace emberslate::platform
