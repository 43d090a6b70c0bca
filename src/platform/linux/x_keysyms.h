// X keysyms: the translation of the program's key numbers (Windows virtual-key codes, which every
// layer above the platform uses) to the X keysyms of the same keys, and of a typed character to
// the keysym that produces it. Which key code of the X server's keyboard carries a keysym is
// decided at the moment of the press (x_input.h), since the user may change the layout at any time.
// Pure tables built at compile time; safe from any thread. No X header is needed to use this one.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace emberslate::platform::linux_desktop {

// An X keysym (the same type as Xlib's KeySym).
using Keysym = unsigned long;

// The keysym of `code`: letters, digits, F1 to F24, navigation and editing keys, the numeric
// keypad, the punctuation of a US keyboard, the modifiers (ctrl: Control_L, shift: Shift_L, alt:
// Alt_L, win/cmd/command: Super_L, and their right-hand codes), Print, Pause, Menu, the browser,
// media and volume keys. Fails with "the Fn key cannot be pressed from software on Linux" for the
// Mac's Fn key, or "key %#x has no X equivalent".
base::Result<Keysym> KeysymOfKey(uint16_t code);

// The keysym that types `rune`: its Latin-1 keysym (which has the code point's value) for
// printable Latin-1, else the Unicode keysym 0x1000000 + code point. Control characters, DEL,
// surrogates and values past U+10FFFF have none (0).
constexpr Keysym KeysymOfRune(char32_t rune) {
  if ((rune >= 0x20 && rune <= 0x7e) || (rune >= 0xa0 && rune <= 0xff)) return rune;
  if (rune < 0x100 || (rune >= 0xd800 && rune <= 0xdfff) || rune > 0x10ffff) return 0;
  return 0x1000000 + rune;
}

}  // namespace emberslate::platform::linux_desktop
