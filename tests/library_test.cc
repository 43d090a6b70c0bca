// The library end to end: the built program, its user's home holding the launchers' folders of a
// made-up Mac (tests/fixtures/home), imports every source from the settings page, and a phone
// lists, searches and opens what was found, with pictures; a LaunchBox button starts the
// launcher's command-line plug-in or, when that fails, the game's emulator — stand-in scripts
// that record how they were started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/files.h"
#include "base/json.h"
#include "child_process.h"
#include "config/config.h"
#include "config/migrate.h"
#include "http_client.h"
#include "program_home.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::blackbox {
namespace {

using ::testing::HasSubstr;

constexpr const char* kLibraryPhoneToken = "phone-token-for-the-library-tests-0123456789";
constexpr const char* kSuperMarioWorld = "7d3c2a10-98e4-4b1f-a2c6-1e5f0b9d4c01";

class LibraryBlackBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy, so nothing the program or a launcher does can change the committed fixture.
    std::filesystem::copy(
        EMBERSLATE_SOURCE_DIR "/tests/fixtures/home", home_.path(),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    // Steam names its libraries by absolute path, in the made-up user's own home.
    const std::string folders =
        home_.Path("Library/Application Support/Steam/steamapps/libraryfolders.vdf");
    std::string vdf = base::ReadFile(folders).value_or("");
    for (size_t at; (at = vdf.find("/Users/alex")) != std::string::npos;) {
      vdf.replace(at, 11, home_.path());
    }
    ASSERT_OK(base::WriteFile(folders, vdf));
    data_ = home_.Path("data");
    config_ = ConfigOnFreePorts();
    config_.devices.push_back({.id = "a1b2c3d4e5f6",
                               .name = "Test phone",
                               .token_hash = config::HashToken(kLibraryPhoneToken)});
    config_.settings.launchbox_root = home_.Path("LaunchBox");
    config_.profiles[0].pages[0].buttons.push_back(
        {.id = "smw",
         .label = "Super Mario World",
         .action = {.type = "launchbox", .target = kSuperMarioWorld}});
    ASSERT_OK(base::MakeDirs(data_));
    ASSERT_OK(base::WriteFileAtomic(data_ + "/config.json", config::Encode(config_)));
  }

  // Starts the program with `extra` in its environment (again on new ports, should one be taken
  // meanwhile) and waits until it answers.
  void start(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = UserEnv(home_, home_.Path("journal"));
    env["EMBERSLATE_TEST_RECORD"] = home_.Path("record");
    env.merge(extra);
    program_ = StartListening<ChildProcess>(
        home_, config_, data_ + "/config.json", data_ + "/logs/emberslate.log", [&] {
          return std::make_unique<ChildProcess>(Binary(), std::vector<std::string>{"-data", data_},
                                                env, Input::kDevNull);
        });
    const bool up = Eventually([&] {
      return (admin("GET", "/api/ping").status == 200 && phone("GET", "/api/ping").status == 200) ||
             program_->Wait(std::chrono::milliseconds(0));
    });
    ASSERT_TRUE(up) << program_->Stderr();
  }

  Answer admin(const std::string& method, const std::string& path, const std::string& body = "") {
    return Do(
        {.method = method,
         .url = fmt::format("http://127.0.0.1:{}{}", config_.settings.admin_port, path),
         .headers = {"X-EmberSlate-Admin: " + config_.admin_key, "Content-Type: application/json"},
         .body = body});
  }
  Answer phone(const std::string& method, const std::string& path, const std::string& body = "") {
    return Do({.method = method,
               .url = fmt::format("https://127.0.0.1:{}{}", config_.settings.https_port, path),
               .headers = {std::string("Authorization: Bearer ") + kLibraryPhoneToken,
                           "Content-Type: application/json"},
               .body = body,
               .ca_file = data_ + "/tls/ca.crt"});
  }
  static base::Json json(const Answer& a) {
    auto j = base::Decode(a.body);
    EXPECT_TRUE(j) << a.status << " " << a.body << " " << a.error;
    return j ? *j : base::Json();
  }
  std::string journal() { return base::ReadFile(home_.Path("journal")).value_or(""); }
  std::string record() { return base::ReadFile(home_.Path("record")).value_or(""); }
  std::string log() { return base::ReadFile(data_ + "/logs/emberslate.log").value_or(""); }

  // The first library entry whose name is `name`.
  base::Json find(const std::string& name) {
    const base::Json items = json(phone("GET", "/api/library"))["items"];
    for (const auto& e : items) {
      if (e["name"] == name) return e;
    }
    ADD_FAILURE() << name << " is not in the library";
    return {};
  }

  testing::TempDir home_;
  std::string data_;
  config::Config config_;
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(LibraryBlackBoxTest, ImportBrowseAndRun) {
  start();
  const Answer imported =
      admin("POST", "/api/admin/import", R"({"sources":["startmenu","steam","epic","openemu"]})");
  ASSERT_EQ(imported.status, 200) << imported.body;
  const base::Json results = json(imported)["results"];
  for (const char* source : {"startmenu", "steam", "epic", "openemu"}) {
    EXPECT_GT(results[source].value("count", 0), 0) << source << ": " << results[source].dump();
  }
  EXPECT_EQ(json(imported)["counts"], json(phone("GET", "/api/library"))["counts"]);
  EXPECT_THAT(log(), HasSubstr("items from openemu"));

  // Searching, as the phone's library screen does.
  const base::Json found = json(phone("GET", "/api/library?kind=game&q=tetris"))["items"];
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0]["name"], "Tetris");
  EXPECT_EQ(json(phone("GET", "/api/library?kind=app&q=tetris"))["items"], nullptr);

  // One item with its action; an application opens as an application.
  const base::Json calculator = find("Calculator");
  const base::Json item =
      json(phone("GET", "/api/library/item?id=" + std::string(calculator["id"])));
  EXPECT_EQ(item["entry"], calculator);
  EXPECT_EQ(item["action"]["type"], "launch");
  EXPECT_EQ(phone("GET", "/api/library/item?id=lib:nothing").status, 404);

  // An OpenEmu game opens in OpenEmu with its ROM.
  const base::Json tetris = found[0];
  const Answer run =
      phone("POST", "/api/library/run", base::EncodeCompact(base::Json{{"id", tetris["id"]}}));
  EXPECT_EQ(run.status, 200) << run.body;
  EXPECT_THAT(journal(), HasSubstr("open -a " + home_.Path("Applications/OpenEmu.app")));
  EXPECT_THAT(journal(), HasSubstr("Tetris"));

  // Steam games from both of its libraries, with their pictures; they start through Steam.
  const base::Json sdk_hero = find("SDK Hero");
  const base::Json lantern = find("Lantern Keep");
  EXPECT_EQ(lantern["source"], "steam");
  EXPECT_EQ(find("Marigold Tactics")["source"], "epic");
  ASSERT_EQ(lantern.value("hasIcon", false), true) << lantern.dump();
  Answer picture = phone("GET", "/api/icon/" + std::string(lantern["id"]));
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.headers["content-type"], "image/jpeg");
  EXPECT_EQ(picture.body.substr(0, 3), "\xff\xd8\xff");
  const Answer steam_run =
      phone("POST", "/api/library/run", base::EncodeCompact(base::Json{{"id", sdk_hero["id"]}}));
  EXPECT_EQ(steam_run.status, 200) << steam_run.body;
  EXPECT_THAT(journal(), HasSubstr("open steam://rungameid/2001"));
}

TEST_F(LibraryBlackBoxTest, LaunchBoxButtonsStartThePlugInOrTheEmulator) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> want;  // lines the stand-ins recorded
  } cases[] = {
      {"the plug-in", {}, {"launch_by_id", kSuperMarioWorld}},
      {"the emulator after the plug-in failed",
       {{"EMBERSLATE_TEST_CLI_EXIT", "1"}},
       {"launch_by_id", kSuperMarioWorld, "-f",
        home_.Path("LaunchBox/Games/snes/Super Mario World (USA).sfc")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(base::WriteFile(home_.Path("record"), ""));
    start(c.env);
    EXPECT_EQ(json(admin("POST", "/api/admin/launchbox/detect"))["root"], home_.Path("LaunchBox"));
    // The folder loads in the background after start; until it has, a LaunchBox button fails
    // (in the background too: the answer comes first), so press it until a launch is logged.
    const auto count = [&](const std::string& text) {
      const std::string l = log();
      size_t n = 0;
      for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
      return n;
    };
    const std::string launch_line =
        "launched Super Mario World [Super Nintendo Entertainment System]";
    const size_t launches = count(launch_line);
    const bool launched = Eventually([&] {
      const size_t refused = count("LaunchBox is not configured");
      const Answer run = phone("POST", "/api/run", R"({"buttonId":"smw"})");
      EXPECT_EQ(run.status, 200) << run.body;
      Eventually([&] {
        return count(launch_line) > launches || count("LaunchBox is not configured") > refused;
      });
      return count(launch_line) == launches + 1;
    });
    ASSERT_TRUE(launched) << log();
    std::string want;
    for (const std::string& line : c.want) want += line + "\n";
    // The emulator is started detached, so it may write after the launch was logged.
    EXPECT_TRUE(Eventually([&] { return record() == want; })) << record() << "\n" << log();
    EXPECT_THAT(base::ReadFile(data_ + "/config.json").value_or(""),
                HasSubstr("\"lastGame\": \"la"));
    program_->Signal(SIGTERM);
    program_->Wait();
  }
}

}  // namespace
}  // namespace emberslate::blackbox
