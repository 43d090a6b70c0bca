/*
 * Exercises the command and search endpoints end to end through the service fixture. Each test
 * sends sentences or queries as the phone or as the admin, then checks the exact JSON answer, the
 * calls the fake platform recorded, the last log lines and the stored last game. SetUp resets a
 * fixed deck of two profiles and loads three library items, one game and two apps, so buttons and
 * library items compete under the same names. The helpers only wrap HTTP calls. Per-case edits go
 * through resetDeck and change, so every case starts from the same layout.
 */
#include "server/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzzy/fuzzy.h"
#include "server/test_fixture.h"

namespace emberslate::server {
namespace {

// Library item ids. kSpotifyApp shares the name "Spotify" with the desk's spot button, which lets
// tests see the button win over the library app.
constexpr const char* kZelda = "oe0000000000000001";
constexpr const char* kNotes = "sm0000000000000001";
constexpr const char* kSpotifyApp = "sm0000000000000002";

// A key tap as the fake Mac records it.
std::string tap(const char* media_key, int count) {
  // Builds the string the fake platform records for a media key tap. For example, tap("next", 1)
  // gives "tap " plus the key's code plus " x1". The dereference assumes MediaKeyCode knows the
  // key name.
  return "tap " + std::to_string(*actions::MediaKeyCode(media_key)) + " x" + std::to_string(count);
}

// Fixture: the desk profile with its buttons, plus the library items of two sources.
class CommandTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The deck is reset here as well as inside tests, so each test begins with the desk active and
    // first.
    resetDeck();
    // Replace is per source: the "openemu" source holds just the one game, whose url action is
    // what "open zelda" and "resume last game" run.
    ASSERT_OK(lib_->Replace(
        "openemu", {importer::Item{.id = kZelda,
                                   .name = "Zelda",
                                   .kind = "game",
                                   .source = "openemu",
                                   .platform = "Nintendo Switch",
                                   .action = {.type = "url", .target = "openemu://zelda"}}}));
    // Two apps with launch actions. Notes is close enough to "notepad" to be listed after the
    // Notepad button.
    ASSERT_OK(lib_->Replace(
        "startmenu",
        {importer::Item{.id = kNotes,
                        .name = "Notes",
                        .kind = "app",
                        .source = "startmenu",
                        .action = {.type = "launch", .target = "/Applications/Notes.app"},
                        .icon_path = "/Applications/Notes.app"},
         importer::Item{.id = kSpotifyApp,
                        .name = "Spotify",
                        .kind = "app",
                        .source = "startmenu",
                        .action = {.type = "launch", .target = "/Applications/Spotify.app"},
                        .icon_path = "/Applications/Spotify.app"}}));
  }

  // Two profiles: the desk (active) with a labelled button per kind of answer, and the couch
  // with a button no other profile has.
  void resetDeck() {
    // Desk comes first and is active, so both the active-profile and first-profile fallbacks land
    // on it unless a case edits the config.
    change([](config::Config& c) {
      c.active_profile = "desk";
      // Desk home holds spot (with an icon), games (switches to the media page), copy (unlabelled,
      // so search never finds it) and ship (reachable by its phrase "ship it"). The couch's tv
      // button exists in no other profile.
      c.profiles = {
          config::Profile{
              .id = "desk",
              .name = "Desk",
              .pages = {config::Page{
                            .id = "home",
                            .name = "Home",
                            .columns = 3,
                            .buttons = {{.id = "spot",
                                         .label = "Spotify",
                                         .icon = "\U0001F3A7",
                                         .action = {.type = "url", .target = "spotify:"}},
                                        {.id = "games",
                                         .label = "Games",
                                         .action = {.type = "page", .target = "media"}},
                                        {.id = "copy",
                                         .label = "",
                                         .action = {.type = "keys", .target = "cmd+c"}},
                                        {.id = "ship",
                                         .label = "Deploy",
                                         .action = {.type = "url", .target = "https://ci.test"},
                                         .phrases = {"ship it"}}}},
                        config::Page{
                            .id = "media",
                            .name = "Media",
                            .columns = 3,
                            .buttons = {{.id = "pad",
                                         .label = "Notepad",
                                         .action = {.type = "launch",
                                                    .target = "/Applications/Pad.app"}}}}}},
          config::Profile{
              .id = "couch",
              .name = "Couch",
              .pages = {config::Page{
                  .id = "living",
                  .name = "Living Room",
                  .columns = 3,
                  .buttons = {{.id = "tv",
                               .label = "Television",
                               .action = {.type = "url", .target = "https://tv.test"}}}}}},
      };
    });
  }

  // The admin path goes through the admin service. The phone path carries phone_auth_ and kPhone,
  // and the log names that caller Ann's phone.
  http::Response post(const std::string& body, bool as_admin = false) {
    if (as_admin) return admin("POST", "/api/command", body);
    return call(phone_, "POST", "/api/command", phone_auth_, kPhone, body);
  }
  // profileId and confirm are always sent; an empty profileId falls back to the active profile, as
  // ProfileSelection shows.
  http::Response say(const std::string& text, const std::string& profile = "",
                     bool confirm = false) {
    return post(base::EncodeCompact(
        base::Json{{"text", text}, {"profileId", profile}, {"confirm", confirm}}));
  }
  // The query is appended as given, so callers pass already-encoded text such as
  // "q=%20%20zelda%20".
  http::Response search(const std::string& query, bool as_admin = false) {
    if (as_admin) return admin("GET", "/api/search?" + query);
    return call(phone_, "GET", "/api/search?" + query, phone_auth_);
  }
  // Returns the last n log lines, or all of them when fewer exist; the min keeps the start
  // iterator from going before begin.
  std::vector<std::string> lastLines(size_t n) {
    const auto lines = logLines();
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
  }
};

// The limit is counted on the trimmed text in bytes. For example, 498 'x' plus the two-byte é is
// 500 bytes and passes, while 499 'x' plus é is 501 bytes and is refused, though it is only 500
// characters.
TEST_F(CommandTest, TextMustBeOneToFiveHundredBytes) {
  const std::string refused = "{\"error\":\"say or type a command\",\"ok\":false}\n";
  struct Case {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      // 498 letters and a two-byte letter: 499 characters, 500 bytes.
      {"500 bytes", R"({"text":")" + std::string(498, 'x') + "\xc3\xa9\"}", 200},
      // 500 characters, 501 bytes: the limit counts bytes.
      {"501 bytes", R"({"text":")" + std::string(499, 'x') + "\xc3\xa9\"}", 400},
      {"white space around does not count", R"({"text":"  )" + std::string(500, 'x') + R"(\n\t"})",
       200},
      {"empty", R"({"text":""})", 400},
      {"white space only", R"({"text":" \t\n\u3000"})", 400},
      {"no text", R"({"profileId":"desk"})", 400},
  };
  for (const auto& c : cases) {
    const auto resp = post(c.body);
    EXPECT_EQ(resp.status, c.status) << c.name;
    // Every refusal for length, emptiness or a missing text member gets the same fixed body.
    if (c.status == 400) {
      EXPECT_EQ(resp.body, refused) << c.name;
    } else {
      // Long gibberish is a sentence nothing recognises, answered as such.
      const auto j = json(resp);
      EXPECT_EQ(j["ok"], false) << c.name;
      // heard is the trimmed text, so the case with surrounding white space also reports exactly
      // 500 bytes.
      EXPECT_EQ(j["heard"].get<std::string>().size(), 500u) << c.name;
    }
  }
  // Neither refused nor unrecognised text ran anything on the Mac.
  EXPECT_TRUE(platform_.Calls().empty());
}

// Truncated JSON, text of the wrong type, confirm of the wrong type and an array instead of an
// object. Each gets 400 with only error and ok members, and the error is prefixed "bad request
// body: ".
TEST_F(CommandTest, MalformedBodiesAreBadRequests) {
  for (const std::string body :
       {"{", R"({"text":5})", R"({"text":"next","confirm":"yes"})", "[]"}) {
    const auto resp = post(body);
    EXPECT_EQ(resp.status, 400) << body;
    const auto j = json(resp);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"error", "ok"})) << body;
    EXPECT_EQ(j["ok"], false) << body;
    EXPECT_TRUE(j["error"].get<std::string>().starts_with("bad request body: ")) << resp.body;
  }
  EXPECT_TRUE(platform_.Calls().empty());
}

// Commands the parser answers with an action of its own run on the Mac at once, answered with
// what was heard and without candidates; the caller's name and the confirmation reach the log.
TEST_F(CommandTest, DirectActions) {
  // Each case records the exact answer, the platform calls in order and the log line.
  struct Case {
    std::string text;
    std::string answer;
    std::vector<std::string> calls;
    std::string log;
  } cases[] = {
      {"volume 40",
       R"({"ok":true,"message":"Volume 40%","heard":"volume 40"})",
       {tap("voldown", 50), tap("volup", 20)},
       "command by Ann's phone -> Volume 40% (200)"},
      {"  Next song.  ",
       R"({"ok":true,"message":"Next track","heard":"Next song."})",
       {tap("next", 1)},
       "command by Ann's phone -> Next track (200)"},
      {"hey emberslate, press enter",
       R"({"ok":true,"message":"Pressed enter","heard":"hey emberslate, press enter"})",
       {"combo 13"},
       "command by Ann's phone -> Pressed enter (200)"},
  };
  for (const auto& c : cases) {
    // Calls are counted before each case, so each case compares only the calls it caused.
    const size_t before = platform_.Calls().size();
    const auto resp = say(c.text);
    EXPECT_EQ(resp.status, 200) << c.text;
    // "  Next song.  " is heard trimmed but keeps its case and the full stop. The "hey
    // emberslate," opening does not stop "press enter" from being recognised.
    EXPECT_EQ(resp.body, c.answer + "\n") << c.text;
    const auto calls = platform_.Calls();
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
        c.calls)
        << c.text;
    // The log names the caller and the action's message with the status.
    EXPECT_EQ(lastLines(1), std::vector<std::string>{c.log}) << c.text;
  }
  // Direct actions never set the last game.
  EXPECT_TRUE(store().Get()->last_game.empty());
}

// Without confirm the answer is 409 with needsConfirm and nothing runs. The log still records the
// action's own message, "Shutting down", with status 409.
TEST_F(CommandTest, ConfirmationComesBackBeforeAnythingRuns) {
  auto asked = say("shut down");
  EXPECT_EQ(asked.status, 409);
  EXPECT_EQ(asked.body,
            R"({"ok":false,"message":"Shut down the Mac?","needsConfirm":true,"heard":"shut down"})"
            "\n");
  EXPECT_TRUE(platform_.Calls().empty());
  EXPECT_EQ(lastLines(1),
            std::vector<std::string>{"command by Ann's phone -> Shutting down (409)"});

  // The same sentence with confirm true runs the shutdown once and answers 200.
  auto confirmed = say("shut down", "", true);
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_EQ(confirmed.body, R"({"ok":true,"message":"Shutting down","heard":"shut down"})"
                            "\n");
  EXPECT_EQ(platform_.Calls(), std::vector<std::string>{"system shutdown"});
}

// A button that asks first is asked for by its own name, not by the sentence said back once it
// runs.
TEST_F(CommandTest, ConfirmationNamesTheButton) {
  // Adds to the desk home a button whose action asks for confirmation.
  change([](config::Config& c) {
    c.profiles[0].pages[0].buttons.push_back(
        {.id = "garage",
         .label = "Garage Door",
         .action = {.type = "url", .target = "https://garage.test/open", .confirm = true}});
  });
  auto asked = say("open garage door");
  EXPECT_EQ(asked.status, 409);
  const auto j = json(asked);
  // The question quotes the button's label in curly quotes, while the message after running says
  // "Opening Garage Door".
  EXPECT_EQ(j["message"], "Run \u201cGarage Door\u201d?");
  EXPECT_EQ(j["needsConfirm"], true);
  EXPECT_TRUE(platform_.Calls().empty());

  auto confirmed = say("open garage door", "", true);
  EXPECT_EQ(confirmed.status, 200);
  EXPECT_EQ(json(confirmed)["message"], "Opening Garage Door");
  EXPECT_EQ(platform_.Calls(), std::vector<std::string>{"url https://garage.test/open"});
}

// Only a library game that really started becomes the last game; "resume last game" runs it.
TEST_F(CommandTest, LaunchedGamesBecomeTheLastGame) {
  // Before any game has started, resuming answers with an error naming that nothing was played.
  auto nothing = say("resume last game");
  EXPECT_EQ(nothing.body, R"({"ok":false,"error":"Nothing played yet","heard":"resume last game"})"
                          "\n");

  // Buttons and applications are never the last game, even when they open fine.
  for (const auto& [text, call] : std::vector<std::pair<std::string, std::string>>{
           {"open spotify", "url spotify:"},
           {"open notes", "launch /Applications/Notes.app||"},
           {"ship it", "url https://ci.test"}}) {
    // A button by label, a library app and a button by phrase all open with ok true, and the last
    // game stays empty after each.
    auto resp = say(text);
    EXPECT_EQ(resp.status, 200) << text;
    EXPECT_EQ(json(resp)["ok"], true) << resp.body;
    ASSERT_FALSE(platform_.Calls().empty());
    EXPECT_EQ(platform_.Calls().back(), call) << text;
    EXPECT_TRUE(store().Get()->last_game.empty()) << text;
  }

  // A game that failed to start is not recorded either.
  platform_.FailWith("OpenEmu is not installed");
  auto failed = say("open zelda");
  EXPECT_EQ(failed.status, 422);
  EXPECT_EQ(json(failed)["error"], "OpenEmu is not installed");
  EXPECT_TRUE(store().Get()->last_game.empty());
  platform_.FailWith("");

  auto opened = say("open zelda");
  EXPECT_EQ(opened.status, 200);
  const auto j = json(opened);
  // A library answer carries candidates. Its first candidate has the "lib:" id prefix, the item's
  // kind, source and platform, and score 1.0 for the exact name.
  EXPECT_EQ(keys(j), (std::vector<std::string>{"ok", "message", "heard", "candidates"}));
  EXPECT_EQ(j["message"], "Opening Zelda");
  ASSERT_FALSE(j["candidates"].empty());
  const base::Json first = j["candidates"][0];
  EXPECT_EQ(keys(first),
            (std::vector<std::string>{"id", "name", "kind", "source", "platform", "score"}));
  EXPECT_EQ(first["id"], std::string("lib:") + kZelda);
  EXPECT_EQ(first["kind"], "game");
  EXPECT_EQ(first["source"], "openemu");
  EXPECT_EQ(first["platform"], "Nintendo Switch");
  EXPECT_DOUBLE_EQ(first["score"].get<double>(), 1.0);
  EXPECT_EQ(store().Get()->last_game, kZelda);
  EXPECT_EQ(lastLines(1),
            std::vector<std::string>{"command by Ann's phone -> Opening Zelda (200)"});

  // Resuming runs the stored game's url again, so the last two recorded calls are the same url.
  auto resumed = say("resume last game");
  EXPECT_EQ(resumed.status, 200);
  EXPECT_EQ(resumed.body, R"({"ok":true,"message":"Resuming Zelda","heard":"resume last game"})"
                          "\n");
  const auto calls = platform_.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "url openemu://zelda");
  EXPECT_EQ(calls.back(), "url openemu://zelda");
}

// The profile a command sees: the one asked for, else the active one, else the first one; with no
// profile at all only the library is left.
TEST_F(CommandTest, ProfileSelection) {
  // An empty call means the sentence must not match, so nothing runs and ok is false.
  struct Case {
    const char* name;
    std::function<void(config::Config&)> edit;
    std::string profile, text;
    // "nope" is an unknown profile id, so those cases fall back to the active desk. When couch is
    // asked for, "open spotify" finds no button and runs the library app instead.
    std::string call;  // what ran; empty when nothing may run
  } cases[] = {
      {"asked for", nullptr, "couch", "open television", "url https://tv.test"},
      {"asked for hides the active one's buttons", nullptr, "couch", "open spotify",
       "launch /Applications/Spotify.app||"},
      {"unknown falls back to the active one", nullptr, "nope", "open spotify", "url spotify:"},
      {"the active one lacks the other's buttons", nullptr, "nope", "open television", ""},
      {"unknown active falls back to the first", [](config::Config& c) { c.active_profile = "x"; },
       "", "open spotify", "url spotify:"},
      {"the first one is the desk", [](config::Config& c) { c.active_profile = "x"; }, "",
       "open television", ""},
      {"couch first",
       [](config::Config& c) {
         // With the active id unknown, the first profile wins; swapping the profiles makes couch
         // first, so its tv button is found.
         c.active_profile = "x";
         std::swap(c.profiles[0], c.profiles[1]);
       },
       "", "open television", "url https://tv.test"},
      {"no profiles", [](config::Config& c) { c.profiles.clear(); }, "desk", "open spotify",
       "launch /Applications/Spotify.app||"},
  };
  for (const auto& c : cases) {
    // Reset before every case, since edits such as swapping or clearing profiles would otherwise
    // carry into the next case.
    resetDeck();
    if (c.edit) change(c.edit);
    const size_t before = platform_.Calls().size();
    const auto resp = say(c.text, c.profile);
    const auto all = platform_.Calls();
    const std::vector<std::string> ran(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
    // Unmatched sentences are answered with 200 too; only ok tells them apart.
    EXPECT_EQ(resp.status, 200) << c.name;
    const auto j = json(resp);
    if (c.call.empty()) {
      EXPECT_EQ(j["ok"], false) << c.name << ": " << resp.body;
      EXPECT_TRUE(ran.empty()) << c.name;
    } else {
      EXPECT_EQ(j["ok"], true) << c.name << ": " << resp.body;
      EXPECT_EQ(ran, std::vector<std::string>{c.call}) << c.name;
    }
  }
}

// Pages are the phone's to show: nothing runs on the Mac.
TEST_F(CommandTest, PagesAreShownNotRun) {
  // Page commands answer with the page's name and pageId. The third case fails because the desk
  // has no living room page, and the error quotes the heard page name in lower case.
  struct Case {
    std::string text, profile, answer;
  } cases[] = {
      {"go to page media", "",
       R"({"ok":true,"message":"Media","pageId":"media","heard":"go to page media"})"},
      {"show the living room page", "couch",
       R"({"ok":true,"message":"Living Room","pageId":"living","heard":"show the living room page"})"},
      {"go to the living room page", "desk",
       "{\"ok\":false,\"error\":\"No page called \u201cliving room\u201d\",\"heard\":\"go to the "
       "living room page\"}"},
  };
  for (const auto& c : cases) {
    const auto resp = say(c.text, c.profile);
    EXPECT_EQ(resp.status, 200) << c.text;
    EXPECT_EQ(resp.body, c.answer + "\n") << c.text;
  }

  // A button that switches pages, opened by name, shows its page with the candidates.
  const auto button = json(say("open games"));
  EXPECT_EQ(button["ok"], true);
  EXPECT_EQ(button["message"], "Games");
  EXPECT_EQ(button["pageId"], "media");
  ASSERT_FALSE(button["candidates"].empty());
  EXPECT_EQ(button["candidates"][0]["id"], "btn:games");
  EXPECT_EQ(button["candidates"][0]["kind"], "button");

  // Across every page command, nothing ran and no game was recorded.
  EXPECT_TRUE(platform_.Calls().empty());
  EXPECT_TRUE(store().Get()->last_game.empty());
}

// A sentence that names nothing is answered, not refused; the log gets its size only.
TEST_F(CommandTest, NotUnderstood) {
  const auto resp = say("  open xylophone quart\xc3\xa9t\n");
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body,
            "{\"ok\":false,\"error\":\"Didn\u2019t catch \u201cxylophone quart\xc3\xa9t\u201d\","
            "\"heard\":\"open xylophone quart\xc3\xa9t\"}\n");
  EXPECT_EQ(lastLines(1), std::vector<std::string>{"command not understood (23 chars)"});
  // No log line holds the sentence itself.
  for (const auto& line : logLines()) EXPECT_EQ(line.find("xylophone"), std::string::npos);

  // Close enough to list, too far to run on a guess.
  const std::string near = "nodepat";
  // With the same 0.04 boost the search test measures for buttons, the test pins this score
  // between 0.45 and 0.8. That is enough to list Notepad as a candidate, but not enough to run it.
  const double score = fuzzy::ScoreItem(near, {.name = "Notepad", .boost = 0.04});
  ASSERT_GE(score, 0.45);
  ASSERT_LT(score, 0.8);
  const auto guessed = json(say(near));
  EXPECT_EQ(guessed["ok"], false);
  EXPECT_EQ(guessed["error"], "Didn\u2019t catch \u201cnodepat\u201d");
  ASSERT_FALSE(guessed["candidates"].empty());
  EXPECT_EQ(guessed["candidates"][0]["id"], "btn:pad");
  EXPECT_EQ(guessed["candidates"][0]["name"], "Notepad");
  EXPECT_EQ(lastLines(1), std::vector<std::string>{"command not understood (7 chars)"});
  EXPECT_TRUE(platform_.Calls().empty());
}

// The admin service accepts "TEXT" in upper case and logs the caller as This PC. Search also works
// there.
TEST_F(CommandTest, BothServicesTakeCommands) {
  auto resp = post(R"({"TEXT":"next song"})", /*as_admin=*/true);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, R"({"ok":true,"message":"Next track","heard":"next song"})"
                       "\n");
  EXPECT_EQ(lastLines(1), std::vector<std::string>{"command by This PC -> Next track (200)"});
  EXPECT_EQ(json(search("q=zelda", /*as_admin=*/true))["results"][0]["id"],
            std::string("lib:") + kZelda);
  // Without credentials neither service answers.
  EXPECT_EQ(call(phone_, "POST", "/api/command", {}, kPhone, R"({"text":"next"})").status, 401);
  // Calls without credentials get 401 from both services, so the only recorded call is the single
  // next tap.
  EXPECT_EQ(callAdmin("GET", "/api/search?q=zelda").status, 401);
  EXPECT_EQ(platform_.Calls(), std::vector<std::string>{tap("next", 1)});
}

TEST_F(CommandTest, SearchEntries) {
  // A button and a library item of the same name: the button first, by exactly its boost.
  const auto both = json(search("q=spotify"));
  ASSERT_EQ(both["results"].size(), 2u) << both;
  const base::Json button = both["results"][0], app = both["results"][1];
  EXPECT_EQ(keys(button), (std::vector<std::string>{"id", "name", "kind", "icon", "score"}));
  EXPECT_EQ(button["id"], "btn:spot");
  EXPECT_EQ(button["name"], "Spotify");
  EXPECT_EQ(button["kind"], "button");
  EXPECT_EQ(button["icon"], "\U0001F3A7");
  EXPECT_EQ(keys(app),
            (std::vector<std::string>{"id", "name", "kind", "source", "hasIcon", "score"}));
  EXPECT_EQ(app["id"], std::string("lib:") + kSpotifyApp);
  EXPECT_EQ(app["kind"], "app");
  EXPECT_EQ(app["source"], "startmenu");
  EXPECT_EQ(app["hasIcon"], true);
  EXPECT_NEAR(button["score"].get<double>() - app["score"].get<double>(), 0.04, 1e-12);

  struct Case {
    std::string query;
    std::vector<std::string> ids;  // best first
  } cases[] = {
      {"q=zelda", {std::string("lib:") + kZelda}},
      {"q=%20%20zelda%20", {std::string("lib:") + kZelda}},
      // A button without an icon has no icon member; "Notes" is close enough to list.
      {"q=notepad", {"btn:pad", std::string("lib:") + kNotes}},
      {"q=ship+it", {"btn:ship"}},  // spoken phrases count
      {"q=television&profileId=couch", {"btn:tv"}},
      {"q=television", {}},
      {"q=copy", {}},  // unlabelled buttons are never found
      {"q=", {}},
      {"q=%20%09", {}},
      {"", {}},
      {"q=qqqqqqqqqq", {}},
  };
  // An empty or missing query, white space only, an unlabelled button's name, a button from
  // another profile, or a query too far from everything all give results as null, not an empty
  // array.
  for (const auto& c : cases) {
    const auto resp = search(c.query);
    EXPECT_EQ(resp.status, 200) << c.query;
    const auto j = json(resp);
    EXPECT_EQ(keys(j), std::vector<std::string>{"results"}) << c.query;
    if (c.ids.empty()) {
      EXPECT_TRUE(j["results"].is_null()) << c.query << ": " << resp.body;
      continue;
    }
    std::vector<std::string> ids;
    for (const auto& e : j["results"]) {
      ids.push_back(e["id"]);
      // None of the entries in these cases has an icon, the Notepad button included.
      EXPECT_FALSE(e.contains("icon")) << e;
      // Every listed result scores above 0.5.
      EXPECT_GT(e["score"].get<double>(), 0.5) << e;
    }
    EXPECT_EQ(ids, c.ids) << c.query;
  }
  const auto zelda = json(search("q=zelda"))["results"][0];
  EXPECT_EQ(keys(zelda),
            (std::vector<std::string>{"id", "name", "kind", "source", "platform", "score"}));
  EXPECT_EQ(zelda["platform"], "Nintendo Switch");
}

// At most twelve results, and a query of 200 bytes is searched where one of 201 is not.
TEST_F(CommandTest, SearchLimits) {
  // Twenty games named "Quest 1" to "Quest 20", plus one whose name is 200 'q' bytes.
  std::vector<importer::Item> games;
  for (int i = 1; i <= 20; ++i) {
    games.push_back(
        {.id = "st" + std::to_string(1000 + i),
         .name = "Quest " + std::to_string(i),
         .kind = "game",
         .source = "steam",
         .action = {.type = "url", .target = "steam://rungameid/" + std::to_string(i)}});
  }
  const std::string long_name(200, 'q');
  games.push_back({.id = "st2000",
                   .name = long_name,
                   .kind = "game",
                   .source = "steam",
                   .action = {.type = "url", .target = "steam://rungameid/2000"}});
  ASSERT_OK(lib_->Replace("steam", games));
  // More than twelve candidates match "quest" well enough.
  ASSERT_GT(fuzzy::Search("quest", lib_->FuzzyIndex(), 0, 0.5).size(), 12u);

  const auto many = json(search("q=quest"));
  ASSERT_TRUE(many["results"].is_array()) << many;
  EXPECT_EQ(many["results"].size(), 12u);
  for (const auto& e : many["results"]) EXPECT_GT(e["score"].get<double>(), 0.5) << e;

  // A 200-byte query is searched and finds the long name first.
  const auto longest = json(search("q=" + long_name));
  ASSERT_TRUE(longest["results"].is_array()) << longest;
  EXPECT_EQ(longest["results"][0]["id"], "lib:st2000");
  // One byte more is no query, though the matcher would still find the long name.
  ASSERT_GE(fuzzy::Score(long_name + "q", long_name), 0.5);
  EXPECT_TRUE(json(search("q=" + long_name + "q"))["results"].is_null());
}

}  // namespace
}  // namespace emberslate::server
