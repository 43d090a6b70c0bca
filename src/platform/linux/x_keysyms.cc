#include "platform/linux/x_keysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <utility>

#include "actions/keys.h"

namespace emberslate::platform::linux_desktop {
namespace {

// Keys whose codes are not in a run (letters, digits, F-keys and the keypad digits are computed).
constexpr std::pair<uint16_t, Keysym> kKeys[] = {
    {0x08, XK_BackSpace},
    {0x09, XK_Tab},
    {0x0c, XK_Clear},
    {0x0d, XK_Return},
    {0x10, XK_Shift_L},
    {0x11, XK_Control_L},
    {0x12, XK_Alt_L},
    {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},
    {0x1b, XK_Escape},
    {0x20, XK_space},
    {0x21, XK_Prior},  // Page Up
    {0x22, XK_Next},   // Page Down
    {0x23, XK_End},
    {0x24, XK_Home},
    {0x25, XK_Left},
    {0x26, XK_Up},
    {0x27, XK_Right},
    {0x28, XK_Down},
    {0x29, XK_Select},
    {0x2a, XK_Print},  // the old Print key
    {0x2b, XK_Execute},
    {0x2c, XK_Print},  // Print Screen
    {0x2d, XK_Insert},
    {0x2e, XK_Delete},
    {0x2f, XK_Help},
    {0x5b, XK_Super_L},  // win, cmd
    {0x5c, XK_Super_R},
    {0x5d, XK_Menu},  // the context-menu key
    {0x5f, XF86XK_Sleep},
    {0x6a, XK_KP_Multiply},
    {0x6b, XK_KP_Add},
    {0x6c, XK_KP_Separator},
    {0x6d, XK_KP_Subtract},
    {0x6e, XK_KP_Decimal},
    {0x6f, XK_KP_Divide},
    {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock},
    {0xa0, XK_Shift_L},
    {0xa1, XK_Shift_R},
    {0xa2, XK_Control_L},
    {0xa3, XK_Control_R},
    {0xa4, XK_Alt_L},
    {0xa5, XK_Alt_R},
    {0xa6, XF86XK_Back},
    {0xa7, XF86XK_Forward},
    {0xa8, XF86XK_Refresh},
    {0xa9, XF86XK_Stop},
    {0xaa, XF86XK_Search},
    {0xab, XF86XK_Favorites},
    {0xac, XF86XK_HomePage},
    {0xad, XF86XK_AudioMute},
    {0xae, XF86XK_AudioLowerVolume},
    {0xaf, XF86XK_AudioRaiseVolume},
    {0xb0, XF86XK_AudioNext},
    {0xb1, XF86XK_AudioPrev},
    {0xb2, XF86XK_AudioStop},
    {0xb3, XF86XK_AudioPlay},
    {0xb4, XF86XK_Mail},
    {0xb5, XF86XK_AudioMedia},
    {0xb7, XF86XK_Calculator},
    {0xba, XK_semicolon},
    {0xbb, XK_equal},
    {0xbc, XK_comma},
    {0xbd, XK_minus},
    {0xbe, XK_period},
    {0xbf, XK_slash},
    {0xc0, XK_grave},
    {0xdb, XK_bracketleft},
    {0xdc, XK_backslash},
    {0xdd, XK_bracketright},
    {0xde, XK_apostrophe},
    {0xe2, XK_less},  // the key between left Shift and Z of a 102-key keyboard
};

}  // namespace

base::Result<Keysym> KeysymOfKey(uint16_t code) {
  if (code >= '0' && code <= '9') return XK_0 + (code - '0');
  // Letters are the lower-case keysyms, which every layout puts at the key's first level.
  if (code >= 'A' && code <= 'Z') return XK_a + (code - 'A');
  if (code >= 0x60 && code <= 0x69) return XK_KP_0 + (code - 0x60);
  if (code >= 0x70 && code <= 0x87) return XK_F1 + (code - 0x70);
  for (const auto& [from, to] : kKeys) {
    if (from == code) return to;
  }
  // A PC keyboard handles its Fn key in its own firmware and never sends it: there is no keysym
  // to press, and naming the key tells the user more than its number would.
  if (code == actions::kKeyFn) {
    return base::Fail("the Fn key cannot be pressed from software on Linux");
  }
  return base::Fail(base::Errorf("key {:#x} has no X equivalent", code));
}

}  // namespace emberslate::platform::linux_desktop
