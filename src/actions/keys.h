// Key combinations: the free text of a `keys` action ("ctrl+shift+esc", "alt+f4", or the spoken
// "alt f four") parsed into modifier keys and one main key. Key codes are Windows virtual-key
// numbers everywhere above the platform layer, which alone translates them to Mac key codes.
// Everything here is pure; the name tables are built once and only read, from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace emberslate::actions {

// The Mac's Fn key. Windows has no virtual-key code for it (its keyboards handle Fn in firmware),
// so it takes 0xFF, which Windows leaves unassigned: no Windows key a stored deck names can ever
// collide with it, and it stays within the byte every key number here fits in.
inline constexpr uint16_t kKeyFn = 0xFF;

struct Combo {
  // Keys to hold, each at most once, in the order they first appear in the text; may be empty.
  std::vector<uint16_t> modifiers;
  // The key pressed while the modifiers are held.
  uint16_t key = 0;

  friend bool operator==(const Combo&, const Combo&) = default;
};

// Parses a combination such as "Ctrl+Shift+Esc", "ctrl shift esc", "cmd+space bar" or "f four".
// The modifiers are ctrl (control, ctl), shift, alt (option, opt, menu), win (cmd, command,
// windows, super, meta, start) and fn; the Mac's names mean the same keys as the Windows ones, and
// "forward delete" is the Delete key.
// Gives the combo, or one of: "empty key combo", "%q must be the last key (only ctrl, shift, alt
// and win can be combined)" naming the first non-modifier before the last part, or "unknown key
// %q" naming the last part.
base::Result<Combo> ParseCombo(std::string_view text);

// Steps of ParseCombo, declared for its tests.
namespace internal {

// The code of one lower-case key name: a named key, a modifier, "f1" to "f24" (leading zeros
// allowed), a single letter or digit. Anything else gives "unknown key %q".
base::Result<uint16_t> keyCode(std::string_view name);

}  // namespace internal

}  // namespace emberslate::actions
