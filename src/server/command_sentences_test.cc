// Everyday sentences against a fixed deck and library, as a Mac user says them: what each one
// does on the Mac (the fake Mac's calls) or answers. Grouped by the rule that makes it work; the
// half-heard sentences and the wrong platforms must run nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "actions/keys.h"
#include "actions/vocabulary.h"
#include "fuzzy/fuzzy.h"
#include "server/command.h"
#include "server/test_fixture.h"

namespace emberslate::server {
namespace {

// A combination as the fake Mac records it.
std::string pressedKeys(const char* keys) {
  const actions::Combo c = *actions::ParseCombo(keys);
  std::string line = "combo ";
  for (uint16_t m : c.modifiers) line += std::to_string(m) + "+";
  return line + std::to_string(c.key);
}

// A media key tap as the fake Mac records it.
std::string tapped(const char* media_key, int count) {
  return "tap " + std::to_string(*actions::MediaKeyCode(media_key)) + " x" + std::to_string(count);
}

importer::Item gameOn(std::string id, std::string name, std::string platform) {
  return {.id = id,
          .name = name,
          .kind = "game",
          .source = "openemu",
          .platform = platform,
          .action = {.type = "url", .target = "openemu://" + id}};
}

importer::Item macApp(std::string id, std::string name) {
  return {.id = id,
          .name = name,
          .kind = "app",
          .source = "startmenu",
          .action = {.type = "launch", .target = "/Applications/" + name + ".app"}};
}

class SentenceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    change([](config::Config& c) {
      const auto page = [](std::string id, std::string name, std::vector<config::Button> b = {}) {
        return config::Page{.id = id, .name = name, .columns = 3, .buttons = std::move(b)};
      };
      c.active_profile = "desk";
      c.profiles = {config::Profile{
          .id = "desk",
          .name = "Desk",
          .pages = {page("home", "Home",
                         {{.id = "spot",
                           .label = "Spotify",
                           .action = {.type = "url", .target = "spotify:"}},
                          {.id = "garage",
                           .label = "Garage Door",
                           .action = {.type = "url",
                                      .target = "https://garage.test/open",
                                      .confirm = true},
                           .phrases = {"open the garage"}},
                          {.id = "mail",
                           .label = "Type Email",
                           .action = {.type = "text", .target = "ann@example.com"}},
                          {.id = "mode",
                           .label = "Search Mode",
                           .action = {.type = "keys", .target = "cmd+f"},
                           .phrases = {"search mode"}},
                          {.id = "lamp",
                           .action = {.type = "url", .target = "https://lights.test/on"},
                           .phrases = {"lights on"}}}),
                    page("music", "Music"), page("games", "Games"), page("media", "Media"),
                    page("work", "Work"), page("lights", "Lights")}}};
    });
    ASSERT_OK(lib_->Replace(
        "openemu", {gameOn("nes-tetris", "Tetris", "Nintendo Entertainment System"),
                    gameOn("gb-tetris", "Tetris", "Game Boy"),
                    gameOn("smw", "Super Mario World", "Super Nintendo Entertainment System"),
                    gameOn("mkw", "Mario Kart Wii", "Nintendo Wii"),
                    gameOn("crash", "Crash Bandicoot", "Sony Playstation")}));
    ASSERT_OK(lib_->Replace(
        "startmenu", {macApp("arc", "Arc"), macApp("notes", "Notes"), macApp("mailapp", "Mail"),
                      macApp("steam", "Steam"), macApp("musicapp", "Music")}));
  }

  http::Response say(const std::string& text, const std::string& page = "home") {
    return call(phone_, "POST", "/api/command", phone_auth_, kPhone,
                base::EncodeCompact(base::Json{{"text", text}, {"pageId", page}}));
  }
};

// What a sentence must do: the calls it makes on the Mac (none for "must not run"), and the
// answer's message, error or page.
struct Sentence {
  std::string text;
  std::vector<std::string> calls;
  std::string message = "";  // ok answers
  std::string error = "";    // answers that ran nothing
  std::string page = "";
};

void PrintTo(const Sentence& s, std::ostream* os) { *os << '"' << s.text << '"'; }

std::vector<Sentence> sentences() {
  const std::string none;
  return {
      // Half-heard: a query under three characters, or only stop words, runs nothing.
      {"open the", {}, none, "Didn\u2019t catch \u201cthe\u201d"},
      {"open a", {}, none, "Didn\u2019t catch \u201ca\u201d"},
      {"open my", {}, none, "Didn\u2019t catch \u201cmy\u201d"},
      {"play m", {}, none, "Didn\u2019t catch \u201cm\u201d"},
      {"type", {}, none, "What should I type? Say \u201ctype\u201d and then the words"},
      // The Mac's own shortcuts.
      {"close", {pressedKeys("cmd+w")}, "Closed"},
      {"quit", {pressedKeys("cmd+q")}, "Quit"},
      {"show desktop", {pressedKeys("f11")}, "Desktop"},
      {"switch apps", {pressedKeys("cmd+tab")}, "Switched app"},
      {"full screen", {pressedKeys("ctrl+cmd+f")}, "Fullscreen"},
      {"take a screenshot", {pressedKeys("cmd+shift+3")}, "Screenshot saved"},
      // Media words after "press" are the media keys.
      {"press pause", {tapped("playpause", 1)}, "Play/Pause"},
      {"press mute", {tapped("mute", 1)}, "Mute toggled"},
      {"press playpause", {tapped("playpause", 1)}, "Play/Pause"},
      {"press next", {tapped("next", 1)}, "Next track"},
      {"press volume up", {tapped("volup", 5)}, "Volume up 10%"},
      // Key names as printed on a Mac keyboard.
      {"press command shift 4", {pressedKeys("cmd+shift+4")}, "Pressed command shift 4"},
      {"press command q", {pressedKeys("cmd+q")}, "Pressed command q"},
      {"press delete", {pressedKeys("backspace")}, "Pressed delete"},
      {"press forward delete", {pressedKeys("del")}, "Pressed forward delete"},
      // Politeness and punctuation.
      {"Mute, please.", {tapped("mute", 1)}, "Mute toggled"},
      {"Next song, please", {tapped("next", 1)}, "Next track"},
      {"can you open steam for me please", {"launch /Applications/Steam.app||"}, "Opening Steam"},
      {"would you kindly open steam", {"launch /Applications/Steam.app||"}, "Opening Steam"},
      {"Hey, EmberSlate, pause", {tapped("playpause", 1)}, "Play/Pause"},
      {"Okay Ember Slate: next song", {tapped("next", 1)}, "Next track"},
      // App and page words; pages compete with apps after "go to".
      {"open the Notes app", {"launch /Applications/Notes.app||"}, "Opening Notes"},
      {"open mail app", {"launch /Applications/Mail.app||"}, "Opening Mail"},
      {"go to music", {}, "Music", none, "music"},
      {"show me the games page", {}, "Games", none, "games"},
      {"music page", {}, "Music", none, "music"},
      {"next page", {}, "Music", none, "music"},
      {"previous page", {}, none, "Already on the first page"},
      // Platforms by their words and aliases only.
      {"open mario kart on the nintendo switch",
       {},
       none,
       "No \u201cmario kart\u201d on Switch \u2014 found it on Wii"},
      {"open crash bandicoot on the playstation 2",
       {},
       none,
       "No \u201ccrash bandicoot\u201d on PS2 \u2014 found it on PlayStation"},
      {"open tetris on the game boy", {"url openemu://gb-tetris"}, "Opening Tetris"},
      {"tetris on game boy", {"url openemu://gb-tetris"}, "Opening Tetris"},
      {"open tetris on steam", {}, none, "No \u201ctetris\u201d on Steam \u2014 found it on NES"},
      {"play a random snes game", {"url openemu://smw"}, "Surprise! Super Mario World"},
      // Volume, with the step it really makes.
      {"volume fifty", {tapped("voldown", 50), tapped("volup", 25)}, "Volume 50%"},
      {"turn it up by ten", {tapped("volup", 5)}, "Volume up 10%"},
      {"make it louder", {tapped("volup", 5)}, "Volume up 10%"},
      {"turn it up a bit", {tapped("volup", 5)}, "Volume up 10%"},
      {"set volume to max", {tapped("voldown", 50), tapped("volup", 50)}, "Volume 100%"},
      {"turn it up by 5", {tapped("volup", 3)}, "Volume up 6%"},
      {"turn it up by 150", {tapped("volup", 50)}, "Volume up 100% (the most one step goes)"},
      {"turn it up by 0",
       {},
       none,
       "Volume unchanged \u2014 say how much, like \u201clouder by 10\u201d"},
      // The user's own phrases win, on buttons with or without a label.
      {"search mode", {pressedKeys("cmd+f")}, "Search Mode"},
      {"lights on", {"url https://lights.test/on"}, "lights on"},
      // Web searches and addresses.
      {"search youtube for cats",
       {"url https://www.youtube.com/results?search_query=cats"},
       "Searching YouTube for cats"},
      {"open https://example.com/news",
       {"url https://example.com/news"},
       "Opening https://example.com/news"},
      {"open wikipedia.org/wiki/Mars",
       {"url https://wikipedia.org/wiki/Mars"},
       "Opening https://wikipedia.org/wiki/Mars"},
      {"open apple dot com slash mac",
       {"url https://apple.com/mac"},
       "Opening https://apple.com/mac"},
      // Small phrases.
      {"lock my mac", {"system lock"}, "Locked"},
      {"lock it", {"system lock"}, "Locked"},
      {"stop the song", {tapped("stop", 1)}, "Stop"},
      {"pause the movie", {tapped("playpause", 1)}, "Play/Pause"},
      {"next one", {tapped("next", 1)}, "Next track"},
      {"play some music", {tapped("playpause", 1)}, "Play/Pause"},
      {"play the music", {tapped("playpause", 1)}, "Play/Pause"},
      {"play music", {tapped("playpause", 1)}, "Play/Pause"},
      {"resume my last game", {}, none, "Nothing played yet"},
      {"continue my game", {}, none, "Nothing played yet"},
  };
}

class Sentences : public SentenceTest, public ::testing::WithParamInterface<Sentence> {};

TEST_P(Sentences, DoWhatWasMeant) {
  const Sentence& s = GetParam();
  const http::Response resp = say(s.text);
  const base::Json got = json(resp);
  EXPECT_EQ(platform_.Calls(), s.calls);
  if (s.error.empty()) {
    EXPECT_EQ(resp.status, 200) << resp.body;
    EXPECT_EQ(got.value("ok", false), true) << resp.body;
    EXPECT_EQ(got.value("message", ""), s.message) << resp.body;
    EXPECT_EQ(got.value("pageId", ""), s.page) << resp.body;
  } else {
    EXPECT_EQ(got.value("ok", true), false) << resp.body;
    EXPECT_EQ(got.value("error", ""), s.error) << resp.body;
  }
}

INSTANTIATE_TEST_SUITE_P(Everyday, Sentences, ::testing::ValuesIn(sentences()));

// Two letters of a button's name used to run it ("play ty" typed the e-mail address); now the
// button is only offered.
TEST_F(SentenceTest, HalfHeardSentencesOfferWhatTheyMayMean) {
  ASSERT_GE(fuzzy::Score("ty", "Type Email"), 0.62);
  const base::Json got = json(say("play ty"));
  EXPECT_EQ(got["ok"], false);
  EXPECT_EQ(got["error"], "Didn\u2019t catch \u201cty\u201d");
  ASSERT_TRUE(got.contains("candidates")) << got.dump();
  EXPECT_EQ(got["candidates"][0]["id"], "btn:mail");
  EXPECT_TRUE(platform_.Calls().empty());
}

// A phrase taken off a button, or given to another, counts from the next sentence on.
TEST_F(SentenceTest, ChangedPhrasesCountAtOnce) {
  EXPECT_EQ(json(say("ship it"))["ok"], false);
  change([](config::Config& c) { c.profiles[0].pages[0].buttons[0].phrases = {"ship it"}; });
  EXPECT_EQ(json(say("ship it"))["message"], "Spotify");
  change([](config::Config& c) { c.profiles[0].pages[0].buttons[0].phrases.clear(); });
  EXPECT_EQ(json(say("ship it"))["ok"], false);
  EXPECT_EQ(platform_.Calls(), std::vector<std::string>{"url spotify:"});
}

// "Did you mean" offers only what could plausibly have been meant.
TEST_F(SentenceTest, CandidatesBelowTheFloorAreNotOffered) {
  const double weak = fuzzy::Score("mail box thing", "Mail");
  ASSERT_GT(weak, 0.45);
  ASSERT_LT(weak, 0.6);
  const base::Json got = json(say("open mail box thing"));
  EXPECT_EQ(got["ok"], false);
  EXPECT_FALSE(got.contains("candidates")) << got.dump();
}

// Search terms are the user's own: the log says that a search ran, not what for.
TEST_F(SentenceTest, SearchTermsStayOutOfTheLog) {
  for (const char* text : {"search the web for secret plans", "search youtube for secret plans"}) {
    EXPECT_EQ(say(text).status, 200) << text;
  }
  const std::vector<std::string> lines = logLines();
  for (const std::string& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "command by Ann's phone -> Searching the web (200)");
  EXPECT_EQ(lines.back(), "command by Ann's phone -> Searching YouTube (200)");

  // Nor when the browser cannot be opened.
  platform_.FailWith("no browser");
  EXPECT_EQ(say("search the web for secret plans").status, 422);
  const std::vector<std::string> failed = logLines();
  for (const std::string& line : failed) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_EQ(failed.back(), "command by Ann's phone -> Searching the web (422)");
  EXPECT_EQ(failed[failed.size() - 2], "Searching the web failed: no browser");
}

}  // namespace
}  // namespace emberslate::server
