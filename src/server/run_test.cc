#include "server/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "server/test_fixture.h"

namespace emberslate::server {
namespace {

using namespace std::chrono_literals;

// LaunchBox as the engine sees it: a launch fails with the error set for its game (none: the game
// starts), and a launch of the held game goes on until it is let go.
class FakeLaunchBox final : public actions::LaunchBoxRunner {
 public:
  base::Result<void> LaunchGame(const std::string& game_id) override {
    base::MutexLock lock(&mu_);
    ++launches_;
    cv_.SignalAll();
    while (game_id == held_) cv_.Wait();
    if (auto it = errors_.find(game_id); it != errors_.end()) return base::Fail(it->second);
    return {};
  }

  // Launches of `game_id` fail with `error` from now on (empty: they start).
  void FailWith(const std::string& game_id, std::string error) {
    base::MutexLock lock(&mu_);
    if (error.empty()) {
      errors_.erase(game_id);
    } else {
      errors_[game_id] = std::move(error);
    }
  }
  // A launch of `game_id` goes on until LetGo.
  void Hold(std::string game_id) {
    base::MutexLock lock(&mu_);
    held_ = std::move(game_id);
  }
  void LetGo() {
    base::MutexLock lock(&mu_);
    held_.clear();
    cv_.SignalAll();
  }
  // Waits (up to 10 s) until `n` launches have begun.
  bool WaitForLaunches(int n) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    base::MutexLock lock(&mu_);
    while (launches_ < n) {
      if (!cv_.WaitUntil(give_up)) return launches_ >= n;
    }
    return true;
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_{&mu_};
  std::map<std::string, std::string> errors_ GUARDED_BY(mu_);
  std::string held_ GUARDED_BY(mu_);
  int launches_ GUARDED_BY(mu_) = 0;
};

class RunTest : public ServiceTest {
 protected:
  void addButtons(std::vector<config::Button> buttons) {
    change([&](config::Config& c) {
      auto& list = c.profiles[0].pages[0].buttons;
      list.insert(list.end(), buttons.begin(), buttons.end());
    });
  }

  http::Response run(const std::string& body, const std::string& path = "/api/run") {
    return call(phone_, "POST", path, phone_auth_, kPhone, body);
  }
};

TEST_F(RunTest, Buttons) {
  addButtons({
      {.id = "pg", .label = "Games", .action = {.type = "page", .target = "no-such-page"}},
      {.id = "copy", .label = "", .action = {.type = "keys", .target = "cmd+c"}},
      {.id = "sleep", .label = "Sleep", .action = {.type = "system", .target = "sleep"}},
      {.id = "cmd",
       .label = "Deploy",
       .action = {.type = "command", .target = "make", .confirm = true}},
      {.id = "bad", .label = "Broken", .action = {.type = "media", .target = "Play"}},
      {.id = "fail", .label = "Report", .action = {.type = "open", .target = "/nope/report.pdf"}},
  });
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
    std::string log;  // the run line, when one is written
  } cases[] = {
      {"page", R"({"buttonId":"pg"})", 200, R"({"ok":true,"pageId":"no-such-page"})", ""},
      {"label from the description", R"({"buttonId":"copy"})", 200,
       R"({"ok":true,"message":"Press cmd+c"})", "run button \"Press cmd+c\" by Ann's phone: 200"},
      {"sleep asks first", R"({"buttonId":"sleep"})", 409,
       R"({"ok":false,"message":"Put the Mac to sleep?","needsConfirm":true})",
       "run button \"Sleep\" by Ann's phone: 409"},
      {"sleep confirmed", R"({"buttonId":"sleep","confirm":true})", 200,
       R"({"ok":true,"message":"Sleep"})", "run button \"Sleep\" by Ann's phone: 200"},
      {"confirm flag asks with the label", R"({"buttonId":"cmd"})", 409,
       "{\"ok\":false,\"message\":\"Run \u201cDeploy\u201d?\",\"needsConfirm\":true}",
       "run button \"Deploy\" by Ann's phone: 409"},
      {"invalid action", R"({"buttonId":"bad"})", 400,
       R"({"ok":false,"error":"unknown media key \"Play\""})",
       "run button \"Broken\" by Ann's phone: 400"},
      {"unknown button", R"({"buttonId":"zzz"})", 404,
       "{\"error\":\"button not found \u2014 pull down to refresh\",\"ok\":false}", ""},
      {"bad body", R"({"buttonId":5})", 400, "", ""},
  };
  for (const auto& c : cases) {
    const size_t lines_before = logLines().size();
    auto resp = run(c.body);
    EXPECT_EQ(resp.status, c.status) << c.name;
    if (!c.answer.empty()) {
      EXPECT_EQ(resp.body, c.answer + "\n") << c.name;
    }
    const auto lines = logLines();
    if (!c.log.empty()) {
      ASSERT_GT(lines.size(), lines_before) << c.name;
      EXPECT_EQ(lines.back(), c.log) << c.name;
    }
  }
  // Only the confirmed sleep and the key press reached the Mac.
  EXPECT_EQ(platform_.Calls(), (std::vector<std::string>{"combo 91+67", "system sleep"}));
}

TEST_F(RunTest, FailedRunAnswers422AndLogs) {
  addButtons({{.id = "fail", .label = "Report", .action = {.type = "open", .target = "/x.pdf"}}});
  platform_.FailWith("/x.pdf not found");
  auto resp = run(R"({"buttonId":"fail"})");
  EXPECT_EQ(resp.status, 422);
  EXPECT_EQ(resp.body, "{\"ok\":false,\"error\":\"/x.pdf not found\"}\n");
  const auto lines = logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Report failed: /x.pdf not found");
  EXPECT_EQ(lines.back(), "run button \"Report\" by Ann's phone: 422");
}

// The label, the device's name and the platform's error are outside text: each run writes exactly
// its two lines, however they are spelled.
TEST_F(RunTest, OutsideTextCannotForgeLogLines) {
  struct Case {
    std::string label, device, error;
    std::string failed_line, run_line;
  } cases[] = {
      {"Rep\nort", "Ann\nrun button \"x\" by Bob: 200", "/x.pdf\nnot found",
       R"(Rep\nort failed: /x.pdf\nnot found)",
       R"(run button "Rep\nort" by Ann\nrun button "x" by Bob: 200: 422)"},
      {"Rep\xe2\x80\xa8ort", "Ann\r", "\x1b[2Kgone", R"(Rep\u2028ort failed: \x1b[2Kgone)",
       R"(run button "Rep\u2028ort" by Ann\r: 422)"},
  };
  for (const auto& k : cases) {
    change([&](config::Config& c) {
      c.devices[0].name = k.device;
      c.profiles[0].pages[0].buttons = {
          {.id = "fail", .label = k.label, .action = {.type = "open", .target = "/x.pdf"}}};
    });
    platform_.FailWith(k.error);
    std::string before;
    for (const auto& l : log_.Tail(logx::kRingLines)) before += l;
    EXPECT_EQ(run(R"({"buttonId":"fail"})").status, 422) << k.run_line;
    std::string after;
    for (const auto& l : log_.Tail(logx::kRingLines)) after += l;
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'),
              std::count(before.begin(), before.end(), '\n') + 2)
        << k.run_line;
    const auto lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], k.failed_line);
    EXPECT_EQ(lines.back(), k.run_line);
  }
}

TEST_F(RunTest, MacrosRunInTheBackground) {
  addButtons({{.id = "m",
               .label = "Setup",
               .action = {.type = "macro",
                          .steps = {{.type = "keys", .target = "cmd+c"},
                                    {.type = "text", .target = "hi"}}}}});
  platform_.FailWith("no keyboard");
  auto resp = run(R"({"buttonId":"m"})");
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, R"({"ok":true,"message":"Setup","async":true})"
                       "\n");
  // The failure reaches only the log, once the run is over; the service waits for its runs to end
  // when it goes.
  ASSERT_TRUE(platform_.WaitForCalls(1));
  service_.reset();
  const auto lines = logLines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "Setup failed: step 1 (Press cmd+c): no keyboard"),
      lines.end());
}

// An in-request run goes on only while its request's context lives: once a stop's grace has run
// out, nothing more starts on the Mac. Background runs belong to the service, not the request.
TEST_F(RunTest, InRequestRunsFollowTheRequestsContext) {
  addButtons({{.id = "copy", .label = "Copy", .action = {.type = "keys", .target = "cmd+c"}},
              {.id = "m",
               .label = "Setup",
               .action = {.type = "macro",
                          .steps = {{.type = "keys", .target = "cmd+c"},
                                    {.type = "text", .target = "hi"}}}}});
  const auto ended = base::Context::WithCancel(base::Context::Background());
  ended->Cancel();
  const auto live = base::Context::WithCancel(base::Context::Background());
  const auto run = [&](const std::string& button, const base::ContextPtr& ctx) {
    return call(phone_, "POST", "/api/run", phone_auth_, kPhone,
                R"({"buttonId":")" + button + R"("})", ctx);
  };

  auto cut = run("copy", ended);
  EXPECT_EQ(cut.status, 422);
  EXPECT_EQ(cut.body, "{\"ok\":false,\"error\":\"context canceled\"}\n");
  EXPECT_TRUE(platform_.Calls().empty());
  const auto lines = logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Copy failed: context canceled");
  EXPECT_EQ(lines.back(), "run button \"Copy\" by Ann's phone: 422");

  EXPECT_EQ(run("copy", live).body, R"({"ok":true,"message":"Copy"})"
                                    "\n");
  EXPECT_EQ(platform_.Calls(), std::vector<std::string>{"combo 91+67"});

  EXPECT_EQ(run("m", ended).body, R"({"ok":true,"message":"Setup","async":true})"
                                  "\n");
  ASSERT_TRUE(platform_.WaitForCalls(3));
  EXPECT_EQ(platform_.Calls(), (std::vector<std::string>{"combo 91+67", "combo 91+67", "type hi"}));
}

TEST_F(RunTest, LibraryItems) {
  ASSERT_OK(lib_->Replace(
      "steam", {importer::Item{.id = "st0000000000000001",
                               .name = "Dota 2",
                               .kind = "game",
                               .source = "steam",
                               .action = {.type = "url", .target = "steam://rungameid/570"}}}));
  ASSERT_OK(lib_->Replace(
      "startmenu",
      {importer::Item{.id = "sm0000000000000001",
                      .name = "Notes",
                      .kind = "app",
                      .source = "startmenu",
                      .action = {.type = "launch", .target = "/Applications/Notes.app"}}}));
  auto bare = run(R"({"id":"sm0000000000000001"})", "/api/library/run");
  EXPECT_EQ(bare.body, R"({"ok":true,"message":"Opening Notes"})"
                       "\n");
  EXPECT_TRUE(store_->Get()->last_game.empty());  // an app never becomes the last game

  auto prefixed = run(R"({"id":"lib:st0000000000000001"})", "/api/library/run");
  EXPECT_EQ(prefixed.body, R"({"ok":true,"message":"Opening Dota 2"})"
                           "\n");
  EXPECT_EQ(store_->Get()->last_game, "st0000000000000001");
  EXPECT_EQ(platform_.Calls(), (std::vector<std::string>{"launch /Applications/Notes.app||",
                                                         "url steam://rungameid/570"}));

  auto missing = run(R"({"id":"lib:"})", "/api/library/run");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body,
            "{\"error\":\"not in the library \u2014 re-import on the PC\",\"ok\":false}\n");
}

// The power questions call the computer what its owner calls it.
TEST_F(RunTest, PowerQuestionsNameTheComputer) {
  struct Case {
    config::Habits habits;
    std::string question;
  } cases[] = {
      {config::Habits::kMac, "Put the Mac to sleep?"},
      {config::Habits::kLinuxDesktop, "Put the computer to sleep?"},
  };
  addButtons({{.id = "sleep", .label = "Sleep", .action = {.type = "system", .target = "sleep"}}});
  for (const Case& c : cases) {
    Service::Deps d = deps();
    d.habits = c.habits;
    start(std::move(d));
    auto resp = run(R"({"buttonId":"sleep"})");
    EXPECT_EQ(resp.status, 409) << c.question;
    EXPECT_EQ(json(resp)["message"], c.question);
  }
  EXPECT_TRUE(platform_.Calls().empty());
}

constexpr const char* kHalo = "lb0000000000000001";
constexpr const char* kDoom = "lb0000000000000002";

// LaunchBox games, launched from the library or by a voice command.
class LaunchBoxRunTest : public RunTest {
 protected:
  struct Way {
    const char* name;
    std::string path;
    std::string halo_body;  // what launches Halo this way
  };
  const std::vector<Way> ways_ = {
      {"library run", "/api/library/run", std::string(R"({"id":")") + kHalo + R"("})"},
      {"voice command", "/api/command", R"({"text":"open halo"})"},
  };

  std::shared_ptr<FakeLaunchBox> launchbox_ = std::make_shared<FakeLaunchBox>();

  void SetUp() override {
    RunTest::SetUp();
    engine_.SetLaunchBox(launchbox_);
    const auto game = [](const char* id, const char* name, const char* game_id) {
      return importer::Item{.id = id,
                            .name = name,
                            .kind = "game",
                            .source = "launchbox",
                            .platform = "Xbox",
                            .action = {.type = "launchbox", .target = game_id}};
    };
    ASSERT_OK(lib_->Replace("launchbox",
                            {game(kHalo, "Halo", "halo-id"), game(kDoom, "Doom", "doom-id")}));
  }
};

// A launch that ends within the start grace answers as a run before the answer does: its error
// when it failed, and no "async" when it started; only a started game becomes the last game.
TEST_F(LaunchBoxRunTest, ALaunchThatEndsAtOnceAnswersHowItEnded) {
  for (const Way& w : ways_) {
    change([](config::Config& c) { c.last_game.clear(); });
    launchbox_->FailWith("halo-id", "LaunchBox is not running");
    auto failed = run(w.halo_body, w.path);
    EXPECT_EQ(failed.status, 422) << w.name;
    const auto f = json(failed);
    EXPECT_EQ(f["ok"], false) << w.name;
    EXPECT_EQ(f["error"], "LaunchBox is not running") << w.name;
    EXPECT_FALSE(f.contains("async")) << w.name;
    EXPECT_EQ(store().Get()->last_game, "") << w.name;
    const auto lines = logLines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Opening Halo failed: LaunchBox is not running"),
        lines.end())
        << w.name;

    launchbox_->FailWith("halo-id", "");
    auto started = run(w.halo_body, w.path);
    EXPECT_EQ(started.status, 200) << w.name;
    const auto s = json(started);
    EXPECT_EQ(s["ok"], true) << w.name;
    EXPECT_EQ(s["message"], "Opening Halo") << w.name;
    EXPECT_FALSE(s.contains("async")) << w.name;
    EXPECT_EQ(store().Get()->last_game, kHalo) << w.name;
  }
}

// A launch still under way when the grace ends is answered as started; it becomes the last game
// once it has started.
TEST_F(LaunchBoxRunTest, ALaunchStillGoingAfterTheGraceAnswersAsync) {
  launchbox_->Hold("halo-id");
  http::Response resp;
  std::thread request([&] { resp = run(ways_[0].halo_body, ways_[0].path); });
  EXPECT_TRUE(launchbox_->WaitForLaunches(1));
  EXPECT_TRUE(clock_.AwaitIdleWaiter());
  clock_.Advance(3s);
  request.join();
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, R"({"ok":true,"message":"Opening Halo","async":true})"
                       "\n");
  EXPECT_EQ(store().Get()->last_game, "");  // still starting

  launchbox_->LetGo();
  service_.reset();  // waits for the launch to end
  EXPECT_EQ(store().Get()->last_game, kHalo);
}

// Launching the last game again changes nothing, so nothing is written.
TEST_F(LaunchBoxRunTest, LaunchingTheLastGameAgainWritesNothing) {
  useFileStore();
  ASSERT_EQ(run(ways_[0].halo_body, ways_[0].path).status, 200);
  ASSERT_EQ(fileConfig().last_game, kHalo);
  const int64_t rev = store().Get()->rev;
  // Any write of the configuration from now on replaces this.
  ASSERT_OK(base::WriteFile(dir_.Path("config.json"), "untouched"));
  for (const Way& w : ways_) EXPECT_EQ(run(w.halo_body, w.path).status, 200) << w.name;
  EXPECT_EQ(base::ReadFile(dir_.Path("config.json")).value_or(""), "untouched");
  EXPECT_EQ(store().Get()->rev, rev);

  // Another game is recorded as ever.
  EXPECT_EQ(run(std::string(R"({"id":")") + kDoom + R"("})", "/api/library/run").status, 200);
  EXPECT_EQ(fileConfig().last_game, kDoom);
}

}  // namespace
}  // namespace emberslate::server
