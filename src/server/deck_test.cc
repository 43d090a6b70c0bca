/*
 * Drives the deck endpoints through the shared service fixture, as a phone with its token and as
 * the settings page with the admin key, and checks the answers, the stored configuration and the
 * log. SetUp gives the library two Steam items and the first page a command button, which the
 * permission cases then edit. Most tests read the store before a request and compare it after: a
 * refused save must leave the deck and revision as they were, and an accepted one raises the
 * revision by one. Later tests reach the store's write failures, concurrent saves, and a state
 * request answered while the library's file write is stuck.
 */
#include "server/deck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/files.h"
#include "server/test_fixture.h"

namespace emberslate::server {
namespace {

class DeckTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Two library items; the launch item's target is what a phone without the script permission
    // may later put on a button, in any letter case.
    ASSERT_OK(lib_->Replace(
        "steam",
        {importer::Item{.id = "st0000000000000001",
                        .name = "Dota 2",
                        .kind = "game",
                        .source = "steam",
                        .action = {.type = "url", .target = "steam://rungameid/570"}},
         importer::Item{.id = "st0000000000000002",
                        .name = "Tool",
                        .kind = "app",
                        .source = "steam",
                        .action = {.type = "launch", .target = "/Applications/Tool.app"}}}));
    // A deck with a command button the Mac's owner set up.
    change([](config::Config& c) {
      // Only the Mac may set up a command button, so phone edits to it exercise the script check;
      // it is appended, so it is the page's last button.
      c.profiles[0].pages[0].buttons.push_back(config::Button{
          .id = "cmd1", .label = "Backup", .action = {.type = "command", .target = "backup.sh"}});
    });
  }

  // Both flags are written through change, so each test sets the permissions it relies on instead
  // of trusting the fixture's defaults.
  void settings(bool edit, bool scripts) {
    change([&](config::Config& c) {
      c.settings.allow_phone_edit = edit;
      c.settings.allow_phone_scripts = scripts;
    });
  }

  // The body a layout save takes: baseRev is the revision the edit starts from, so a body built
  // from the current snapshot saves once and is stale afterwards.
  base::Json layoutBody(const config::Config& c) {
    base::Json profiles = base::ToJson(c.profiles);
    return base::Json{
        {"baseRev", c.rev}, {"activeProfile", c.active_profile}, {"profiles", profiles}};
  }

  // Phone saves carry the phone's token and address; admin saves go to the admin handler from the
  // loopback address, with the key read from the store at call time.
  http::Response put(const base::Json& body, bool admin = false) {
    if (admin) {
      return call(admin_, "PUT", "/api/layout",
                  {{"Host", "127.0.0.1:8766"}, {"X-EmberSlate-Admin", store_->Get()->admin_key}},
                  "127.0.0.1:4000", base::EncodeCompact(body));
    }
    return call(phone_, "PUT", "/api/layout", phone_auth_, kPhone, base::EncodeCompact(body));
  }

  // The deck and its revision; a phone's request also records when it was last seen.
  static bool sameDeck(const config::Config& a, const config::Config& b) {
    return a.profiles == b.profiles && a.rev == b.rev && a.active_profile == b.active_profile;
  }
};

TEST_F(DeckTest, StateForPhoneAndAdmin) {
  auto phone = json(call(phone_, "GET", "/api/state", phone_auth_));
  std::vector<std::string> keys;
  for (const auto& [k, v] : phone.items()) keys.push_back(k);
  // Pins the order of the answer's keys, not just which keys are present.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "ok", "role", "version", "pcName", "rev", "activeProfile", "profiles",
                      "theme", "themes", "mediaStrip", "canEdit", "canScripts", "deviceId",
                      "deviceName", "libraryCounts", "httpsPort", "launchBoxReady", "os"}));
  EXPECT_EQ(phone["role"], "phone");
  EXPECT_EQ(phone["pcName"], "Studio");
  // The fixture's phone may edit but not set up scripts; the admin's answer below reports
  // canScripts true under the same settings.
  EXPECT_EQ(phone["canEdit"], true);
  EXPECT_EQ(phone["canScripts"], false);
  EXPECT_EQ(phone["deviceId"], "dev1");
  EXPECT_EQ(phone["deviceName"], "Ann's phone");
  EXPECT_EQ(phone["libraryCounts"], (base::Json{{"steam", 2}}));
  EXPECT_EQ(phone["themes"],
            (base::Json::array({"midnight", "oled", "arcade", "ocean", "sunset", "light"})));
  EXPECT_EQ(phone["os"], "darwin");
  // 13 is the fixture page's own buttons plus the command button SetUp appended.
  EXPECT_EQ(phone["profiles"][0]["pages"][0]["buttons"].size(), 13u);

  auto admin =
      json(callAdmin("GET", "/api/state", {{"X-EmberSlate-Admin", store_->Get()->admin_key}}));
  EXPECT_EQ(admin["role"], "admin");
  EXPECT_EQ(admin["canScripts"], true);
  EXPECT_FALSE(admin.contains("deviceId"));
  EXPECT_FALSE(admin.contains("lastGame"));
}

// The profiles are encoded once per configuration and joined into each answer: the answer is still
// exactly one compact encoding of the whole object, and it follows every change of the deck,
// whether or not the change raised the revision.
TEST_F(DeckTest, StateIsOneEncodingThatFollowsTheDeck) {
  change([](config::Config& c) {
    // The label mixes characters the encoder escapes (&, <, > and U+2028, checked below) with é,
    // which stays raw, so the cached profile encoding has to match a fresh compact encoding byte
    // for byte.
    c.profiles[0].pages[0].buttons[0].label = "Tom & Jerry <b>\u2028\u00e9";
    c.last_game = "Dota 2";
  });
  const auto state = [&] { return call(phone_, "GET", "/api/state", phone_auth_).body; };
  const std::string first = state();
  // Decoding the answer and encoding it again must give the same bytes plus the trailing newline;
  // the joined-in profiles may not differ in spacing or escaping from the rest of the object.
  ASSERT_EQ(first,
            base::EncodeCompact(json(call(phone_, "GET", "/api/state", phone_auth_))) + "\n");
  EXPECT_NE(first.find("Tom \\u0026 Jerry \\u003cb\\u003e\\u2028\u00e9"), std::string::npos);
  // The second request is served from the cached profiles and must be identical.
  EXPECT_EQ(state(), first);

  base::Json body = layoutBody(*store_->Get());
  body["profiles"][0]["pages"][0]["buttons"][0]["label"] = "Saved";
  // A save stores a new snapshot, so the next state has to come from a new encoding, not the
  // cached one.
  ASSERT_EQ(put(body).status, 200);
  const base::Json saved = json(call(phone_, "GET", "/api/state", phone_auth_));
  EXPECT_EQ(saved["profiles"][0]["pages"][0]["buttons"][0]["label"], "Saved");
  EXPECT_EQ(saved["rev"], store_->Get()->rev);

  const int64_t rev = store_->Get()->rev;
  // This change keeps the revision, as the assertion below checks; the cache follows the snapshot,
  // not rev, so the rename must still show.
  change([](config::Config& c) { c.profiles[0].name = "Renamed in place"; });
  ASSERT_EQ(store_->Get()->rev, rev);
  EXPECT_EQ(json(call(phone_, "GET", "/api/state", phone_auth_))["profiles"][0]["name"],
            "Renamed in place");
}

TEST_F(DeckTest, RevShowsPauseToTheAdminWhilePhonesAreLockedOut) {
  change([](config::Config& c) { c.settings.paused = true; });
  auto admin = callAdmin("GET", "/api/rev", {{"X-EmberSlate-Admin", store_->Get()->admin_key}});
  EXPECT_EQ(admin.body,
            "{\"rev\":1,\"paused\":true}\n");  // rev moves only with layout and settings saves
  // 423 is what a phone gets while paused, whereas the admin's answer above still carries the
  // flag.
  EXPECT_EQ(call(phone_, "GET", "/api/rev", phone_auth_).status, 423);
}

TEST_F(DeckTest, PhoneEditingTurnedOff) {
  settings(false, false);
  const config::Config c = *store_->Get();
  EXPECT_EQ(json(call(phone_, "GET", "/api/state", phone_auth_))["canEdit"], false);
  // Built from the snapshot taken before the refusal, so its baseRev is still current for the
  // admin save below.
  auto refused = put(layoutBody(c));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(json(refused)["error"],
            "editing from phones is turned off in EmberSlate settings on the PC");
  EXPECT_TRUE(sameDeck(*store_->Get(), c));
  auto ok = put(layoutBody(c), /*admin=*/true);
  EXPECT_EQ(ok.status, 200);
  // The success body holds only ok and the new revision, one past the base.
  EXPECT_EQ(ok.body, "{\"ok\":true,\"rev\":" + std::to_string(c.rev + 1) + "}\n");
  // Saves from the settings page are logged under the name This PC.
  EXPECT_EQ(logLines().back(), "layout saved by This PC (rev " + std::to_string(c.rev + 1) + ")");
}

TEST_F(DeckTest, PhoneWithoutScriptPermission) {
  settings(true, false);
  struct Case {
    const char* name;
    std::function<void(config::Config&)> edit;
    int status;
    std::string error;
  } cases[] = {
      {"rename, recolour and move an existing command",
       [](config::Config& c) {
         auto& buttons = c.profiles[0].pages[0].buttons;
         buttons.back().label = "Nightly backup";
         buttons.back().color = "#ff0000";
         // Rotating the reversed range by one moves the last button, the command, to the front:
         // [a, …, cmd1] becomes [cmd1, a, …]. Relabelling, recolouring and moving an existing
         // command keeps its action, so the save is allowed.
         std::rotate(buttons.rbegin(), buttons.rbegin() + 1, buttons.rend());
       },
       200, ""},
      {"change the command",
       [](config::Config& c) { c.profiles[0].pages[0].buttons.back().action.target = "rm -rf ~"; },
       403,
       "\u201cBackup\u201d: commands, files and custom programs can only be set up on the PC (or "
       "allow it in EmberSlate settings)"},
      {"add an open button",
       [](config::Config& c) {
         // A new open action is refused like a command; the error names the button by its label in
         // curly quotes.
         c.profiles[0].pages[0].buttons.push_back(
             {.id = "new1", .label = "Secrets", .action = {.type = "open", .target = "~/secret"}});
       },
       403,
       "\u201cSecrets\u201d: commands, files and custom programs can only be set up on the PC (or "
       "allow it in EmberSlate settings)"},
      {"launch what the library knows, in another case",
       [](config::Config& c) {
         // The library's target in another letter case is accepted, so the match against library
         // items ignores case.
         c.profiles[0].pages[0].buttons.push_back(
             {.id = "new2",
              .label = "Tool",
              .action = {.type = "launch", .target = "/applications/TOOL.app"}});
       },
       200, ""},
      {"the same launch with arguments",
       [](config::Config& c) {
         // Adding arguments makes the launch differ from the library's, so the same target alone
         // is not enough.
         c.profiles[0].pages[0].buttons.push_back(
             {.id = "new3",
              .label = "Tool+",
              .action = {.type = "launch", .target = "/Applications/Tool.app", .args = "-x"}});
       },
       403,
       "\u201cTool+\u201d: commands, files and custom programs can only be set up on the PC (or "
       "allow it in EmberSlate settings)"},
      {"a macro with a command step",
       [](config::Config& c) {
         // One forbidden step refuses the whole macro.
         c.profiles[0].pages[0].buttons.push_back(
             {.id = "new4",
              .label = "Combo",
              .action = {.type = "macro",
                         .steps = {{.type = "keys", .target = "cmd+c"},
                                   {.type = "command", .target = "ls"}}}});
       },
       403,
       "\u201cCombo\u201d: commands, files and custom programs can only be set up on the PC (or "
       "allow it in EmberSlate settings)"},
      {"a macro of keys and waits",
       [](config::Config& c) {
         // Key presses and delays need no permission, so this macro saves.
         c.profiles[0].pages[0].buttons.push_back(
             {.id = "new5",
              .label = "Copy",
              .action = {.type = "macro",
                         .steps = {{.type = "keys", .target = "cmd+c"},
                                   {.type = "delay", .value = 100}}}});
       },
       200, ""},
  };
  for (const auto& c : cases) {
    // Each case starts from the store's current deck, so a case never carries another's edit.
    const config::Config before = *store_->Get();
    config::Config edited = before;
    c.edit(edited);
    auto resp = put(layoutBody(edited));
    EXPECT_EQ(resp.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(store_->Get()->profiles, edited.profiles) << c.name;
      // Back to the starting deck for the next case.
      change([&](config::Config& s) { s.profiles = before.profiles; });
    } else {
      EXPECT_EQ(json(resp)["error"], c.error) << c.name;
      // A refusal must leave profiles, revision and active profile untouched.
      EXPECT_TRUE(sameDeck(*store_->Get(), before)) << c.name;
    }
  }
}

TEST_F(DeckTest, SaveDetails) {
  config::Config c = *store_->Get();
  // Leading and trailing spaces are trimmed on save.
  c.profiles[0].pages[0].buttons[0].label = "  Play  ";
  base::Json body = layoutBody(c);
  // An active profile naming no profile falls back to the first profile's id.
  body["activeProfile"] = "nowhere";
  ASSERT_EQ(put(body, true).status, 200);
  const config::Config saved = *store_->Get();
  EXPECT_EQ(saved.profiles[0].pages[0].buttons[0].label, "Play");
  EXPECT_EQ(saved.active_profile, saved.profiles[0].id);
  EXPECT_EQ(saved.rev, c.rev + 1);

  // A second save on the same revision loses.
  auto stale = put(body, true);
  // body still carries the old baseRev, now one behind the store, so it conflicts; the whole
  // configuration stays as first saved.
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(json(stale)["error"],
            "the layout changed on another device \u2014 reloaded, please redo your edit");
  EXPECT_EQ(*store_->Get(), saved);
}

TEST_F(DeckTest, BadRequests) {
  const config::Config c = *store_->Get();
  base::Json no_profiles = layoutBody(c);
  // An empty profile list and 9 columns parse as JSON; they fail the checks after parsing, so
  // their errors carry no body prefix.
  no_profiles["profiles"] = base::Json::array();
  base::Json bad_columns = layoutBody(c);
  bad_columns["profiles"][0]["pages"][0]["columns"] = 9;
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error_prefix;
  } cases[] = {
      {"not JSON", "{", 400, "bad request body: "},
      {"wrong type", R"({"baseRev":"1"})", 400,
       "bad request body: json: baseRev must be an integer"},
      {"no profiles", base::EncodeCompact(no_profiles), 400, "at least one profile is required"},
      {"columns", base::EncodeCompact(bad_columns), 400, "page \"Home\": columns must be 2-8"},
  };
  for (const auto& k : cases) {
    // Sent through call with a raw body, so a body that is not even JSON can be tried.
    auto resp = call(phone_, "PUT", "/api/layout", phone_auth_, kPhone, k.body);
    EXPECT_EQ(resp.status, k.status) << k.name;
    EXPECT_TRUE(json(resp)["error"].get<std::string>().starts_with(k.error_prefix))
        << k.name << ": " << resp.body;
  }
  // Built by hand to set body_too_large, which call cannot, and handed straight to the phone
  // handler with a Host and bearer token like a phone's.
  http::Request big{
      .method = "PUT", .path = "/api/layout", .body_too_large = true, .remote_addr = kPhone};
  big.headers.Add("Host", "192.168.1.10:8765");
  big.headers.Add("Authorization", std::string("Bearer ") + kToken);
  http::Response resp;
  phone_(big, resp);
  EXPECT_EQ(resp.status, 400);
  EXPECT_EQ(resp.body,
            "{\"error\":\"bad request body: http: request body too large\",\"ok\":false}\n");
  EXPECT_TRUE(sameDeck(*store_->Get(), c));
}

TEST_F(DeckTest, FailedWriteIsReportedAfterTheChange) {
  // Each case spoils the data folder of its own store after the store has written its file.
  struct Case {
    const char* name;
    std::function<base::Result<void>(const std::string& folder)> spoil;
    std::string error;  // the answer's error; "{}" stands for the data folder
  } cases[] = {
      {"a file where the folder was",
       [](const std::string& folder) -> base::Result<void> {
         // Moving the folder away and writing a file at its name makes the store's directory
         // creation fail with "Not a directory".
         if (auto r = base::Rename(folder, folder + ".gone"); !r) return r;
         return base::WriteFile(folder, "a file in the way");
       },
       "mkdir {}: Not a directory"},
      {"a folder where the file goes",
       [](const std::string& folder) -> base::Result<void> {
         const std::string file = base::JoinPath(folder, "config.json");
         if (::unlink(file.c_str()) != 0) return base::Fail(base::PathError("unlink", file, errno));
         // config.json becomes a non-empty directory, so renaming the temporary file onto it
         // fails.
         return base::MakeDirs(base::JoinPath(file, "inside"));
       },
       "rename {}/config.json.tmp {}/config.json: Is a directory"},
  };
  std::vector<std::unique_ptr<config::Store>> stores;  // outlive the service that uses them
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string folder = dir_.Path("data-" + std::to_string(stores.size()));
    // A fresh store in its own folder for each case, so one case's damage never reaches the next.
    auto file_store = config::Store::Open(base::JoinPath(folder, "config.json"), clock_);
    ASSERT_OK(file_store);
    stores.push_back(std::move(*file_store));
    config::Store& store = *stores.back();
    ASSERT_OK(store
                  .Update([this](config::Config& c) -> base::Result<void> {
                    c.devices = store_->Get()->devices;
                    c.admin_key = store_->Get()->admin_key;
                    return {};
                  })
                  .StatusForTest());
    useStore(store);
    // Spoiled only now, after the file exists, so just the save below meets the broken folder.
    ASSERT_OK(k.spoil(folder));
    const config::Config before = *store.Get();
    auto resp = put(layoutBody(before), true);
    // The change is live before the write fails, so the answer is still 200, carrying the error
    // envelope, and the revision rises.
    EXPECT_EQ(resp.status, 200);
    // The common envelope of every failure, although the change itself is live.
    EXPECT_EQ(resp.body, "{\"error\":" +
                             base::EncodeCompact(
                                 base::Json(fmt::format(fmt::runtime(k.error), folder, folder))) +
                             ",\"ok\":false}\n");
    EXPECT_EQ(store.Get()->rev, before.rev + 1);
  }
}

// A device's name is outside text: written into a log line it must not start a line of its own.
TEST_F(DeckTest, DeviceNameCannotForgeLogLines) {
  struct Case {
    std::string name, logged;
  } cases[] = {
      {"Ann\nrun button \"x\" by Bob: 200", R"(Ann\nrun button "x" by Bob: 200)"},
      {"Ann\r\n2030-01-01 00:00:00 forged", R"(Ann\r\n2030-01-01 00:00:00 forged)"},
      {"Ann\xe2\x80\xa8next", R"(Ann\u2028next)"},
      {"Ann\x1b[2K", R"(Ann\x1b[2K)"},
  };
  for (const auto& k : cases) {
    // Each name carries a line break, a Unicode line separator or a terminal escape; the log must
    // show it escaped exactly as the logged column gives.
    change([&](config::Config& c) { c.devices[0].name = k.name; });
    const config::Config c = *store_->Get();
    std::string before;
    for (const auto& l : log_.Tail(logx::kRingLines)) before += l;
    ASSERT_EQ(put(layoutBody(c)).status, 200) << k.logged;
    std::string after;
    for (const auto& l : log_.Tail(logx::kRingLines)) after += l;
    // Exactly one more newline in the ring's text: the save wrote one line, and the name split it
    // no further.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'),
              std::count(before.begin(), before.end(), '\n') + 1)
        << k.logged;
    EXPECT_EQ(logLines().back(),
              "layout saved by " + k.logged + " (rev " + std::to_string(c.rev + 1) + ")");
  }
}

TEST_F(DeckTest, ConcurrentSavesOfOneRevision) {
  const base::Json body = layoutBody(*store_->Get());
  std::vector<int> statuses(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // All four send the same baseRev at once, and the store orders them.
    threads.emplace_back([&, i] { statuses[static_cast<size_t>(i)] = put(body, true).status; });
  }
  for (auto& t : threads) t.join();
  // Exactly one save wins; the other three find the revision moved and get 409.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 3);
}

// The state answers on the transport's I/O threads, which must never wait: not even for an import
// whose file write hangs. The write blocks on a FIFO where the library's temporary file goes, until
// the test reads it.
TEST_F(DeckTest, StateAnswersWhileAnImportIsWriting) {
  Service::Deps d = deps();
  // This importer answers at once with one Epic item, so any wait comes only from writing the
  // library file.
  d.sources = {{"epic", []() -> base::Result<std::vector<importer::Item>> {
                  return std::vector<importer::Item>{importer::Item{
                      .id = "ep0000000000000001",
                      .name = "Fortnite",
                      .kind = "game",
                      .source = "epic",
                      .action = {.type = "url", .target = "com.epicgames.launcher://Fortnite"}}};
                }}};
  start(std::move(d));
  const std::string tmp = lib_->Path() + ".tmp";
  // A FIFO at the library's temporary path: opening it for writing blocks until a reader opens it,
  // so the import stalls in the middle of its write.
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);

  http::Response imported;
  std::thread importer(
      [&] { imported = admin("POST", "/api/admin/import", R"({"sources":["epic"]})"); });
  auto state = std::async(std::launch::async, [&] {
    for (;;) {
      base::Json j = json(call(phone_, "GET", "/api/state", phone_auth_));
      // The library shows the new source in memory before its file is written, so this loop ends
      // while the import is still blocked.
      if (j["libraryCounts"].contains("epic")) return j;
      std::this_thread::yield();
    }
  });
  // Only a failure waits this long: a state request that works answers at once.
  const bool answered = state.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Reading the FIFO lets the import go on; a FIFO cannot be flushed to disk, so its write fails.
  auto written = base::ReadFile(tmp);
  importer.join();
  ASSERT_TRUE(answered) << "the state waited for the library's file write";
  // Both sources are counted, epic coming from the import still in progress.
  EXPECT_EQ(state.get()["libraryCounts"], (base::Json{{"epic", 1}, {"steam", 2}}));
  ASSERT_OK(written);
  EXPECT_NE(written->find("Fortnite"), std::string::npos) << *written;

  EXPECT_EQ(imported.status, 200);
  const base::Json result = json(imported);
  // The library's write fails at sync, yet the import answers 200 and keeps its item in memory, as
  // the counts show.
  EXPECT_EQ(result["results"]["epic"]["error"], base::PathError("sync", tmp, EINVAL).message());
  EXPECT_EQ(result["counts"], (base::Json{{"epic", 1}, {"steam", 2}}));
  // The FIFO is not removed by the failed write, so the test removes it.
  ASSERT_EQ(::unlink(tmp.c_str()), 0);
}

}  // namespace
}  // namespace emberslate::server
