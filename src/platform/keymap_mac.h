// Mac key codes: the translation of the program's key numbers (Windows virtual-key codes, which
// every layer above this one uses) to macOS virtual key codes of an ANSI keyboard and the event
// flags of the modifiers. Pure tables, built at compile time; safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "actions/keys.h"
#include "base/error.h"

namespace emberslate::platform {

// Event flags of the modifier keys (CGEventFlags).
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;
inline constexpr uint64_t kFlagFunction = 0x800000;  // the Fn key (kCGEventFlagMaskSecondaryFn)

// Mac key codes the platform layer presses by itself.
inline constexpr uint16_t kMacTab = 48;
inline constexpr uint16_t kMacReturn = 36;

// The Mac key code of `code`: a modifier's own key (control, shift, option, command or Fn), F1 to
// F20, or a key of the key table. Fails with "the Mac has no Pause key", "the Mac has no Print
// Screen key — use cmd+shift+3 (or cmd+shift+4)", "the Mac has no menu key", or "key %#x has no
// Mac equivalent".
base::Result<uint16_t> MacKeyCode(uint16_t code);

// The event flag of the modifier whose Mac key code is `mac_code`; 0 for any other key.
uint64_t MacModifierFlag(uint16_t mac_code);

struct MacCombo {
  uint16_t key = 0;                 // Mac key code of the main key
  uint64_t flags = 0;               // union of the modifiers' flags
  std::vector<uint16_t> modifiers;  // Mac key codes of the modifiers, in the combo's order

  friend bool operator==(const MacCombo&, const MacCombo&) = default;
};

// The Mac form of `combo`. A lone Print Screen becomes Command+Shift+3 (the whole-screen shot).
// Fails with "modifier %#x has no Mac equivalent" or MacKeyCode's error for the key.
base::Result<MacCombo> ToMacCombo(const actions::Combo& combo);

}  // namespace emberslate::platform
