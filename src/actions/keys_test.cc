/*
 * Table-driven checks of ParseCombo and of internal::keyCode. The Parses test pairs each input
 * with the modifiers it must yield, in order, and the main key's code. The Refuses test pairs each
 * input with the exact error it must produce. Both loops run every case under SCOPED_TRACE, so a
 * failure names the input that caused it. The codes are Windows virtual-key numbers, the same ones
 * the name tables in keys.cc hold.
 */
#include "actions/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/status.h"

namespace emberslate::actions {
namespace {

// These repeat the numbers in kModifiers and kKeyFn as literals, so a changed table entry makes
// the cases below fail.
constexpr uint16_t kCtrl = 17, kShift = 16, kAlt = 18, kWin = 91, kDelete = 46, kFn = 0xFF;

// Letters are expected as upper-case characters ('S' is 83), because keyCode maps a lower-case
// letter to its upper-case value. F-keys are 111 plus the number. In "alt f four", "four" becomes
// "4", and "f" followed by all digits merges into "f4", giving 115.
TEST(ParseComboTest, Parses) {
  struct Case {
    std::string text;
    std::vector<uint16_t> modifiers;
    uint16_t key;
  };
  // In "ctrl++" the text holds '+', so it is split at '+' into "ctrl", "" and "". The empty parts
  // are dropped, which leaves "ctrl" as the main key with no modifiers. Likewise the last part of
  // "ctrl+shift" is the key even though it names a modifier.
  const Case cases[] = {
      {"Ctrl+Shift+Esc", {kCtrl, kShift}, 27},
      {"ctrl shift esc", {kCtrl, kShift}, 27},
      {"  ctrl + shift + s  ", {kCtrl, kShift}, 'S'},
      {"alt f four", {kAlt}, 115},
      {"alt+f4", {kAlt}, 115},
      {"alt+f+4", {kAlt}, 115},
      {"f for", {}, 115},
      {"f twelve", {}, 123},
      {"f07", {}, 118},
      {"f24", {}, 135},
      {"f1", {}, 112},
      {"f", {}, 'F'},
      {"cmd+space bar", {kWin}, 32},
      {"page down", {}, 34},
      {"PAGE UP", {}, 33},
      {"print screen", {}, 44},
      {"caps lock", {}, 20},
      {"back space", {}, 8},
      {"up arrow", {}, 38},
      {"arrow left", {}, 37},
      {"win+down arrow", {kWin}, 40},
      {"right arrow", {}, 39},
      // Rewrites go in table order: "page up arrow", then "pageup arrow", then "pageup".
      {"shift+page up arrow", {kShift}, 33},
      {"arrow up arrow", {}, 38},
      {"ctrl+ctrl+c", {kCtrl}, 'C'},
      {"ctrl+control+ctl+c", {kCtrl}, 'C'},
      {"shift one", {kShift}, '1'},
      {"ctrl zero", {kCtrl}, '0'},
      {"ctrl++", {}, kCtrl},
      {"shift", {}, kShift},
      {"ctrl+shift", {kCtrl}, kShift},
      {"option+tab", {kAlt}, 9},
      {"super+meta+start+windows+l", {kWin}, 'L'},
      {"menu+tab", {kAlt}, 9},
      {"ctrl+=", {kCtrl}, 187},
      {"ctrl+plus", {kCtrl}, 187},
      {"cmd+\\", {kWin}, 220},
      {"cmd+`", {kWin}, 192},
      {"cmd+;", {kWin}, 186},
      {"cmd+'", {kWin}, 222},
      {"cmd+[", {kWin}, 219},
      {"cmd+]", {kWin}, 221},
      {"cmd+,", {kWin}, 188},
      {"cmd+.", {kWin}, 190},
      {"ctrl+-", {kCtrl}, 189},
      {"cmd+/", {kWin}, 191},
      {"z", {}, 'Z'},
      {"9", {}, '9'},
      {"enter", {}, 13},
      {"return", {}, 13},
      {"escape", {}, 27},
      {"spacebar", {}, 32},
      {"back", {}, 8},
      {"del", {}, 46},
      {"ins", {}, 45},
      {"home", {}, 36},
      {"end", {}, 35},
      {"pgup", {}, 33},
      {"pgdn", {}, 34},
      {"prtsc", {}, 44},
      {"pause", {}, 19},
      {"apps", {}, 93},
      {"contextmenu", {}, 93},
      {"backquote", {}, 192},
      {"grave", {}, 192},
      {"period", {}, 190},
      {"dot", {}, 190},
      {"playpause", {}, 179},
      {"nexttrack", {}, 176},
      {"prevtrack", {}, 177},
      {"volumeup", {}, 175},
      {"volumedown", {}, 174},
      {"volumemute", {}, 173},
      {"mute", {}, 173},
      // The names printed on a Mac keyboard.
      {"command shift 4", {kWin, kShift}, '4'},  // what the spoken "press command shift 4" hands on
      {"command q", {kWin}, 'Q'},
      {"Command+Option+Esc", {kWin, kAlt}, 27},
      {"ctrl+command", {kCtrl}, kWin},
      {"opt+left", {kAlt}, 37},
      {"fn+f11", {kFn}, 122},
      {"fn f eleven", {kFn}, 122},
      {"fn", {}, kFn},
      {"fn+ctrl+opt+command+shift+a", {kFn, kCtrl, kAlt, kWin, kShift}, 'A'},
      {"forward delete", {}, kDelete},
      {"forwarddelete", {}, kDelete},
      {"cmd+forward delete", {kWin}, kDelete},
      {"fn forward delete", {kFn}, kDelete},
      {"delete", {}, kDelete},
      // Speech and typing leave odd spacing; any Unicode white space separates words.
      {"ctrl\u00a0\tshift   t", {kCtrl, kShift}, 'T'},
  };
  // ASSERT_OK ends the whole test at the first input that fails to parse, so the cases after it go
  // unchecked until that one passes.
  for (const Case& c : cases) {
    auto combo = ParseCombo(c.text);
    SCOPED_TRACE(c.text);
    ASSERT_OK(combo);
    EXPECT_EQ(combo->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(combo->key, c.key) << c.text;
  }
}

// "+" alone is split at white space (the text equals "+"), so it reaches keyCode and is unknown.
// "+++" is split at '+' into four empty parts, which gives an empty combo. "page  up" has two
// spaces, so the "page up" rewrite misses and "page" is left as a non-modifier before the last
// part. "f 25" merges into "f25" and fails the 1 to 24 range.
TEST(ParseComboTest, Refuses) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "empty key combo"},
      {"   ", "empty key combo"},
      {"+ +", "empty key combo"},
      {"+++", "empty key combo"},
      {"+", "unknown key \"+\""},
      {"ctrl ten", "unknown key \"10\""},
      {"a+ctrl", "\"a\" must be the last key (only ctrl, shift, alt and win can be combined)"},
      {"ctrl one c", "\"1\" must be the last key (only ctrl, shift, alt and win can be combined)"},
      {"page  up", "\"page\" must be the last key (only ctrl, shift, alt and win can be combined)"},
      {"f0", "unknown key \"f0\""},
      {"f25", "unknown key \"f25\""},
      {"f99999999999999999999999", "unknown key \"f99999999999999999999999\""},
      {"f 25", "unknown key \"f25\""},
      {"é", "unknown key \"é\""},
      {"CTRL+É", "unknown key \"é\""},
      {"ctrl+\"x\"", "unknown key \"\\\"x\\\"\""},
      {"ctrl+commands", "unknown key \"commands\""},
      {"function", "unknown key \"function\""},
      {"forward+delete",
       "\"forward\" must be the last key (only ctrl, shift, alt and win can be combined)"},
      {"forward  delete",
       "\"forward\" must be the last key (only ctrl, shift, alt and win can be combined)"},
      {"fn+forward", "unknown key \"forward\""},
      {"ctrl+\xff", "unknown key \"\xef\xbf\xbd\""},
      {"ctrl+ab", "unknown key \"ab\""},
  };
  // Each input must fail, and the message it fails with must match the case's text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_ERROR(ParseCombo(c.text), c.message);
  }
}

// keyCode does no lower-casing of its own; ParseCombo lowers the text before calling it. "f0012"
// accumulates the digits to 12, which gives 111 + 12 = 123.
TEST(KeyCodeTest, NamesAreLowerCaseOnly) {
  EXPECT_ERROR(internal::keyCode("Enter"), "unknown key \"Enter\"");
  EXPECT_ERROR(internal::keyCode("F4"), "unknown key \"F4\"");
  EXPECT_ERROR(internal::keyCode(""), "unknown key \"\"");
  auto f = internal::keyCode("f0012");
  ASSERT_OK(f);
  EXPECT_EQ(*f, 123);
}

}  // namespace
}  // namespace emberslate::actions
