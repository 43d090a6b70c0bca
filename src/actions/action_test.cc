/*
 * Tests the Action value type: its compact JSON encoding and tolerant decoding, Validate's
 * accepting and refusing cases with their exact messages, the confirmation rule, the short
 * descriptions, BaseName and media key codes. Most tests are tables of cases run in a loop under
 * SCOPED_TRACE or a streamed name, so a failure names its case. Macros are built with macroOf from
 * the test macro header. The local helpers repeat and repeatText build long step lists and
 * multibyte strings for the limit cases.
 */
#include "actions/action.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/test_macro.h"
#include "base/json.h"
#include "testing/status.h"

namespace emberslate::actions {
namespace {

// Members equal to their zero value are left out of the encoding. The rest appear in a fixed order
// whichever of them are set. An Action with nothing set still encodes its type, as an empty
// string.
TEST(ActionJsonTest, EmptyFieldsAreLeftOutAndOrderIsFixed) {
  Action a{.type = "media", .target = "volup"};
  EXPECT_EQ(base::EncodeCompact(ToJson(a)), R"({"type":"media","target":"volup"})");

  // Setting every member, including a negative value and one nested step, pins the whole order:
  // type, target, args, dir, value, shell, hidden, confirm, steps.
  Action full{.type = "macro",
              .target = "t",
              .args = "-a",
              .dir = "~/x",
              .value = -5,
              .shell = "zsh",
              .hidden = true,
              .confirm = true,
              .steps = {Action{.type = "delay", .value = 500}}};
  EXPECT_EQ(base::EncodeCompact(ToJson(full)),
            R"({"type":"macro","target":"t","args":"-a","dir":"~/x","value":-5,"shell":"zsh",)"
            R"("hidden":true,"confirm":true,"steps":[{"type":"delay","value":500}]})");
  EXPECT_EQ(base::EncodeCompact(ToJson(Action{})), R"({"type":""})");
}

TEST(ActionJsonTest, RoundTripsAndReadsLooseInput) {
  Action full{.type = "macro",
              .steps = {Action{.type = "keys", .target = "cmd+c", .confirm = true},
                        Action{.type = "delay", .value = 30000}}};
  Action back;
  // ToJson followed by FromJson must give back an equal Action, nested steps and their confirm
  // flags included.
  ASSERT_OK(FromJson(ToJson(full), "action", back));
  EXPECT_EQ(back, full);

  // Decoding matches member names whatever their case, as TYPE and Target show. It treats a null
  // steps as no steps and skips members it does not know, so loose equals an Action with only type
  // and target.
  auto j = base::Decode(R"({"TYPE":"url","Target":"https://x","steps":null,"unknown":1})");
  ASSERT_OK(j);
  Action loose;
  ASSERT_OK(FromJson(*j, "action", loose));
  EXPECT_EQ(loose, (Action{.type = "url", .target = "https://x"}));
}

// The error gives the path from the root name passed to FromJson, through the array index, down to
// the member. A quoted "5" where value wants an integer therefore reads action.steps[0].value.
TEST(ActionJsonTest, WrongTypesNameTheMember) {
  auto j = base::Decode(R"({"type":"macro","steps":[{"type":"delay","value":"5"}]})");
  ASSERT_OK(j);
  Action a;
  EXPECT_ERROR(FromJson(*j, "action", a),
               "json: action.steps[0].value must be an integer, not a string");
}

// Gives n copies of one action; the step-count and delay-sum limit cases use it.
std::vector<Action> repeat(const Action& a, int n) { return std::vector<Action>(n, a); }

// Concatenates piece n times. With a multibyte piece the byte length outgrows the character count:
// 1500 copies of a two-byte letter make 3000 bytes but only 1500 characters, which must still pass
// the 2000-character text limit.
std::string repeatText(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Each case must pass Validate, and many sit right at a limit: 50 macro steps, four 30000 ms
// delays summing to exactly 120 s, a 0 ms delay, volume 100 and 2000 characters of text.
TEST(ActionValidateTest, AcceptsValidActions) {
  const Action delay30s{.type = "delay", .value = 30000};
  struct Case {
    std::string name;
    Action action;
  };
  // The url cases show that the scheme is read after trimming surrounding spaces and may be
  // upper-case. It may start with a digit and contain +, - and . after its first character. A
  // single drive letter before a colon also passes as a scheme.
  const Case cases[] = {
      {"none", {.type = "none"}},
      {"page without id", {.type = "page"}},
      {"launch", {.type = "launch", .target = "Safari"}},
      {"open", {.type = "open", .target = "~"}},
      {"launchbox", {.type = "launchbox", .target = "abc"}},
      {"url upper-case scheme", {.type = "url", .target = "HTTPS://example.com"}},
      {"url drive letter", {.type = "url", .target = "C:\\Games"}},
      {"url digit-first scheme", {.type = "url", .target = "1a+b-c.d:x"}},
      {"url dash inside the scheme", {.type = "url", .target = "x-apple-reminder:x"}},
      {"url padded", {.type = "url", .target = "  steam://rungameid/1  "}},
      {"text single space", {.type = "text", .target = " "}},
      {"text 2000 characters", {.type = "text", .target = std::string(2000, 'x')}},
      // More bytes than characters: 1,500 accented letters and 2,000 emoji are within the limit.
      {"text 1500 two-byte characters", {.type = "text", .target = repeatText("\u00e9", 1500)}},
      {"text 2000 four-byte characters",
       {.type = "text", .target = repeatText("\U0001F600", 2000)}},
      {"keys", {.type = "keys", .target = "cmd+shift+4"}},
      {"media", {.type = "media", .target = "volup", .value = -3}},
      {"system lock", {.type = "system", .target = "lock"}},
      {"system monitoroff", {.type = "system", .target = "monitoroff"}},
      {"volume without value", {.type = "volume"}},
      {"volume 100", {.type = "volume", .value = 100}},
      {"command default shell", {.type = "command", .target = "ls"}},
      {"command applescript", {.type = "command", .target = "beep", .shell = "applescript"}},
      {"macro of 50 steps", macroOf(repeat({.type = "none"}, 50))},
      {"macro delays sum to 120 s", macroOf(repeat(delay30s, 4))},
      {"macro delay 0", macroOf({{.type = "delay"}})},
      {"macro carries unused fields",
       macroOf({{.type = "none", .target = "x", .args = "y", .value = -9, .shell = "fish"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_OK(c.action.Validate());
  }
}

// Each case must fail Validate with exactly the given message, so any change to a sentence or to
// the order of checks shows up here.
TEST(ActionValidateTest, RefusesWithItsSentence) {
  const Action delay30s{.type = "delay", .value = 30000};
  // Four 30000 ms delays add up to exactly 120000 ms, which passes; the extra 1 ms step tips the
  // sum over 120 s.
  std::vector<Action> over_sum = repeat(delay30s, 4);
  over_sum.push_back({.type = "delay", .value = 1});
  struct Case {
    std::string name;
    Action action;
    std::string message;
  };
  // A step's error carries its 1-based position, as "step 3:" for the page switch, and the bogus
  // fourth step is never reached. Type names, media keys and system targets are matched
  // case-sensitively, so "Launch", "Play" and "Lock" are refused.
  const Case cases[] = {
      {"unknown type", {.type = "Launch"}, "unknown action type \"Launch\""},
      {"empty type", {}, "unknown action type \"\""},
      {"launch blank", {.type = "launch", .target = " \t\u3000"}, "target is required"},
      {"open empty", {.type = "open"}, "target is required"},
      {"launchbox blank", {.type = "launchbox", .target = " "}, "target is required"},
      {"text empty", {.type = "text"}, "text is required"},
      {"text 2001 characters",
       {.type = "text", .target = std::string(2001, 'x')},
       "text longer than 2000 characters"},
      {"text 2001 four-byte characters",
       {.type = "text", .target = repeatText("\U0001F600", 2001)},
       "text longer than 2000 characters"},
      {"keys bad",
       {.type = "keys", .target = "a+ctrl"},
       "\"a\" must be the last key (only ctrl, shift, alt and win can be combined)"},
      {"keys empty", {.type = "keys"}, "empty key combo"},
      {"delay at top", {.type = "delay", .value = 5}, "delay is only valid inside a macro"},
      {"delay too long", macroOf({{.type = "delay", .value = 30001}}),
       "step 1: delay must be 0-30000 ms"},
      {"delay negative", macroOf({{.type = "none"}, {.type = "delay", .value = -1}}),
       "step 2: delay must be 0-30000 ms"},
      {"macro empty", {.type = "macro"}, "macro has no steps"},
      {"macro 51 steps", macroOf(repeat({.type = "none"}, 51)), "macro has more than 50 steps"},
      {"macro delay sum", macroOf(over_sum), "macro delays add up to more than 120 s"},
      {"macro page step",
       macroOf({{.type = "none"},
                {.type = "none"},
                {.type = "page", .target = "p"},
                {.type = "bogus"}}),
       "step 3: page switches are not allowed in macros"},
      {"macro in macro", macroOf({macroOf({{.type = "none"}})}),
       "step 1: macros cannot contain macros"},
      {"macro media case", macroOf({{.type = "none"}, {.type = "media", .target = "Play"}}),
       "step 2: unknown media key \"Play\""},
      {"first failure wins", macroOf({{.type = "text"}, {.type = "volume", .value = 101}}),
       "step 1: text is required"},
      {"media unknown", {.type = "media", .target = "louder"}, "unknown media key \"louder\""},
      {"system case", {.type = "system", .target = "Lock"}, "unknown system action \"Lock\""},
      {"system empty", {.type = "system"}, "unknown system action \"\""},
      {"volume -1", {.type = "volume", .value = -1}, "volume must be 0-100"},
      {"volume 101", {.type = "volume", .value = 101}, "volume must be 0-100"},
      {"command blank", {.type = "command", .target = "   "}, "command is required"},
      {"command fish",
       {.type = "command", .target = "ls", .shell = "fish"},
       "unknown shell \"fish\""},
      {"url empty", {.type = "url", .target = "  "}, "url is required"},
      {"url javascript",
       {.type = "url", .target = "JavaScript:alert(1)"},
       "the javascript: scheme is not allowed"},
      {"url file",
       {.type = "url", .target = "file:///etc/passwd"},
       "the file: scheme is not allowed"},
      {"url ms-msdt",
       {.type = "url", .target = "ms-msdt:/id"},
       "the ms-msdt: scheme is not allowed"},
      {"url leading colon", {.type = "url", .target = ":x"}, "url needs a scheme such as https://"},
      {"url no colon",
       {.type = "url", .target = "example.com"},
       "url needs a scheme such as https://"},
      {"url underscore", {.type = "url", .target = "my_app:x"}, "invalid url scheme"},
      {"url non-ASCII", {.type = "url", .target = "h\u00e9:x"}, "invalid url scheme"},
      // The Kelvin sign lower-cases to "k" under Unicode rules; it must not pass as a scheme.
      {"url Kelvin sign", {.type = "url", .target = "\u212aeynote:x"}, "invalid url scheme"},
      // The URL reaches `open` as an argument of its own: it must never read as an option.
      {"url dash-first scheme", {.type = "url", .target = "-a:x"}, "invalid url scheme"},
      {"url padded dash-first scheme", {.type = "url", .target = "  -a:x"}, "invalid url scheme"},
      {"url double dash", {.type = "url", .target = "--args:x"}, "invalid url scheme"},
      {"url dash alone", {.type = "url", .target = "-:x"}, "invalid url scheme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(c.action.Validate(), c.message);
  }
}

// A failing step's error is wrapped: the outer message gains the "step 1:" prefix, and cause()
// still returns the step's own error with its original message.
TEST(ActionValidateTest, StepErrorsKeepTheirCause) {
  auto r = macroOf({{.type = "keys", .target = "ctrl+nope"}}).Validate();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "step 1: unknown key \"nope\"");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "unknown key \"nope\"");
}

// NeedsConfirm is true for the sleep, shutdown, restart and signout system targets and for any
// action with its confirm flag set. A macro needs it when any step does, at any position. A target
// of sleep under another type does not count.
TEST(ActionTest, NeedsConfirm) {
  const Action sleep{.type = "system", .target = "sleep"};
  struct Case {
    std::string name;
    Action action;
    bool want;
  };
  const Case cases[] = {
      {"lock", {.type = "system", .target = "lock"}, false},
      {"monitoroff", {.type = "system", .target = "monitoroff"}, false},
      {"sleep", sleep, true},
      {"shutdown", {.type = "system", .target = "shutdown"}, true},
      {"restart", {.type = "system", .target = "restart"}, true},
      {"signout", {.type = "system", .target = "signout"}, true},
      {"sleep named by another type", {.type = "launch", .target = "sleep"}, false},
      {"confirm flag", {.type = "none", .confirm = true}, true},
      {"macro with sleep fifth",
       macroOf({{.type = "none"}, {.type = "none"}, {.type = "none"}, {.type = "none"}, sleep}),
       true},
      {"macro with confirmed step", macroOf({{.type = "text", .target = "x", .confirm = true}}),
       true},
      {"plain macro", macroOf({{.type = "text", .target = "x"}}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.action.NeedsConfirm(), c.want) << c.name;
  }
}

// Describe gives a short label. Launch and open use the BaseName of their target. Media keys and
// known system targets map to fixed words, and another system target appears with its ASCII first
// letter upper-cased while the é one stays as it is. An unknown media key gives an empty string,
// and the remaining cases fall back to the type name.
TEST(ActionTest, Describe) {
  struct Case {
    Action action;
    std::string want;
  };
  const Case cases[] = {
      {{.type = "launch", .target = "/Applications/Safari.app"}, "Open Safari.app"},
      {{.type = "open", .target = "C:\\Games\\Doom.EXE"}, "Open Doom"},
      {{.type = "url", .target = "https://a.b/c/"}, "Open https://a.b/c/"},
      {{.type = "page", .target = "p1"}, "Go to page"},
      {{.type = "text", .target = "hi"}, "Type text"},
      {{.type = "keys", .target = "Ctrl+C"}, "Press Ctrl+C"},
      {macroOf(repeat({.type = "none"}, 3)), "Macro (3 steps)"},
      {{.type = "media", .target = "volup"}, "Volume up"},
      {{.type = "media", .target = "prev"}, "Previous track"},
      {{.type = "media", .target = "Play"}, ""},
      {{.type = "system", .target = "sleep"}, "Sleep"},
      {{.type = "system", .target = "monitoroff"}, "Monitoroff"},
      {{.type = "system", .target = "\u00e9t\u00e9"}, "\u00e9t\u00e9"},
      // A hand-edited file may hold a system action without a target.
      {{.type = "system"}, "system"},
      {{.type = "volume", .value = 40}, "Volume 40%"},
      {{.type = "command", .target = "ls"}, "Run command"},
      {{.type = "launchbox", .target = "g"}, "Launch game"},
      {{.type = "delay", .value = 5}, "delay"},
      {{.type = "none"}, "none"},
      {{.type = "warp"}, "warp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.action.Describe(), c.want) << c.action.type << " " << c.action.target;
  }
}

TEST(ActionTest, BaseName) {
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"/Applications/Safari.app/", "Safari.app"},
      {"C:\\Games\\Doom.EXE", "Doom"},
      {"com.apple.Safari", "com.apple.Safari"},
      {"run.bat", "run"},
      {"x/Link.Lnk", "Link"},
      {"a\\b/c.url\\//", "c"},
      {"tool.cmd.exe", "tool.cmd"},
      {".exe", ""},
      {"///", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.path), c.want) << c.path;
  }
}

// MediaKeyCode gives the key code for a known media key name and nullopt otherwise; the match is
// case-sensitive, as "Mute" shows.
TEST(ActionTest, MediaKeyCodes) {
  EXPECT_EQ(MediaKeyCode("playpause"), 179);
  EXPECT_EQ(MediaKeyCode("mute"), 173);
  EXPECT_EQ(MediaKeyCode("voldown"), 174);
  EXPECT_EQ(MediaKeyCode("Mute"), std::nullopt);
}

}  // namespace
}  // namespace emberslate::actions
