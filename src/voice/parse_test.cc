/*
 * Checks Parse and its internal steps against fixed expectations: a table of Cases run through one
 * parameterized test, in groups by phrase group, pattern and cleaning rule, then direct tests of
 * clean, websiteURL, spokenNumbers and volume. Each table row is parsed with the default habits
 * and compared member by member, so a member a row leaves empty asserts that the intent leaves it
 * empty as well. Further tests parse the same sentences under both keyboard habits, pass every
 * direct action through the action's own Validate, and feed malformed text to check that Parse
 * always answers and answers the same way twice.
 */
#include "voice/parse.h"

#include <gtest/gtest.h>

#include <string>

namespace emberslate::voice {
namespace {

// What a sentence should give; empty members must be empty in the intent too.
struct Case {
  // The raw sentence handed to Parse, before any cleaning, so rows also exercise case, punctuation
  // and politeness.
  std::string text;
  std::string kind;
  // These default to empty, so a row spells out members only up to the last one it sets; the ones
  // it leaves out still assert emptiness.
  std::string query = "";
  std::string platform = "";
  // Compared with action.type: "media", "volume", "system", "keys", "text" or "url" in these rows,
  // and empty for intents that carry no action.
  std::string type = "";  // the action's
  std::string target = "";
  // Compared with action.value: the percent for a volume setting, the step for volup and voldown,
  // and 0 where the action has no number.
  int64_t value = 0;
  std::string say = "";
};

// gtest uses this overload to print a parameter, so a failing row is reported by its sentence
// rather than as raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// An empty fixture whose only job is to carry a Case as the test parameter.
class ParseTable : public ::testing::TestWithParam<Case> {};

// Only seven members are compared; heard, log_say, page_step and or_page are not checked here, so
// the rows say nothing about them.
TEST_P(ParseTable, GivesIntent) {
  const Case& c = GetParam();
  // No habits are passed, so the default kMac applies; that is why rows expect shortcuts such as
  // cmd+q and ctrl+cmd+f.
  const Intent got = Parse(c.text);
  EXPECT_EQ(got.kind, c.kind);
  EXPECT_EQ(got.query, c.query);
  EXPECT_EQ(got.platform, c.platform);
  EXPECT_EQ(got.action.type, c.type);
  EXPECT_EQ(got.action.target, c.target);
  EXPECT_EQ(got.action.value, c.value);
  EXPECT_EQ(got.say, c.say);
}

// One row per phrase group (a phrase from inside the group, not always its first), per pattern and
// per cleaning rule that changes the outcome.
INSTANTIATE_TEST_SUITE_P(
    PhraseGroups, ParseTable,
    ::testing::Values(
        Case{"Pause.", "action", "", "", "media", "playpause", 0, "Play/Pause"},
        Case{"play", "action", "", "", "media", "playpause", 0, "Play/Pause"},
        Case{"skip this song", "action", "", "", "media", "next", 0, "Next track"},
        Case{"go back a song", "action", "", "", "media", "prev", 0, "Previous track"},
        Case{"stop the music", "action", "", "", "media", "stop", 0, "Stop"},
        Case{"silence", "action", "", "", "media", "mute", 0, "Mute toggled"},
        Case{"full volume", "action", "", "", "volume", "", 100, "Volume 100%"},
        Case{"lock the mac", "action", "", "", "system", "lock", 0, "Locked"},
        Case{"put the mac to sleep", "action", "", "", "system", "sleep", 0, "Going to sleep"},
        Case{"shut down the computer", "action", "", "", "system", "shutdown", 0, "Shutting down"},
        Case{"reboot the pc", "action", "", "", "system", "restart", 0, "Restarting"},
        Case{"log off", "action", "", "", "system", "signout", 0, "Signing out"},
        Case{"turn off the monitor", "action", "", "", "system", "monitoroff", 0, "Screen off"},
        Case{"quit the game", "action", "", "", "keys", "cmd+q", 0, "Quit"},
        Case{"minimize everything", "action", "", "", "keys", "f11", 0, "Desktop"},
        Case{"alt tab", "action", "", "", "keys", "cmd+tab", 0, "Switched app"},
        Case{"go back", "action", "", "", "keys", "esc", 0, "Escape"},
        Case{"toggle fullscreen", "action", "", "", "keys", "ctrl+cmd+f", 0, "Fullscreen"},
        Case{"okay", "action", "", "", "keys", "enter", 0, "Enter"},
        Case{"space", "action", "", "", "keys", "space", 0, "Space"},
        Case{"take a screenshot", "action", "", "", "keys", "cmd+shift+3", 0, "Screenshot saved"},
        Case{"pick a random game", "random", "", "", "", "", 0, "Surprise!"},
        Case{"continue the last game", "last", "", "", "", "", 0, "Resuming"}));

// Some rows pin down arithmetic and boundaries: "by 5 percent" becomes 3 presses of 2%, which is
// 6, and "by 25%" becomes 13 presses, which is 26. "press the big red button" names no key and
// falls back to an open. "mario on tuesday" stays a fallback because "tuesday" is not a platform
// word. "example dot exe" remains an open because "exe" is not a site ending.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ParseTable,
    ::testing::Values(
        // Setting the volume; over 100 is 100.
        Case{"volume 40", "action", "", "", "volume", "", 40, "Volume 40%"},
        Case{"set the volume to 30 percent", "action", "", "", "volume", "", 30, "Volume 30%"},
        Case{"sound level at 7%", "action", "", "", "volume", "", 7, "Volume 7%"},
        Case{"volume 250", "action", "", "", "volume", "", 100, "Volume 100%"},
        Case{"turn the sound down to 30", "action", "", "", "volume", "", 30, "Volume 30%"},
        // Steps, 10 unless said.
        Case{"louder", "action", "", "", "media", "volup", 10, "Volume up 10%"},
        // A press moves the volume 2%: the step is whole presses, and the answer says so.
        Case{"raise the volume by 5 percent", "action", "", "", "media", "volup", 6,
             "Volume up 6%"},
        Case{"turn it down by 25%", "action", "", "", "media", "voldown", 26, "Volume down 26%"},
        Case{"quieter", "action", "", "", "media", "voldown", 10, "Volume down 10%"},
        // Typing keeps the user's own letters and punctuation.
        Case{"Type Hello World.", "action", "", "", "text", "Hello World.", 0, "Typing"},
        Case{"hey emberslate, enter text Hi", "action", "", "", "text", "Hi", 0, "Typing"},
        Case{"dictate see you at 5, please", "action", "", "", "text", "see you at 5, please", 0,
             "Typing"},
        Case{"write\tTabbed", "action", "", "", "text", "tabbed", 0, "Typing"},
        // Keys, or an open when it is not a key.
        Case{"press enter", "action", "", "", "keys", "enter", 0, "Pressed enter"},
        Case{"hit the ctrl+shift+esc key", "action", "", "", "keys", "ctrl+shift+esc", 0,
             "Pressed ctrl+shift+esc"},
        Case{"press the big red button", "open", "big red button"},
        // Pages.
        Case{"go to the settings page", "page", "settings"}, Case{"page two", "page", "two"},
        Case{"show tab media", "page", "media"},
        // Web searches, with the query escaped.
        Case{"play lofi beats on youtube", "action", "", "", "url",
             "https://www.youtube.com/results?search_query=lofi+beats", 0,
             "Searching YouTube for lofi beats"},
        Case{"youtube search for cats & dogs", "action", "", "", "url",
             "https://www.youtube.com/results?search_query=cats+%26+dogs", 0,
             "Searching YouTube for cats & dogs"},
        Case{"search the web for c++ tips", "action", "", "", "url",
             "https://www.google.com/search?q=c%2B%2B+tips", 0, "Searching for c++ tips"},
        Case{"look up café hours", "action", "", "", "url",
             "https://www.google.com/search?q=caf%C3%A9+hours", 0, "Searching for café hours"},
        // Open, with a platform (known or not), or a web site.
        Case{"open Steam", "open", "steam"}, Case{"fire up half life 2", "open", "half life 2"},
        Case{"open mario on the snes", "open", "mario", "snes"},
        Case{"launch zelda on my tv", "open", "zelda", "my tv"},
        Case{"open example dot com", "action", "", "", "url", "https://example.com", 0,
             "Opening https://example.com"},
        Case{"go to news.example.co.uk", "action", "", "", "url", "https://news.example.co.uk", 0,
             "Opening https://news.example.co.uk"},
        Case{"open example dot exe", "open", "example dot exe"},
        // A platform without a verb only counts for the platform words.
        Case{"mario on snes", "open", "mario", "snes"},
        Case{"halo on the xbox 360", "open", "halo", "xbox 360"},
        Case{"mario on tuesday", "fallback", "mario on tuesday"},
        Case{"spotify", "fallback", "spotify"}));

// A sentence that cleaning empties, such as punctuation alone or a bare wake phrase, gives a
// fallback with an empty query. "please" on its own survives as the query. The last two rows show
// the curly apostrophe written as ' and a non-ASCII capital lower-cased.
INSTANTIATE_TEST_SUITE_P(
    Cleaning, ParseTable,
    ::testing::Values(Case{"", "fallback"}, Case{"  ?!  ", "fallback"},
                      Case{"hey emberslate", "fallback"}, Case{"ok emberslate", "fallback"},
                      Case{"Ember Slate!", "fallback"}, Case{"please", "fallback", "please"},
                      Case{"Hey EmberSlate, can you please open Steam now.", "open", "steam"},
                      Case{"let's go ahead and   open   the   door thanks", "open", "the door"},
                      Case{"Could you skip this song for me?", "action", "", "", "media", "next", 0,
                           "Next track"},
                      Case{"Let\u2019s play Assassin\u2019s Creed", "open", "assassin's creed"},
                      Case{"OPEN ÉLITE", "open", "élite"}));

// clean is checked on its own, because Parse's result would hide which part of the sentence
// cleaning removed.
TEST(Clean, RemovesWakePolitenessAndPunctuation) {
  EXPECT_EQ(internal::clean("Hey EmberSlate, can you please open Steam now."), "open steam");
  // A wake phrase ending in a full stop is removed, and the tab and the doubled spaces collapse to
  // single spaces.
  EXPECT_EQ(internal::clean("okay ember slate. \t next  song please"), "next song");
  // Politeness goes however much of it there is, and commas and colons with it.
  EXPECT_EQ(internal::clean("open steam now please"), "open steam");
  // Several politeness words at both ends all go, not just the outermost one.
  EXPECT_EQ(internal::clean("can you open steam for me please"), "open steam");
  EXPECT_EQ(internal::clean("Hey, EmberSlate, pause"), "pause");
  EXPECT_EQ(internal::clean("Okay Ember Slate: next song"), "next song");
  EXPECT_EQ(internal::clean("would you kindly open steam"), "open steam");
  // The dots and colons of an address stay.
  EXPECT_EQ(internal::clean("Open https://Example.com/news."), "open https://example.com/news");
}

// For spoken or bare addresses the ending must be a known top-level domain: "zip" is refused, and
// "dot com" with no name before it gives nothing.
TEST(WebsiteURL, NeedsAKnownEnding) {
  EXPECT_EQ(internal::websiteURL(" example dot com "), "https://example.com");
  // Each spoken "dot" becomes a dot, and the hyphen in the name is kept.
  EXPECT_EQ(internal::websiteURL("my-site dot co dot uk"), "https://my-site.co.uk");
  EXPECT_EQ(internal::websiteURL("example"), "");
  EXPECT_EQ(internal::websiteURL("example dot zip"), "");
  EXPECT_EQ(internal::websiteURL("dot com"), "");
}

// With a scheme or a path any ending counts. The scheme and host are lower-cased while the path,
// query and fragment keep their case. An ftp scheme or a space in the path makes the text no
// address.
TEST(WebsiteURL, AnyDomainWithAPathOrAScheme) {
  struct Row {
    const char* said;
    const char* url;
  };
  for (const Row& r : {
           Row{"https://example.com/news", "https://example.com/news"},
           Row{"wikipedia.org/wiki/Mars", "https://wikipedia.org/wiki/Mars"},
           Row{"apple dot com slash mac", "https://apple.com/mac"},
           Row{"HTTP://Example.COM/A?b=C#d", "http://example.com/A?b=C#d"},
           Row{"http://my.site.zip", "http://my.site.zip"},  // a scheme makes any ending a site
           Row{"radio.fm", "https://radio.fm"},
           Row{"setup.exe", ""},    // a file
           Row{"mr. driller", ""},  // a name with a full stop
           Row{"ftp://example.com", ""},
           Row{"example.com/a b", ""},
       }) {
    // The spoken text is streamed with the result so that a failure names its row inside the loop.
    EXPECT_EQ(internal::websiteURL(r.said), r.url) << r.said;
  }
}

// Number words become digits wherever they appear in the sentence, and the words around them are
// left alone.
TEST(SpokenNumbers, BecomeDigits) {
  EXPECT_EQ(internal::spokenNumbers("volume fifty"), "volume 50");
  EXPECT_EQ(internal::spokenNumbers("volume twenty five percent"), "volume 25 percent");
  EXPECT_EQ(internal::spokenNumbers("set it to twenty-five"), "set it to 25");
  // "a hundred", "one hundred" and a bare "hundred" each give 100, and the "and" between them
  // stays a word.
  EXPECT_EQ(internal::spokenNumbers("a hundred and one hundred and hundred"),
            "100 and 100 and 100");
  EXPECT_EQ(internal::spokenNumbers("turn it up by ten"), "turn it up by 10");
  // "for" is not read as a number, and "nineteen" stays one number rather than "nine" plus "teen".
  EXPECT_EQ(internal::spokenNumbers("a tune for nineteen"), "a tune for 19");
}

// The same phrase group presses the shortcut of the computer's own keyboard.
TEST(Parse, ShortcutsAreTheComputersOwn) {
  struct Row {
    const char* said;
    const char* mac;
    const char* linux;
    const char* say;
  };
  // Each sentence is parsed under both habits: the target differs by keyboard while the spoken
  // confirmation is the same for both.
  for (const Row& r : {
           Row{"close the window", "cmd+w", "alt+f4", "Closed"},
           Row{"close", "cmd+w", "alt+f4", "Closed"},
           Row{"quit", "cmd+q", "alt+f4", "Quit"},
           Row{"close the app", "cmd+q", "alt+f4", "Quit"},
           Row{"show desktop", "f11", "win+d", "Desktop"},
           Row{"switch apps", "cmd+tab", "alt+tab", "Switched app"},
           Row{"full screen", "ctrl+cmd+f", "f11", "Fullscreen"},
           Row{"take a screenshot", "cmd+shift+3", "prtsc", "Screenshot saved"},
           Row{"press delete", "backspace", "delete", "Pressed delete"},
           Row{"press forward delete", "forward delete", "forward delete",
               "Pressed forward delete"},
           Row{"press command delete", "command backspace", "command delete",
               "Pressed command delete"},
       }) {
    // Habits are passed explicitly here, unlike the table rows, which rely on the kMac default.
    const Intent mac = Parse(r.said, config::Habits::kMac);
    const Intent linux = Parse(r.said, config::Habits::kLinuxDesktop);
    EXPECT_EQ(mac.action.target, r.mac) << r.said;
    EXPECT_EQ(linux.action.target, r.linux) << r.said;
    EXPECT_EQ(mac.say, r.say) << r.said;
    EXPECT_EQ(linux.say, r.say) << r.said;
    for (const Intent& i : {mac, linux}) {
      EXPECT_EQ(i.action.type, "keys") << r.said;
      // Validate returns a value that is set only on success, so each row also proves that the
      // per-keyboard shortcut strings are accepted key names.
      EXPECT_TRUE(i.action.Validate().has_value()) << r.said << " " << i.action.target;
    }
  }
}

// volume is called directly with the digits a pattern would capture.
TEST(Volume, UnparsableIsHalfAndTheTopIs100) {
  // Text that is not a number falls back to half volume instead of failing.
  EXPECT_EQ(internal::volume("x").action.value, 50);
  EXPECT_EQ(internal::volume("100").say, "Volume 100%");
  // Values above the top are clamped to 100 rather than refused.
  EXPECT_EQ(internal::volume("999").action.value, 100);
}

// Every direct action the parser gives must pass the validation every run goes through, or a
// phrase would answer 400 instead of doing what it says.
TEST(Parse, DirectActionsAreValid) {
  // One phrase per action-giving group, plus edge forms: a step of 150, key names that clash with
  // media words ("pause", "volume up"), and a spoken number.
  for (const char* text : {"pause",
                           "next",
                           "previous",
                           "stop",
                           "mute",
                           "max volume",
                           "lock",
                           "sleep",
                           "shutdown",
                           "restart",
                           "sign out",
                           "screen off",
                           "close",
                           "desktop",
                           "switch app",
                           "escape",
                           "fullscreen",
                           "enter",
                           "space",
                           "screenshot",
                           "volume 3",
                           "louder",
                           "softer",
                           "type x",
                           "press f5",
                           "google x",
                           "x on youtube",
                           "open x.com",
                           "turn it up by 150",
                           "press pause",
                           "press volume up",
                           "volume fifty"}) {
    const Intent i = Parse(text);
    // ASSERT stops the row here, so a non-action intent is not passed on to Validate with an empty
    // action.
    ASSERT_EQ(i.kind, "action") << text;
    const auto valid = i.action.Validate();
    // error() is only reached when validation failed, because the conditional reads it only in
    // that case.
    EXPECT_TRUE(valid.has_value()) << text << ": " << (valid ? "" : valid.error().message());
  }
}

// Outside text of any shape: never a crash, and the same answer every time.
TEST(Parse, OddInputIsText) {
  // A single 10000-character word with nothing for any pattern to match.
  const std::string long_word(10000, 'a');
  // 2000 repetitions of " on the" put heavy load on the platform pattern.
  const std::string many_words = [] {
    std::string s = "open";
    for (int i = 0; i < 2000; ++i) s += " on the";
    return s;
  }();
  // Control characters and a trailing newline inside an otherwise ordinary open.
  const std::string control = "open \x01\x7f zelda\n";
  // Also invalid UTF-8 lead bytes, a string of two NUL bytes, and a sentence that ends in a
  // truncated multi-byte sequence.
  for (const std::string& text : {long_word, many_words, std::string("open \xff\xfe zelda"),
                                  control, std::string("\0\0", 2), std::string("type \xc3")}) {
    const Intent first = Parse(text);
    // Intent's defaulted == compares every member, so two parses must agree completely, not just
    // in kind.
    EXPECT_EQ(Parse(text), first);
    EXPECT_FALSE(first.kind.empty());
  }
  // The long word comes back whole as the query, not truncated.
  EXPECT_EQ(Parse(long_word).query, long_word);
  // The invalid byte is replaced by the replacement character rather than dropped, so the rest of
  // the query stays intact.
  EXPECT_EQ(Parse("open \xff zelda").query, "\xef\xbf\xbd zelda");  // U+FFFD
}

}  // namespace
}  // namespace emberslate::voice
