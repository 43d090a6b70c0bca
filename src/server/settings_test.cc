/*
 * Drives the settings endpoints through the service fixture's admin listener. Each test checks
 * what the endpoints answer, what the store holds afterwards, what the recording applier was
 * handed and what reached the log. Table-driven cases cover the GET answer and its
 * platform-dependent members, saved and refused PUT bodies, and partial bodies landing on the
 * current settings. Further tests cover the LaunchBox game count, pausing, an unwritable config
 * file, settings saves racing device renames, and the log tail.
 */
#include "server/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include "base/files.h"
#include "server/test_fixture.h"

namespace emberslate::server {
namespace {

// Refusal texts, compared exactly against the answer's error member by several cases.
const std::string kPortsMsg = "ports must be three different numbers between 1024 and 65535";
const std::string kLaunchBoxMsg =
    "that folder doesn't contain LaunchBox (no Data\\Platforms folder)";

class SettingsTest : public ServiceTest {
 protected:
  RecordingApplier recorder_;

  // recorder_ becomes the fixture's applier before the base SetUp runs, so it is in place for
  // whatever that setup builds.
  void SetUp() override {
    applier_ = &recorder_;
    ServiceTest::SetUp();
  }

  // Sends the settings as a compact JSON body to the admin PUT endpoint and returns the raw
  // response.
  http::Response put(const base::Json& settings) {
    return admin("PUT", "/api/admin/settings", base::EncodeCompact(settings));
  }

  // The settings as the page sends them: every key of the current record.
  base::Json current() { return config::ToJson(store().Get()->settings); }
};

// Two imports at different clock times and offsets, then a name change, so the answer shows
// per-source counts, both timestamp forms and an edited setting.
TEST_F(SettingsTest, GetSettings) {
  // 1'773'480'605 seconds plus a quarter second, at a +3600 offset: the handler drops the fraction
  // and keeps the offset, which gives 2026-03-14T10:30:05+01:00 for steam.
  clock_.Set(base::Time::FromUnix(1'773'480'605, 250'000'000, 3600));
  ASSERT_OK(lib_->Replace(
      "steam", {importer::Item{.id = "st1", .name = "Dota 2", .kind = "game", .source = "steam"},
                importer::Item{.id = "st2", .name = "Portal", .kind = "game", .source = "steam"}}));
  // 95 seconds later, at offset zero, so epic's time is 09:30:05 UTC plus 95 seconds, which is
  // 09:31:40Z.
  clock_.Set(base::Time::FromUnix(1'773'480'700, 0, 0));
  ASSERT_OK(lib_->Replace(
      "epic", {importer::Item{.id = "ep1", .name = "Fortnite", .kind = "game", .source = "epic"}}));
  change([](config::Config& c) { c.settings.pc_name = "Studio"; });

  auto resp = admin("GET", "/api/admin/settings");
  ASSERT_EQ(resp.status, 200) << resp.body;
  const base::Json j = json(resp);
  // The fixture's os is darwin, so sources and launchBox are absent, and the keys come back in the
  // order the handler sets them, ending at logDir.
  EXPECT_EQ(keys(j),
            (std::vector<std::string>{"settings", "themes", "dataDir", "fingerprint", "version",
                                      "libraryCounts", "imported", "os", "logDir"}));
  EXPECT_EQ(j["settings"], config::ToJson(store_->Get()->settings));
  EXPECT_EQ(j["settings"]["pcName"], "Studio");
  EXPECT_EQ(j["themes"],
            (base::Json::array({"midnight", "oled", "arcade", "ocean", "sunset", "light"})));
  EXPECT_EQ(j["dataDir"], dir_.path());
  EXPECT_EQ(j["fingerprint"], tls_->Fingerprint());
  EXPECT_EQ(j["version"], "1.0.2");
  // The counts follow the Replace calls: two steam items and one epic item.
  EXPECT_EQ(j["libraryCounts"], (base::Json{{"epic", 1}, {"steam", 2}}));
  // To the second, in the offset the time was stored with.
  EXPECT_EQ(j["imported"],
            (base::Json{{"epic", "2026-03-14T09:31:40Z"}, {"steam", "2026-03-14T10:30:05+01:00"}}));
  EXPECT_EQ(j["os"], "darwin");
  EXPECT_EQ(j["logDir"], dir_.Path("logs"));
  // The admin key never travels in an answer.
  EXPECT_EQ(resp.body.find(store_->Get()->admin_key), std::string::npos);
}

// The sources and the LaunchBox folder differ by platform: another platform's answer says what it
// offers, with the texts its page shows; the Mac's answer is as it always was.
TEST_F(SettingsTest, SourcesOutsideTheMac) {
  // The expected Steam card, shared by the Linux case, which lists it after its start-menu source.
  const base::Json steam = {
      {"name", "steam"},
      {"emoji", "\U0001F3AE"},
      {"label", "Steam"},
      {"description", "Installed Steam games (all library folders) with box art"}};
  struct Case {
    const char* name;
    std::string os;
    platform::PlatformKind kind;
    base::Json sources;  // null: not in the answer
    // The expected launchBox flag, null for cases whose answer has no sources, since the member is
    // then absent too.
    base::Json launchbox;
  } cases[] = {
      {"the Mac", "darwin", platform::PlatformKind::kMac, nullptr, nullptr},
      {"the simulated Mac", "darwin", platform::PlatformKind::kSimulatedMac, nullptr, nullptr},
      {"the Linux desktop", "linux", platform::PlatformKind::kLinuxDesktop,
       base::Json::array(
           {{{"name", "startmenu"},
             {"emoji", "\U0001F427"},
             {"label", "Applications"},
             {"description", "Every application in your desktop\u2019s menu, with icons"}},
            steam}),
       false},
  };
  for (const Case& c : cases) {
    // Each case restarts the service with its own os string and the offer derived from its
    // platform kind.
    Service::Deps d = deps();
    d.os = c.os;
    d.offer = importer::OfferOf(c.kind);
    start(std::move(d));
    const base::Json j = json(admin("GET", "/api/admin/settings"));
    EXPECT_EQ(j["os"], c.os) << c.name;
    std::vector<std::string> want_keys{"settings",    "themes",  "dataDir",
                                       "fingerprint", "version", "libraryCounts",
                                       "imported",    "os",      "logDir"};
    // Only a non-darwin os adds sources and launchBox, appended after logDir.
    if (!c.sources.is_null()) {
      want_keys.push_back("sources");
      want_keys.push_back("launchBox");
    }
    EXPECT_EQ(keys(j), want_keys) << c.name;
    if (c.sources.is_null()) continue;
    // Exactly these members, in this order: what the page draws each source's card from.
    EXPECT_EQ(base::EncodeCompact(j["sources"]), base::EncodeCompact(c.sources)) << c.name;
    // The Linux desktop's offer does not say yes to LaunchBox, so the flag is false.
    EXPECT_EQ(j["launchBox"], c.launchbox) << c.name;
  }
}

// With no imports, both maps come back as empty objects rather than null or absent.
TEST_F(SettingsTest, GetSettingsWithEmptyLibrary) {
  const base::Json j = json(admin("GET", "/api/admin/settings"));
  EXPECT_EQ(j["libraryCounts"], base::Json::object());
  EXPECT_EQ(j["imported"], base::Json::object());
}

TEST_F(SettingsTest, SavedSettings) {
  // A folder holding Data/Platforms, so the launchbox folder case passes the folder check.
  ASSERT_OK(base::MakeDirs(dir_.Path("LaunchBox/Data/Platforms")));
  // Forty characters is accepted, while the refusal test shows forty-one is too long, and the
  // blanks sent around the name are trimmed away.
  const std::string forty(40, 'm');
  struct Case {
    const char* name;
    std::function<void(base::Json&)> edit;
    std::function<void(config::Settings&)> want;  // the stored settings from the sent ones
    std::string warning;                          // what applying the settings reports, if anything
    // Cases without their own answer expect this compact body with its trailing newline.
    std::string answer = "{\"ok\":true}\n";       // without a warning
  } cases[] = {
      {"theme", [](base::Json& s) { s["theme"] = "oled"; }, [](config::Settings&) {}, ""},
      {"default ports",
       [](base::Json& s) {
         s["httpsPort"] = 8765;
         s["httpPort"] = 8764;
         s["adminPort"] = 8766;
       },
       [](config::Settings&) {}, ""},
      {"edge ports",
       [](base::Json& s) {
         // These are the two ends of the accepted range 1024 to 65535, and adminPort keeps its
         // current value.
         s["httpsPort"] = 65535;
         s["httpPort"] = 1024;
       },
       [](config::Settings&) {}, ""},
      {"name of forty with blanks", [&](base::Json& s) { s["pcName"] = " \t" + forty + "  "; },
       [&](config::Settings& s) { s.pc_name = forty; }, ""},
      {"launchbox folder",
       [&](base::Json& s) { s["launchBoxRoot"] = " " + dir_.Path("LaunchBox") + " "; },
       [&](config::Settings& s) { s.launchbox_root = dir_.Path("LaunchBox"); }, "",
       // A newly chosen folder's games are counted: this one has none.
       "{\"ok\":true,\"launchBoxGames\":0}\n"},
      {"empty launchbox folder", [](base::Json& s) { s["launchBoxRoot"] = "  "; },
       [](config::Settings& s) { s.launchbox_root = ""; }, ""},
      {"missing paused stays paused", [](base::Json& s) { s.erase("paused"); },
       [](config::Settings&) {}, ""},
      {"keys in any case",
       [](base::Json& s) {
         // An upper-case key still sets the theme, because keys are read without regard to case,
         // whereas theme values are not.
         s.erase("theme");
         s["THEME"] = "sunset";
       },
       [](config::Settings& s) { s.theme = "sunset"; }, ""},
      {"settings-page port", [](base::Json& s) { s["adminPort"] = 9000; }, [](config::Settings&) {},
       "the settings-page port changes after EmberSlate restarts"},
  };
  for (const auto& c : cases) {
    // Each case starts paused, so the case that drops paused from the body can show that an absent
    // key keeps the stored value.
    change([](config::Config& cfg) { cfg.settings.paused = true; });
    const config::Config before = *store_->Get();
    base::Json sent = current();
    c.edit(sent);
    // What was sent, over what was stored.
    config::Settings want = before.settings;
    // want is built as the handler builds its settings: the sent JSON is read over the stored
    // settings, then the case adds its own adjustments for trimming and case.
    ASSERT_OK(config::FromJson(sent, "", want));
    c.want(want);
    // An empty string makes the recorder succeed; a non-empty one becomes the apply error, which
    // comes back as warning with status 200.
    recorder_.FailWith(c.warning);
    recorder_.Clear();
    // Each save adds exactly one log line, either settings updated or applying settings followed
    // by the warning.
    const size_t lines = logLines().size();

    auto resp = put(sent);
    EXPECT_EQ(resp.status, 200) << c.name;
    if (c.warning.empty()) {
      EXPECT_EQ(resp.body, c.answer) << c.name;
      EXPECT_EQ(logLines().back(), "settings updated") << c.name;
    } else {
      EXPECT_EQ(json(resp), (base::Json{{"ok", true}, {"warning", c.warning}})) << c.name;
      EXPECT_EQ(logLines().back(), "applying settings: " + c.warning) << c.name;
    }
    EXPECT_EQ(logLines().size(), lines + 1) << c.name;
    const config::Config after = *store_->Get();
    EXPECT_EQ(after.settings, want) << c.name;
    // Every save raises rev by one, which is how phones learn to reload.
    EXPECT_EQ(after.rev, before.rev + 1) << c.name;
    // Saving settings must leave the paired devices untouched.
    EXPECT_TRUE(after.devices == before.devices) << c.name << ": devices changed";
    const auto applied = recorder_.Calls();
    // The recorder is called even when it reports a warning, since applying runs after the save
    // and its failure does not undo it.
    ASSERT_EQ(applied.size(), 1u) << c.name;
    EXPECT_EQ(applied[0].old_settings, before.settings) << c.name;
    EXPECT_EQ(applied[0].new_settings, want) << c.name;
  }
}

TEST_F(SettingsTest, RefusedSettingsChangeNothing) {
  struct Case {
    const char* name;
    // With an empty error, only the bad request body prefix is checked, so the parser's own
    // wording is not pinned.
    std::string body;  // "" to build it from the current settings with `edit`
    std::function<void(base::Json&)> edit;
    std::string error;
  } cases[] = {
      {"not json", "{\"theme\":", nullptr, ""},
      {"a list", "[1]", nullptr, "bad request body: json: the value must be an object, not a list"},
      {"wrong type", "", [](base::Json& s) { s["httpsPort"] = "8765"; },
       "bad request body: json: httpsPort must be an integer, not a string"},
      {"wrong flag type", "", [](base::Json& s) { s["paused"] = 1; },
       "bad request body: json: paused must be true or false, not a number"},
      {"body too large", std::string(600000, ' '), nullptr,
       "bad request body: http: request body too large"},
      {"same port twice", "", [](base::Json& s) { s["httpPort"] = 8765; }, kPortsMsg},
      {"port 1023", "", [](base::Json& s) { s["adminPort"] = 1023; }, kPortsMsg},
      {"port 65536", "", [](base::Json& s) { s["httpsPort"] = 65536; }, kPortsMsg},
      {"ports checked first", "",
       [](base::Json& s) {
         // A bad port, a bad theme and a too-long name all at once: the ports message wins, so the
         // ports are checked before the name and the theme.
         s["httpPort"] = 1;
         s["theme"] = "pink";
         s["pcName"] = std::string(50, 'x');
       },
       kPortsMsg},
      {"name of forty-one", "", [](base::Json& s) { s["pcName"] = std::string(41, 'x'); },
       "PC name is too long"},
      {"name before theme", "",
       [](base::Json& s) {
         // The name is checked before the theme, so only the name's refusal is reported.
         s["pcName"] = std::string(41, 'x');
         s["theme"] = "pink";
       },
       "PC name is too long"},
      {"unknown theme", "", [](base::Json& s) { s["theme"] = "pink"; }, "unknown theme"},
      {"theme in other case", "", [](base::Json& s) { s["theme"] = "Midnight"; }, "unknown theme"},
      {"not a launchbox folder", "", [&](base::Json& s) { s["launchBoxRoot"] = dir_.path(); },
       kLaunchBoxMsg},
      {"missing folder", "", [&](base::Json& s) { s["launchBoxRoot"] = dir_.Path("nope"); },
       kLaunchBoxMsg},
  };
  for (const auto& c : cases) {
    // before is the whole config, rev included, so the check below also shows that refusals do not
    // raise rev.
    const config::Config before = *store_->Get();
    std::string body = c.body;
    if (body.empty()) {
      base::Json s = current();
      c.edit(s);
      body = base::EncodeCompact(s);
    }
    // The body is sent raw, so that malformed JSON and an oversized body reach the handler
    // unchanged.
    auto resp = admin("PUT", "/api/admin/settings", body);
    EXPECT_EQ(resp.status, 400) << c.name;
    const std::string error = json(resp)["error"];
    if (c.error.empty()) {
      EXPECT_TRUE(error.starts_with("bad request body: ")) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
    // Parse errors and validation errors alike leave the store as it was and the applier uncalled.
    EXPECT_EQ(*store_->Get(), before) << c.name;
    EXPECT_TRUE(recorder_.Calls().empty()) << c.name;
  }
}

// The page sends only what the user changed, and the change lands on the settings as they are when
// it is stored: what changed elsewhere meanwhile (the menu's pause, another open page) stays, and a
// refused value leaves every setting as it was.
TEST_F(SettingsTest, ChangesLandOnTheCurrentSettings) {
  ASSERT_OK(base::MakeDirs(dir_.Path("LaunchBox/Data/Platforms")));
  const std::string gone = dir_.Path("moved-away");
  struct Case {
    const char* name;
    std::function<void(config::Settings&)> stored;  // the settings before the change
    std::function<void(base::Json&)> body;          // from an empty object
    std::function<void(config::Settings&)> want;    // the stored settings after; unset: refused
    std::string error;
  } cases[] = {
      {"the theme alone keeps the pause and the name",
       [](config::Settings& s) {
         // Stored values the body leaves out: the theme-only body must keep both of them.
         s.paused = true;
         s.pc_name = "Den";
       },
       [](base::Json& b) { b["theme"] = "sunset"; },
       [](config::Settings& s) { s.theme = "sunset"; }},
      {"the name alone keeps the theme", [](config::Settings& s) { s.theme = "ocean"; },
       [](base::Json& b) { b["pcName"] = "  Study  "; },
       [](config::Settings& s) { s.pc_name = "Study"; }},
      {"resuming alone", [](config::Settings& s) { s.paused = true; },
       [](base::Json& b) { b["paused"] = false; }, [](config::Settings& s) { s.paused = false; }},
      {"nothing sent", [](config::Settings& s) { s.paused = true; }, [](base::Json&) {},
       [](config::Settings&) {}},
      {"one port, checked against the stored two", [](config::Settings&) {},
       [](base::Json& b) { b["httpPort"] = config::kDefaultHTTPSPort; }, nullptr, kPortsMsg},
      {"a bad theme beside a good name", [](config::Settings& s) { s.paused = true; },
       [](base::Json& b) {
         // The good name is not kept either, since one refused value refuses the whole body.
         b["pcName"] = "Studio";
         b["theme"] = "pink";
       },
       nullptr, "unknown theme"},
      {"a stored folder that has gone away does not block the theme",
       [&](config::Settings& s) { s.launchbox_root = gone; },
       [](base::Json& b) { b["theme"] = "oled"; }, [](config::Settings& s) { s.theme = "oled"; }},
      {"nor is it refused when sent again unchanged",
       [&](config::Settings& s) { s.launchbox_root = gone; },
       [&](base::Json& b) {
         // Sending the stored folder unchanged also skips the disk check, so mediaStrip still
         // saves.
         b["launchBoxRoot"] = gone;
         b["mediaStrip"] = false;
       },
       [](config::Settings& s) { s.media_strip = false; }},
      {"a new folder is checked", [](config::Settings&) {},
       [&](base::Json& b) {
         // The same missing path is looked at and refused when it is not the stored one, and
         // paused is refused along with it.
         b["launchBoxRoot"] = gone;
         b["paused"] = true;
       },
       nullptr, kLaunchBoxMsg},
      {"a new LaunchBox folder", [&](config::Settings& s) { s.launchbox_root = gone; },
       [&](base::Json& b) { b["launchBoxRoot"] = dir_.Path("LaunchBox"); },
       [&](config::Settings& s) { s.launchbox_root = dir_.Path("LaunchBox"); }},
  };
  for (const auto& c : cases) {
    change([&](config::Config& cfg) {
      // Each case resets to the defaults before applying its own stored values, so no case
      // inherits another's settings.
      cfg.settings = config::DefaultSettings();
      c.stored(cfg.settings);
    });
    const config::Config before = *store_->Get();
    base::Json body = base::Json::object();
    c.body(body);
    recorder_.Clear();

    auto resp = put(body);
    const config::Config after = *store_->Get();
    // A case without want expects a refusal with exactly its error.
    if (!c.want) {
      EXPECT_EQ(resp.status, 400) << c.name;
      EXPECT_EQ(json(resp)["error"], c.error) << c.name;
      EXPECT_EQ(after, before) << c.name;
      EXPECT_TRUE(recorder_.Calls().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(resp.status, 200) << c.name << ": " << resp.body;
    config::Settings want = before.settings;
    c.want(want);
    EXPECT_EQ(after.settings, want) << c.name;
    // Even a body with nothing in it saves and raises rev by one.
    EXPECT_EQ(after.rev, before.rev + 1) << c.name;
    const auto applied = recorder_.Calls();
    ASSERT_EQ(applied.size(), 1u) << c.name;
    EXPECT_EQ(applied[0].old_settings, before.settings) << c.name;
    EXPECT_EQ(applied[0].new_settings, want) << c.name;
  }
}

// A newly chosen LaunchBox folder answers how many games it holds, counted as the application
// loads them (hidden games and games without a title left out); saving anything else does not.
TEST_F(SettingsTest, NewLaunchBoxFolderTellsItsGames) {
  const std::string root = dir_.Path("LaunchBox");
  ASSERT_OK(base::MakeDirs(root + "/Data/Platforms"));
  // The first file has three games, one hidden; the second has one more, so the count is 3.
  ASSERT_OK(base::WriteFile(root + "/Data/Platforms/Nintendo Entertainment System.xml",
                            "<?xml version=\"1.0\" standalone=\"yes\"?>\n<LaunchBox>"
                            "<Game><ID>g1</ID><Title>Alpha</Title></Game>"
                            "<Game><ID>g2</ID><Title>Beta</Title></Game>"
                            "<Game><ID>g3</ID><Title>Gamma</Title><Hide>true</Hide></Game>"
                            "</LaunchBox>"));
  ASSERT_OK(base::WriteFile(root + "/Data/Platforms/Sega Genesis.xml",
                            "<?xml version=\"1.0\" standalone=\"yes\"?>\n<LaunchBox>"
                            "<Game><ID>g4</ID><Title>Delta</Title></Game></LaunchBox>"));
  struct Case {
    const char* name;
    base::Json body;
    base::Json answer;
  } cases[] = {
      {"the new folder", {{"launchBoxRoot", root}}, {{"ok", true}, {"launchBoxGames", 3}}},
      {"the same folder again", {{"launchBoxRoot", root}}, {{"ok", true}}},
      {"something else", {{"theme", "light"}}, {{"ok", true}}},
      {"no folder", {{"launchBoxRoot", ""}}, {{"ok", true}}},
  };
  for (const auto& c : cases) {
    auto resp = put(c.body);
    EXPECT_EQ(resp.status, 200) << c.name;
    EXPECT_EQ(json(resp), c.answer) << c.name;
  }
}

TEST_F(SettingsTest, PausingRefusesPhones) {
  // The phone listener is called with a bearer token, so the answer depends on the pause and not
  // on missing credentials.
  const std::vector<std::pair<std::string, std::string>> auth{
      {"Authorization", std::string("Bearer ") + kToken}};
  base::Json s = current();
  s["paused"] = true;
  ASSERT_EQ(put(s).status, 200);
  auto refused = call(phone_, "GET", "/api/rev", auth);
  // While paused, the phone listener answers 423 with this message.
  EXPECT_EQ(refused.status, 423);
  EXPECT_EQ(json(refused)["error"], "EmberSlate is paused on the PC");
  s["paused"] = false;
  ASSERT_EQ(put(s).status, 200);
  // After resuming, the test rules out only the 423, leaving the rest of the status to the token
  // check.
  EXPECT_NE(call(phone_, "GET", "/api/rev", auth).status, 423);
}

TEST_F(SettingsTest, UnwrittenSettingsAreReportedAndNotApplied) {
  // Switches to the file-backed store, so a write can fail.
  useFileStore();
  const std::string tmp = dir_.Path("config.json") + ".tmp";
  // A directory at the temporary path makes opening it fail with EISDIR.
  ASSERT_OK(base::MakeDirs(tmp));
  const config::Config before = *file_store_->Get();
  base::Json s = current();
  s["theme"] = "ocean";
  auto resp = put(s);
  // The unwritten save is answered 200 with ok false and the write error, not 400, because the
  // change is already live in memory.
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(json(resp),
            (base::Json{{"error", base::PathError("open", tmp, EISDIR).message()}, {"ok", false}}));
  // Nothing is applied, because applying needs a saved update.
  EXPECT_TRUE(recorder_.Calls().empty());
  // The store keeps the change in memory and the next write carries it.
  EXPECT_EQ(file_store_->Get()->settings.theme, "ocean");
  // The file still holds the config from before the change.
  EXPECT_EQ(fileConfig(), before);
}

// Settings saves racing pairing-style device changes on a real file: nothing is lost, the file
// holds what memory holds, and each save hands the applier the settings it really replaced.
TEST_F(SettingsTest, SavesRacingOtherChangesEndConsistent) {
  useFileStore();
  const config::Config start = *file_store_->Get();
  constexpr int kSaves = 10;
  // Two threads save settings ten times each and two threads rename devices ten times each; the
  // forty results go into statuses, with the saves first.
  std::vector<int> statuses(2 * kSaves + 2 * kSaves, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        base::Json s = config::ToJson(start.settings);
        // Every save gives the PC a different name, Mac 0 to Mac 19, on top of the same starting
        // record.
        s["pcName"] = "Mac " + std::to_string(t * kSaves + i);
        statuses[t * kSaves + i] = put(s).status;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        const std::string name = "Phone " + std::to_string(t) + "-" + std::to_string(i);
        statuses[2 * kSaves + t * kSaves + i] =
            admin("PATCH", t == 0 ? "/api/admin/devices/dev1" : "/api/admin/devices/dev2",
                  base::EncodeCompact(base::Json{{"name", name}}))
                .status;
        // Right after dev2's first rename, which finds no such device, the thread adds dev2
        // directly through the store.
        if (t == 1 && i == 0) {
          // dev2 does not exist yet: add it the way pairing does.
          (void)file_store_->Update([](config::Config& c) -> base::Result<void> {
            c.devices.push_back(config::Device{.id = "dev2", .name = "new", .token_hash = "h"});
            return {};
          });
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  for (int i = 0; i < 4 * kSaves; ++i) {
    // dev2's first rename came before it existed.
    EXPECT_EQ(statuses[i], i == 3 * kSaves ? 404 : 200) << i;
  }
  const config::Config live = *file_store_->Get();
  EXPECT_EQ(fileConfig(), live);
  // Only the settings saves raise rev, so twenty saves give start.rev plus 20, and neither the
  // renames nor the direct device push add to it.
  EXPECT_EQ(live.rev, start.rev + 2 * kSaves);
  ASSERT_EQ(live.devices.size(), 2u);
  // Each device ends with its own thread's last name, Phone 0-9 and Phone 1-9.
  EXPECT_EQ(live.devices[0].name, "Phone 0-" + std::to_string(kSaves - 1));
  EXPECT_EQ(live.devices[1].name, "Phone 1-" + std::to_string(kSaves - 1));

  // The saves form one chain: each replaced exactly the settings the one before it stored.
  const auto applied = recorder_.Calls();
  ASSERT_EQ(applied.size(), static_cast<size_t>(2 * kSaves));
  std::multiset<std::string> olds, news;
  for (const auto& a : applied) {
    olds.insert(a.old_settings.pc_name);
    news.insert(a.new_settings.pc_name);
  }
  news.insert(start.settings.pc_name);
  olds.insert(live.settings.pc_name);
  // If the saves form one chain, the old names plus the final live name equal the new names plus
  // the starting name. For example, starting at A, the saves A to B and then B to C give olds
  // {A,B,C} and news {A,B,C}.
  EXPECT_EQ(olds, news);
  // The names are unique, so a repeated old name would mean that two saves reported replacing the
  // same settings.
  EXPECT_EQ(std::set<std::string>(olds.begin(), olds.end()).size(), olds.size())
      << "two saves replaced the same settings";
}

TEST_F(SettingsTest, Logs) {
  auto empty = admin("GET", "/api/admin/logs");
  EXPECT_EQ(empty.status, 200);
  // With no lines, the answer is null rather than an empty list.
  EXPECT_EQ(empty.body, "{\"lines\":null}\n");

  for (int i = 0; i < 350; ++i) log_.Log("line " + std::to_string(i));
  const base::Json j = json(admin("GET", "/api/admin/logs"));
  ASSERT_EQ(j["lines"].size(), 300u);
  const std::string first = j["lines"][0];
  const std::string last = j["lines"][299];
  // Each line has a prefix before its text and ends with a newline, so only the ending is
  // compared.
  EXPECT_TRUE(first.ends_with(" line 50\n")) << first;
  EXPECT_TRUE(last.ends_with(" line 349\n")) << last;

  Service::Deps without_log = deps();
  // Without a log_tail, the handler skips the call and also answers null.
  without_log.log_tail = nullptr;
  start(std::move(without_log));
  EXPECT_EQ(admin("GET", "/api/admin/logs").body, "{\"lines\":null}\n");
}

}  // namespace
}  // namespace emberslate::server
