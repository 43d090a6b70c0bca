#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include "base/files.h"
#include "server/test_fixture.h"

namespace emberslate::server {
namespace {

const std::string kPortsMsg = "ports must be three different numbers between 1024 and 65535";
const std::string kLaunchBoxMsg =
    "that folder doesn't contain LaunchBox (no Data\\Platforms folder)";

// The platform's browser opener, recording what it was asked to open.
class RecordingExtras : public Extras {
 public:
  base::Result<std::string> ExtractIconPNG(const std::string&, int) override {
    return base::Fail("no icons here");
  }
  base::Result<void> OpenBrowser(const std::string& url) override {
    opened.push_back(url);
    if (!fail.empty()) return base::Fail(fail);
    return {};
  }
  std::vector<std::string> opened;
  std::string fail;  // the next openings fail with this message when set
};

class SettingsTest : public ServiceTest {
 protected:
  struct Applied {
    config::Settings old_settings, new_settings;
  };
  std::mutex applied_mu_;
  std::vector<Applied> applied_;  // every OnSettings call
  std::string apply_error_;       // OnSettings fails with this when set

  void SetUp() override {
    app_.on_settings = [this](const config::Settings& o,
                              const config::Settings& n) -> base::Result<void> {
      std::lock_guard lock(applied_mu_);
      applied_.push_back({o, n});
      if (!apply_error_.empty()) return base::Fail(apply_error_);
      return {};
    };
    ServiceTest::SetUp();
  }

  http::Response put(const base::Json& settings) {
    return admin("PUT", "/api/admin/settings", base::EncodeCompact(settings));
  }

  // The settings as the page sends them: every key of the current record.
  base::Json current() { return config::ToJson(app_.store->Get()->settings); }
};

TEST_F(SettingsTest, GetSettings) {
  clock_.Set(base::Time::FromUnix(1'773'480'605, 250'000'000, 3600));
  ASSERT_OK(lib_->Replace(
      "steam", {importer::Item{.id = "st1", .name = "Dota 2", .kind = "game", .source = "steam"},
                importer::Item{.id = "st2", .name = "Portal", .kind = "game", .source = "steam"}}));
  clock_.Set(base::Time::FromUnix(1'773'480'700, 0, 0));
  ASSERT_OK(lib_->Replace(
      "epic", {importer::Item{.id = "ep1", .name = "Fortnite", .kind = "game", .source = "epic"}}));
  ASSERT_OK(store_
                ->Update([](config::Config& c) -> base::Result<void> {
                  c.settings.pc_name = "Studio";
                  return {};
                })
                .status());

  auto resp = admin("GET", "/api/admin/settings");
  ASSERT_EQ(resp.status, 200) << resp.body;
  const base::Json j = json(resp);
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
  EXPECT_EQ(j["libraryCounts"], (base::Json{{"epic", 1}, {"steam", 2}}));
  // To the second, in the offset the time was stored with.
  EXPECT_EQ(j["imported"],
            (base::Json{{"epic", "2026-03-14T09:31:40Z"}, {"steam", "2026-03-14T10:30:05+01:00"}}));
  EXPECT_EQ(j["os"], "darwin");
  EXPECT_EQ(j["logDir"], dir_.Path("logs"));
  // The admin key never travels in an answer.
  EXPECT_EQ(resp.body.find(store_->Get()->admin_key), std::string::npos);
}

TEST_F(SettingsTest, GetSettingsWithEmptyLibrary) {
  const base::Json j = json(admin("GET", "/api/admin/settings"));
  EXPECT_EQ(j["libraryCounts"], base::Json::object());
  EXPECT_EQ(j["imported"], base::Json::object());
}

TEST_F(SettingsTest, SavedSettings) {
  ASSERT_OK(base::MakeDirs(dir_.Path("LaunchBox/Data/Platforms")));
  const std::string forty(40, 'm');
  struct Case {
    const char* name;
    std::function<void(base::Json&)> edit;
    std::function<void(config::Settings&)> want;  // the stored settings from the sent ones
    std::string warning;                          // what OnSettings reports, if anything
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
         s["httpsPort"] = 65535;
         s["httpPort"] = 1024;
       },
       [](config::Settings&) {}, ""},
      {"name of forty with blanks", [&](base::Json& s) { s["pcName"] = " \t" + forty + "  "; },
       [&](config::Settings& s) { s.pc_name = forty; }, ""},
      {"launchbox folder",
       [&](base::Json& s) { s["launchBoxRoot"] = " " + dir_.Path("LaunchBox") + " "; },
       [&](config::Settings& s) { s.launchbox_root = dir_.Path("LaunchBox"); }, ""},
      {"empty launchbox folder", [](base::Json& s) { s["launchBoxRoot"] = "  "; },
       [](config::Settings& s) { s.launchbox_root = ""; }, ""},
      {"missing paused un-pauses", [](base::Json& s) { s.erase("paused"); },
       [](config::Settings& s) { s.paused = false; }, ""},
      {"keys in any case",
       [](base::Json& s) {
         s.erase("theme");
         s["THEME"] = "sunset";
       },
       [](config::Settings& s) { s.theme = "sunset"; }, ""},
      {"settings-page port", [](base::Json& s) { s["adminPort"] = 9000; }, [](config::Settings&) {},
       "the settings-page port changes after EmberSlate restarts"},
  };
  for (const auto& c : cases) {
    ASSERT_OK(store_
                  ->Update([](config::Config& cfg) -> base::Result<void> {
                    cfg.settings.paused = true;
                    return {};
                  })
                  .status());
    const config::Config before = *store_->Get();
    base::Json sent = current();
    c.edit(sent);
    config::Settings want;
    ASSERT_OK(config::FromJson(sent, "", want));
    c.want(want);
    apply_error_ = c.warning;
    applied_.clear();
    const size_t lines = logLines().size();

    auto resp = put(sent);
    EXPECT_EQ(resp.status, 200) << c.name;
    if (c.warning.empty()) {
      EXPECT_EQ(resp.body, "{\"ok\":true}\n") << c.name;
      EXPECT_EQ(logLines().back(), "settings updated") << c.name;
    } else {
      EXPECT_EQ(json(resp), (base::Json{{"ok", true}, {"warning", c.warning}})) << c.name;
      EXPECT_EQ(logLines().back(), "applying settings: " + c.warning) << c.name;
    }
    EXPECT_EQ(logLines().size(), lines + 1) << c.name;
    const config::Config after = *store_->Get();
    EXPECT_EQ(after.settings, want) << c.name;
    EXPECT_EQ(after.rev, before.rev + 1) << c.name;
    EXPECT_TRUE(after.devices == before.devices) << c.name << ": devices changed";
    ASSERT_EQ(applied_.size(), 1u) << c.name;
    EXPECT_EQ(applied_[0].old_settings, before.settings) << c.name;
    EXPECT_EQ(applied_[0].new_settings, want) << c.name;
  }
}

TEST_F(SettingsTest, RefusedSettingsChangeNothing) {
  struct Case {
    const char* name;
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
      {"port missing", "", [](base::Json& s) { s.erase("httpPort"); }, kPortsMsg},
      {"ports checked first", "",
       [](base::Json& s) {
         s["httpPort"] = 1;
         s["theme"] = "pink";
         s["pcName"] = std::string(50, 'x');
       },
       kPortsMsg},
      {"name of forty-one", "", [](base::Json& s) { s["pcName"] = std::string(41, 'x'); },
       "PC name is too long"},
      {"name before theme", "",
       [](base::Json& s) {
         s["pcName"] = std::string(41, 'x');
         s["theme"] = "pink";
       },
       "PC name is too long"},
      {"unknown theme", "", [](base::Json& s) { s["theme"] = "pink"; }, "unknown theme"},
      {"theme in other case", "", [](base::Json& s) { s["theme"] = "Midnight"; }, "unknown theme"},
      {"theme missing", "", [](base::Json& s) { s.erase("theme"); }, "unknown theme"},
      {"not a launchbox folder", "", [&](base::Json& s) { s["launchBoxRoot"] = dir_.path(); },
       kLaunchBoxMsg},
      {"missing folder", "", [&](base::Json& s) { s["launchBoxRoot"] = dir_.Path("nope"); },
       kLaunchBoxMsg},
  };
  for (const auto& c : cases) {
    const config::Config before = *store_->Get();
    std::string body = c.body;
    if (body.empty()) {
      base::Json s = current();
      c.edit(s);
      body = base::EncodeCompact(s);
    }
    auto resp = admin("PUT", "/api/admin/settings", body);
    EXPECT_EQ(resp.status, 400) << c.name;
    const std::string error = json(resp)["error"];
    if (c.error.empty()) {
      EXPECT_TRUE(error.starts_with("bad request body: ")) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_EQ(*store_->Get(), before) << c.name;
    EXPECT_TRUE(applied_.empty()) << c.name;
  }
}

TEST_F(SettingsTest, PausingRefusesPhones) {
  const std::vector<std::pair<std::string, std::string>> auth{
      {"Authorization", std::string("Bearer ") + kToken}};
  base::Json s = current();
  s["paused"] = true;
  ASSERT_EQ(put(s).status, 200);
  auto refused = call(phone_, "GET", "/api/rev", auth);
  EXPECT_EQ(refused.status, 423);
  EXPECT_EQ(json(refused)["error"], "EmberSlate is paused on the PC");
  s["paused"] = false;
  ASSERT_EQ(put(s).status, 200);
  EXPECT_NE(call(phone_, "GET", "/api/rev", auth).status, 423);
}

TEST_F(SettingsTest, UnwrittenSettingsAreReportedAndNotApplied) {
  useFileStore();
  const std::string tmp = dir_.Path("config.json") + ".tmp";
  ASSERT_OK(base::MakeDirs(tmp));
  const config::Config before = *file_store_->Get();
  base::Json s = current();
  s["theme"] = "ocean";
  auto resp = put(s);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(json(resp),
            (base::Json{{"error", base::PathError("open", tmp, EISDIR).message()}, {"ok", false}}));
  EXPECT_TRUE(applied_.empty());
  // The store keeps the change in memory and the next write carries it.
  EXPECT_EQ(file_store_->Get()->settings.theme, "ocean");
  EXPECT_EQ(fileConfig(), before);
}

// Settings saves racing pairing-style device changes on a real file: nothing is lost, the file
// holds what memory holds, and each save hands OnSettings the settings it really replaced.
TEST_F(SettingsTest, SavesRacingOtherChangesEndConsistent) {
  useFileStore();
  const config::Config start = *file_store_->Get();
  constexpr int kSaves = 10;
  std::vector<int> statuses(2 * kSaves + 2 * kSaves, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        base::Json s = config::ToJson(start.settings);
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
  EXPECT_EQ(live.rev, start.rev + 2 * kSaves);
  ASSERT_EQ(live.devices.size(), 2u);
  EXPECT_EQ(live.devices[0].name, "Phone 0-" + std::to_string(kSaves - 1));
  EXPECT_EQ(live.devices[1].name, "Phone 1-" + std::to_string(kSaves - 1));

  // The saves form one chain: each replaced exactly the settings the one before it stored.
  ASSERT_EQ(applied_.size(), static_cast<size_t>(2 * kSaves));
  std::multiset<std::string> olds, news;
  for (const auto& a : applied_) {
    olds.insert(a.old_settings.pc_name);
    news.insert(a.new_settings.pc_name);
  }
  news.insert(start.settings.pc_name);
  olds.insert(live.settings.pc_name);
  EXPECT_EQ(olds, news);
  EXPECT_EQ(std::set<std::string>(olds.begin(), olds.end()).size(), olds.size())
      << "two saves replaced the same settings";
}

TEST_F(SettingsTest, Logs) {
  auto empty = admin("GET", "/api/admin/logs");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{\"lines\":null}\n");

  for (int i = 0; i < 350; ++i) app_.logf("line " + std::to_string(i));
  const base::Json j = json(admin("GET", "/api/admin/logs"));
  ASSERT_EQ(j["lines"].size(), 300u);
  const std::string first = j["lines"][0];
  const std::string last = j["lines"][299];
  EXPECT_TRUE(first.ends_with(" line 50\n")) << first;
  EXPECT_TRUE(last.ends_with(" line 349\n")) << last;

  app_.log_tail = nullptr;
  EXPECT_EQ(admin("GET", "/api/admin/logs").body, "{\"lines\":null}\n");
}

TEST_F(SettingsTest, PermissionReport) {
  bool trusted = false;
  struct Case {
    const char* name;
    std::function<base::Json()> hook;
    std::string body;
  } cases[] = {
      {"no report", nullptr, "{\"os\":\"darwin\"}\n"},
      {"without the permission",
       [&] {
         return base::Json{
             {"appBundle", false}, {"accessibility", trusted}, {"accessibilityKnown", true}};
       },
       "{\"accessibility\":false,\"accessibilityKnown\":true,\"appBundle\":false,\"os\":\"darwin\"}"
       "\n"},
      {"an entry named os wins",
       [] {
         return base::Json{{"os", "macos"}};
       },
       "{\"os\":\"macos\"}\n"},
  };
  for (const auto& c : cases) {
    app_.permissions = c.hook;
    auto resp = admin("GET", "/api/admin/permissions");
    EXPECT_EQ(resp.status, 200) << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
  }
  // Granted while running: the next request sees it.
  app_.permissions = cases[1].hook;
  trusted = true;
  EXPECT_EQ(json(admin("GET", "/api/admin/permissions"))["accessibility"], true);
}

TEST_F(SettingsTest, OpenPermissionPane) {
  std::vector<std::string> asked;
  const auto opener = [&](const std::string& name) -> base::Result<void> {
    asked.push_back(name);
    static const std::set<std::string> panes{"accessibility", "localnetwork", "automation",
                                             "loginitems"};
    if (!panes.contains(name))
      return base::Fail(base::Errorf("unknown settings pane {}", base::Quote(name)));
    return {};
  };
  struct Case {
    const char* name;
    bool hook;
    std::string body;
    int status;
    std::string answer;
    std::string asked;  // the pane name the hook got
  } cases[] = {
      {"accessibility", true, "{\"which\":\"accessibility\"}", 200, "{\"ok\":true}\n",
       "accessibility"},
      {"key in any case", true, "{\"Which\":\"loginitems\"}", 200, "{\"ok\":true}\n", "loginitems"},
      {"unknown pane", true, "{\"which\":\"camera\"}", 400,
       "{\"error\":\"unknown settings pane \\\"camera\\\"\",\"ok\":false}\n", "camera"},
      {"empty body", true, "", 400, "{\"error\":\"unknown settings pane \\\"\\\"\",\"ok\":false}\n",
       ""},
      {"wrong type", true, "{\"which\":7}", 400,
       "{\"error\":\"unknown settings pane \\\"\\\"\",\"ok\":false}\n", ""},
      {"no opener", false, "{\"which\":\"accessibility\"}", 400,
       "{\"error\":\"not needed on this computer\",\"ok\":false}\n", ""},
  };
  for (const auto& c : cases) {
    asked.clear();
    app_.open_permission =
        c.hook ? std::function<base::Result<void>(const std::string&)>(opener) : nullptr;
    auto resp = admin("POST", "/api/admin/permissions/open", c.body);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.body, c.answer) << c.name;
    if (c.hook) {
      EXPECT_EQ(asked, std::vector<std::string>{c.asked}) << c.name;
    } else {
      EXPECT_TRUE(asked.empty()) << c.name;
    }
  }
}

TEST_F(SettingsTest, OpenLink) {
  RecordingExtras extras;
  app_.log_dir = dir_.Path("Logs");
  struct Case {
    const char* name;
    bool extras;
    std::string body, fail;
    int status;
    std::string answer;
    std::string opened;  // "" when nothing may be opened
  } cases[] = {
      {"download", true, "{\"target\":\"download\"}", "", 200, "{\"ok\":true}\n",
       "https://emberslate.app/download"},
      {"help", true, "{\"Target\":\"help\"}", "", 200, "{\"ok\":true}\n",
       "https://emberslate.app/help"},
      {"logs", true, "{\"target\":\"logs\"}", "", 200, "{\"ok\":true}\n", dir_.Path("Logs")},
      {"data", true, "{\"target\":\"data\"}", "", 200, "{\"ok\":true}\n", dir_.path()},
      {"name in other case", true, "{\"target\":\"Logs\"}", "", 400,
       "{\"error\":\"unknown link\",\"ok\":false}\n", ""},
      {"any address", true, "{\"target\":\"https://evil.example\"}", "", 400,
       "{\"error\":\"unknown link\",\"ok\":false}\n", ""},
      {"empty body", true, "", "", 400, "{\"error\":\"unknown link\",\"ok\":false}\n", ""},
      {"no opener", false, "{\"target\":\"help\"}", "", 400,
       "{\"error\":\"unknown link\",\"ok\":false}\n", ""},
      {"open fails", true, "{\"target\":\"help\"}", "open: exit status 1", 500,
       "{\"error\":\"open: exit status 1\",\"ok\":false}\n", "https://emberslate.app/help"},
  };
  for (const auto& c : cases) {
    extras.opened.clear();
    extras.fail = c.fail;
    app_.extras = c.extras ? &extras : nullptr;
    auto resp = admin("POST", "/api/admin/open", c.body);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.body, c.answer) << c.name;
    if (c.opened.empty()) {
      EXPECT_TRUE(extras.opened.empty()) << c.name;
    } else {
      EXPECT_EQ(extras.opened, std::vector<std::string>{c.opened}) << c.name;
    }
  }
}

}  // namespace
}  // namespace emberslate::server
