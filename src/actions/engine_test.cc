/*
 * Tests Engine against a FakePlatform that records each platform call as a short string, so each
 * test compares the list of calls with what it expects. It covers every action type reaching the
 * platform, the confirmation rule and question, media press counts, direct volume and the key
 * fallback, macros stopping at a failing step or an ended context, the macro slot limit, replacing
 * the LaunchBox runner and the input lock. Concurrency tests hold a platform call at a Gate or
 * start threads together with a latch. They then read the fake's peak of input calls running at
 * once.
 */
#include "actions/engine.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "actions/test_macro.h"
#include "testing/fake_clock.h"
#include "testing/fake_platform.h"
#include "testing/status.h"

namespace emberslate::actions {
namespace {

using std::chrono::milliseconds;

using testing::FakePlatform;
using testing::FakePlatformWithVolume;
using testing::Gate;

// A LaunchBoxRunner that records its own name plus the game ID for each launch, so a test can tell
// which runner an action reached. Its mutex lets the swapping test launch through it from several
// threads.
class FakeRunner : public LaunchBoxRunner {
 public:
  explicit FakeRunner(std::string name) : name_(std::move(name)) {}
  base::Result<void> LaunchGame(const std::string& game_id) override {
    base::MutexLock lock(&mu_);
    launched_.push_back(name_ + " " + game_id);
    return {};
  }
  std::vector<std::string> launched() const {
    base::MutexLock lock(&mu_);
    return launched_;
  }

 private:
  const std::string name_;
  mutable base::Mutex mu_;
  std::vector<std::string> launched_;
};

base::ContextPtr background() { return base::Context::Background(); }

using Calls = std::vector<std::string>;

// The url target reaches the platform trimmed of surrounding spaces with its inner space kept,
// while open passes its target untouched. A command with no shell gets the default name cmd. Page
// and none make no platform call.
TEST(EngineTest, RunsEachTypeThroughThePlatform) {
  FakePlatform p;
  Engine engine(p);
  struct Case {
    Action action;
    Calls want;
  };
  const Case cases[] = {
      {{.type = "url", .target = "  https://example.com/a b  "}, {"url https://example.com/a b"}},
      {{.type = "open", .target = " ~/Documents"}, {"open  ~/Documents"}},
      {{.type = "launch", .target = "Safari", .args = "-x", .dir = "/tmp"},
       {"launch Safari|-x|/tmp"}},
      {{.type = "keys", .target = "Ctrl+Shift+Esc"}, {"combo 17+16+27"}},
      {{.type = "text", .target = "hello"}, {"type hello"}},
      {{.type = "system", .target = "lock"}, {"system lock"}},
      {{.type = "command", .target = "ls -l", .dir = "/tmp"}, {"command cmd|ls -l|/tmp|shown"}},
      {{.type = "command", .target = "say hi", .shell = "zsh", .hidden = true},
       {"command zsh|say hi||hidden"}},
      {{.type = "page", .target = "p2"}, {}},
      {{.type = "none"}, {}},
  };
  // All cases share one engine and platform, so each case compares only the calls added since the
  // previous one; seen holds how many came before.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.Describe());
    EXPECT_OK(engine.Execute(background(), {}, c.action));
    const Calls all = p.Calls();
    EXPECT_EQ(Calls(all.begin() + seen, all.end()), c.want);
    seen = all.size();
  }
}

// Validation failures and missing confirmation both return before any platform call, as the empty
// call list checks. A macro needs confirmation because one of its steps does.
TEST(EngineTest, RefusesBeforeRunningAnything) {
  FakePlatform p;
  Engine engine(p);
  EXPECT_ERROR(engine.Execute(background(), {}, {.type = "volume", .value = 101}),
               "volume must be 0-100");
  EXPECT_ERROR(engine.Execute(background(), {}, {.type = "delay", .value = 10}),
               "delay is only valid inside a macro");
  EXPECT_ERROR(engine.Execute(background(), {}, {.type = "keys", .target = "a+ctrl"}),
               "\"a\" must be the last key (only ctrl, shift, alt and win can be combined)");

  const Action sleep{.type = "system", .target = "sleep"};
  auto r = engine.Execute(background(), {}, sleep);
  EXPECT_ERROR(r, "confirmation required");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), kConfirmationRequired));
  EXPECT_ERROR(engine.Execute(background(), {}, macroOf({{.type = "none"}, sleep})),
               "confirmation required");
  EXPECT_ERROR(engine.Execute(background(), {}, {.type = "text", .target = "x", .confirm = true}),
               "confirmation required");
  EXPECT_EQ(p.Calls(), Calls{});

  // Confirmed once for the whole macro; the step's own flag does not ask again.
  ASSERT_OK(engine.Execute(background(), {.confirmed = true},
                           macroOf({{.type = "text", .target = "x", .confirm = true}, sleep})));
  EXPECT_EQ(p.Calls(), (Calls{"type x", "system sleep"}));
}

// The rule the run endpoints apply before starting anything, and the question they ask.
TEST(EngineTest, ConfirmationRuleAndQuestion) {
  // NeedsConfirmation, ConfirmationQuestion and Execute are checked together for each case. The
  // question is chosen by the system target alone, so a macro containing sleep, or a command with
  // its own flag, gets the generic question built from the label.
  struct Case {
    const char* name;
    Action action;
    bool confirmed;
    bool needs;
    std::string question;  // for the label "Deploy", on a Mac
  } cases[] = {
      {"sleep", {.type = "system", .target = "sleep"}, false, true, "Put the Mac to sleep?"},
      {"sleep confirmed",
       {.type = "system", .target = "sleep"},
       true,
       false,
       "Put the Mac to sleep?"},
      {"shutdown", {.type = "system", .target = "shutdown"}, false, true, "Shut down the Mac?"},
      {"restart", {.type = "system", .target = "restart"}, false, true, "Restart the Mac?"},
      {"signout", {.type = "system", .target = "signout"}, false, true, "Sign out?"},
      {"lock asks nothing",
       {.type = "system", .target = "lock"},
       false,
       false,
       "Run \u201cDeploy\u201d?"},
      {"own flag",
       {.type = "command", .target = "make", .confirm = true},
       false,
       true,
       "Run \u201cDeploy\u201d?"},
      {"macro with a sleep step",
       macroOf({{.type = "none"}, {.type = "system", .target = "sleep"}}), false, true,
       "Run \u201cDeploy\u201d?"},
      {"plain keys", {.type = "keys", .target = "cmd+c"}, false, false, "Run \u201cDeploy\u201d?"},
  };
  FakePlatform p;
  Engine engine(p);
  for (const Case& c : cases) {
    EXPECT_EQ(NeedsConfirmation(c.action, {.confirmed = c.confirmed}), c.needs) << c.name;
    EXPECT_EQ(ConfirmationQuestion(c.action, "Deploy", "Mac"), c.question) << c.name;
    // The engine refuses exactly what the rule says must wait.
    const auto r = engine.Execute(background(), {.confirmed = c.confirmed}, c.action);
    EXPECT_EQ(!r && base::Is(r.error(), kConfirmationRequired), c.needs) << c.name;
  }
}

// The power questions call the computer what its owner calls it; the rest say no name.
TEST(EngineTest, PowerQuestionsNameTheComputer) {
  // The sleep, restart and shutdown questions put the given name in place of {computer}. Signout
  // has no such placeholder, and lock has no question of its own, so it falls back to the label.
  struct Case {
    const char* target;
    std::string on_mac, on_linux;
  } cases[] = {
      {"sleep", "Put the Mac to sleep?", "Put the computer to sleep?"},
      {"restart", "Restart the Mac?", "Restart the computer?"},
      {"shutdown", "Shut down the Mac?", "Shut down the computer?"},
      {"signout", "Sign out?", "Sign out?"},
      {"lock", "Run \u201cLock\u201d?", "Run \u201cLock\u201d?"},
  };
  for (const Case& c : cases) {
    const Action a{.type = "system", .target = c.target};
    EXPECT_EQ(ConfirmationQuestion(a, "Lock", "Mac"), c.on_mac) << c.target;
    EXPECT_EQ(ConfirmationQuestion(a, "Lock", "computer"), c.on_linux) << c.target;
  }
}

// FailWhen makes the fake fail the call whose recorded string starts with the given text, and
// Execute returns that message with nothing added.
TEST(EngineTest, PlatformErrorsComeBackUnchanged) {
  FakePlatform p;
  p.FailWhen("open /nope/report.pdf", "/nope/report.pdf not found");
  Engine engine(p);
  EXPECT_ERROR(engine.Execute(background(), {}, {.type = "open", .target = "/nope/report.pdf"}),
               "/nope/report.pdf not found");
}

// Keys that press once ignore value. For the volume keys a value of 1 or less gives one press,
// otherwise value / 2 capped at 50: volup 3 gives 1, 10 gives 5, and 150 gives 75, capped to 50.
TEST(EngineTest, MediaPressCount) {
  struct Case {
    std::string target;
    int64_t value;
    std::string want;
  };
  const Case cases[] = {
      {"volup", 0, "tap 175 x1"},      {"volup", 1, "tap 175 x1"},
      {"volup", -7, "tap 175 x1"},     {"volup", 3, "tap 175 x1"},
      {"volup", 10, "tap 175 x5"},     {"volup", 150, "tap 175 x50"},
      {"voldown", 101, "tap 174 x50"}, {"voldown", 20, "tap 174 x10"},
      {"playpause", 40, "tap 179 x1"}, {"next", 0, "tap 176 x1"},
      {"prev", 9, "tap 177 x1"},       {"stop", 0, "tap 178 x1"},
      {"mute", 100, "tap 173 x1"},
  };
  for (const Case& c : cases) {
    FakePlatform p;
    Engine engine(p);
    SCOPED_TRACE(c.target + " " + std::to_string(c.value));
    ASSERT_OK(
        engine.Execute(background(), {}, {.type = "media", .target = c.target, .value = c.value}));
    EXPECT_EQ(p.Calls(), Calls{c.want});
  }
}

// Without direct volume the engine taps volume down 50 times, then volume up (percent + 1) / 2
// times, and makes no second call for 0. For example, 3 gives 2 ups and 99 gives 50. A failing tap
// ends the action with the platform's message.
TEST(EngineTest, VolumeFallbackPressesDownThenUp) {
  struct Case {
    int64_t value;
    Calls want;
  };
  const Case cases[] = {
      {0, {"tap 174 x50"}},
      {1, {"tap 174 x50", "tap 175 x1"}},
      {2, {"tap 174 x50", "tap 175 x1"}},
      {3, {"tap 174 x50", "tap 175 x2"}},
      {99, {"tap 174 x50", "tap 175 x50"}},
      {100, {"tap 174 x50", "tap 175 x50"}},
  };
  for (const Case& c : cases) {
    FakePlatform p;
    Engine engine(p);
    SCOPED_TRACE(c.value);
    ASSERT_OK(engine.Execute(background(), {}, {.type = "volume", .value = c.value}));
    EXPECT_EQ(p.Calls(), c.want);
  }

  FakePlatform failing;
  failing.FailWhen("tap ", "key posting is not allowed");
  Engine engine(failing);
  EXPECT_ERROR(engine.Execute(background(), {}, {.type = "volume", .value = 50}),
               "key posting is not allowed");
}

// FakePlatformWithVolume answers CanSetVolume with true until LoseVolumeControl, and a volume
// action with no value sets 0.
TEST(EngineTest, DirectVolumeIsUsedWhileThePlatformCanSetIt) {
  FakePlatformWithVolume p;
  Engine engine(p);
  ASSERT_OK(engine.Execute(background(), {}, {.type = "volume", .value = 40}));
  ASSERT_OK(engine.Execute(background(), {}, {.type = "volume"}));
  EXPECT_EQ(p.Calls(), (Calls{"set volume 40", "set volume 0"}));

  // The capability is asked at every action: without it the volume keys take over.
  p.LoseVolumeControl();
  // Value 4 gives (4 + 1) / 2 = 2 up presses after the 50 down presses.
  ASSERT_OK(engine.Execute(background(), {}, {.type = "volume", .value = 4}));
  EXPECT_EQ(p.Calls(), (Calls{"set volume 40", "set volume 0", "tap 174 x50", "tap 175 x2"}));
}

// A platform that never said it can set the volume refuses when asked anyway.
TEST(EngineTest, PlatformWithoutVolumeControlRefusesToSetIt) {
  // Calling SetVolume on a platform that does not override it reaches the Platform default, which
  // fails with kNoVolumeControl and records no call.
  FakePlatform p;
  EXPECT_FALSE(p.CanSetVolume());
  auto r = p.SetVolume(30);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), kNoVolumeControl));
  EXPECT_EQ(r.error().message(), "this computer cannot set the volume directly");
  EXPECT_EQ(p.Calls(), Calls{});
}

// The error names the 1-based step and its Describe text. On each of the three runs the two
// earlier steps have taken effect and the fourth never runs.
TEST(EngineTest, MacroStopsAtTheFailingStep) {
  FakePlatform p;
  p.FailWhen("open report.pdf", "report.pdf not found");
  Engine engine(p);
  const Action macro = macroOf({{.type = "text", .target = "a"},
                                {.type = "keys", .target = "cmd+c"},
                                {.type = "open", .target = "report.pdf"},
                                {.type = "text", .target = "never"}});
  // Repeated, so that a slot kept after a failure would make the third run refuse.
  for (int i = 0; i < 3; ++i) {
    auto r = engine.Execute(background(), {}, macro);
    EXPECT_ERROR(r, "step 3 (Open report.pdf): report.pdf not found");
  }
  EXPECT_EQ(p.Calls(), (Calls{"type a", "combo 91+67", "open report.pdf", "type a", "combo 91+67",
                              "open report.pdf", "type a", "combo 91+67", "open report.pdf"}));
}

// Delays run on the context's clock: here one that jumps to the end of every wait, so the test
// reads back how long each delay waited.
TEST(EngineTest, DeadlinePassingDuringADelayStopsTheMacro) {
  // The auto-advancing clock ends each wait at once. The 20 s timeout therefore falls 15 s into
  // the 30000 ms delay, after the first delay used 5 s. The deadline error comes back and the last
  // text step never runs.
  FakePlatform p;
  testing::FakeClock clock({}, testing::FakeClock::Mode::kAutoAdvance);
  Engine engine(p);
  auto ctx = base::Context::WithTimeout(base::Context::Background(clock), std::chrono::seconds(20));

  auto r = engine.Execute(ctx, {},
                          macroOf({{.type = "text", .target = "before"},
                                   {.type = "delay", .value = 5000},
                                   {.type = "delay", .value = 30000},
                                   {.type = "text", .target = "after"}}));
  EXPECT_ERROR(r, "context deadline exceeded");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::kDeadlineExceeded));
  // The second delay is cut where the deadline falls.
  EXPECT_EQ(clock.Waits(), (std::vector<milliseconds>{milliseconds(5000), milliseconds(15000)}));
  EXPECT_EQ(p.Calls(), Calls{"type before"});
}

TEST(EngineTest, EndedContextStopsTheMacroBetweenSteps) {
  FakePlatform p;
  Engine engine(p);
  // A zero timeout has already passed when the macro starts, so the check before the first step
  // stops it and nothing is typed.
  auto expired = base::Context::WithTimeout(background(), std::chrono::nanoseconds(0));
  EXPECT_ERROR(engine.Execute(expired, {}, macroOf({{.type = "text", .target = "x"}})),
               "context deadline exceeded");

  // Cancelled while a step runs: the next step does not start.
  auto ctx = base::Context::WithCancel(background());
  // The gate holds the launch call inside the platform. The canceller cancels while it is held and
  // then releases it, so the launch completes but the check before the second step sees the
  // cancellation.
  Gate gate;
  p.HoldAt("launch slow", gate);
  std::thread canceller([&] {
    gate.WaitEntered();
    ctx->Cancel();
    gate.Open();
  });
  EXPECT_ERROR(engine.Execute(ctx, {},
                              macroOf({{.type = "launch", .target = "slow"},
                                       {.type = "text", .target = "after"}})),
               "context canceled");
  canceller.join();
  EXPECT_EQ(p.Calls(), Calls{"launch slow||"});
}

TEST(EngineTest, BuiltInPauseEndsWithTheContext) {
  FakePlatform p;
  Engine engine(p);
  // Were the pause blind to the context, these would succeed after 30 s instead.
  auto ctx = base::Context::WithCancel(background());
  // The cancel may land before or during the delay; either way the check before the step or the
  // context's sleep returns the cancellation.
  std::thread canceller([&] { ctx->Cancel(); });
  EXPECT_ERROR(engine.Execute(ctx, {}, macroOf({{.type = "delay", .value = 30000}})),
               "context canceled");
  canceller.join();

  // A 1 ms timeout ends the 30000 ms wait long before it would finish on its own.
  auto short_ctx = base::Context::WithTimeout(background(), milliseconds(1));
  EXPECT_ERROR(engine.Execute(short_ctx, {}, macroOf({{.type = "delay", .value = 30000}})),
               "context deadline exceeded");
}

// Two macros held at their launch step fill both slots, and a third macro is refused with
// kMacrosBusy before any of it runs. Once the first macro finishes and frees its slot, a fourth
// gets in.
TEST(EngineTest, AtMostTwoMacrosRunAtOnce) {
  FakePlatform p;
  Gate first, second;
  p.HoldAt("launch first", first);
  p.HoldAt("launch second", second);
  Engine engine(p);
  auto blocked = [&](const std::string& target) {
    return macroOf({{.type = "launch", .target = target}});
  };
  std::thread t1([&] { EXPECT_OK(engine.Execute(background(), {}, blocked("first"))); });
  std::thread t2([&] { EXPECT_OK(engine.Execute(background(), {}, blocked("second"))); });
  first.WaitEntered();
  second.WaitEntered();

  auto r = engine.Execute(background(), {}, macroOf({{.type = "text", .target = "third"}}));
  EXPECT_ERROR(r, "two macros are already running; try again in a moment");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), kMacrosBusy));
  // Actions other than macros are not held back.
  EXPECT_OK(engine.Execute(background(), {}, {.type = "text", .target = "single"}));

  first.Open();
  t1.join();
  EXPECT_OK(engine.Execute(background(), {}, macroOf({{.type = "text", .target = "fourth"}})));
  second.Open();
  t2.join();

  // "type third" must never appear and "type fourth" exactly once, which shows the refused macro
  // ran nothing.
  const Calls calls = p.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "type third"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "type fourth"), 1);
}

// Without a runner a launchbox action fails. Each launch goes to the runner installed at that
// moment, and installing nullptr removes it again.
TEST(EngineTest, LaunchBoxRunnerCanBeInstalledAndReplaced) {
  FakePlatform p;
  Engine engine(p);
  const Action game{.type = "launchbox", .target = "g-1"};
  EXPECT_ERROR(engine.Execute(background(), {}, game), "LaunchBox is not configured");

  auto a = std::make_shared<FakeRunner>("a");
  auto b = std::make_shared<FakeRunner>("b");
  engine.SetLaunchBox(a);
  ASSERT_OK(engine.Execute(background(), {}, game));
  engine.SetLaunchBox(b);
  ASSERT_OK(engine.Execute(background(), {}, game));
  EXPECT_EQ(a->launched(), std::vector<std::string>{"a g-1"});
  EXPECT_EQ(b->launched(), std::vector<std::string>{"b g-1"});

  // Swapping while launches run: every launch reaches a live runner (the sanitizers watch this).
  std::latch start(2);
  // The latch makes the swaps and the launches start together. Each launch copies the shared
  // pointer first, so a runner that is replaced meanwhile stays alive until its launch returns.
  std::thread swapper([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 200; ++i) engine.SetLaunchBox(std::make_shared<FakeRunner>("x"));
  });
  start.arrive_and_wait();
  for (int i = 0; i < 200; ++i) EXPECT_OK(engine.Execute(background(), {}, game));
  swapper.join();

  engine.SetLaunchBox(nullptr);
  EXPECT_ERROR(engine.Execute(background(), {}, game), "LaunchBox is not configured");
}

// Two 400-character texts and two volume fallbacks start together. Each holds the input lock for
// its whole platform call, so the typed text is one string followed by the other, and at most one
// input call runs at a time.
TEST(EngineTest, InputFromConcurrentRequestsDoesNotInterleave) {
  FakePlatform p;
  Engine engine(p);
  const std::string a(400, 'a'), b(400, 'b');
  std::latch start(4);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    start.arrive_and_wait();
    EXPECT_OK(engine.Execute(background(), {}, {.type = "text", .target = a}));
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    EXPECT_OK(engine.Execute(background(), {}, {.type = "text", .target = b}));
  });
  for (int64_t v : {30, 70}) {
    threads.emplace_back([&, v] {
      start.arrive_and_wait();
      EXPECT_OK(engine.Execute(background(), {}, {.type = "volume", .value = v}));
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_TRUE(p.Typed() == a + b || p.Typed() == b + a) << p.Typed();
  EXPECT_EQ(p.MaxInputsAtOnce(), 1);
  // Each volume fallback's two presses stay together.
  Calls taps;
  for (const auto& c : p.Calls()) {
    if (c.rfind("tap", 0) == 0) taps.push_back(c);
  }
  ASSERT_EQ(taps.size(), 4u);
  EXPECT_EQ(taps[0], "tap 174 x50");
  EXPECT_EQ(taps[2], "tap 174 x50");
  EXPECT_TRUE((taps[1] == "tap 175 x15" && taps[3] == "tap 175 x35") ||
              (taps[1] == "tap 175 x35" && taps[3] == "tap 175 x15"))
      << taps[1] << " " << taps[3];
}

// A lock may press keys, so the engine holds the input lock for it. The fake records those presses
// in Typed as the lock_keys text, which must land wholly before or after the typed text. Twenty
// rounds give the two threads many chances to race.
TEST(EngineTest, LockKeysDoNotInterleaveWithTyping) {
  const std::string lock_keys = "<ctrl+cmd+q>";
  for (int round = 0; round < 20; ++round) {
    FakePlatform p;
    Engine engine(p);
    const std::string text(400, 'a');
    std::latch start(2);
    std::thread typing([&] {
      start.arrive_and_wait();
      EXPECT_OK(engine.Execute(background(), {}, {.type = "text", .target = text}));
    });
    std::thread locking([&] {
      start.arrive_and_wait();
      EXPECT_OK(engine.Execute(background(), {}, {.type = "system", .target = "lock"}));
    });
    typing.join();
    locking.join();
    ASSERT_TRUE(p.Typed() == text + lock_keys || p.Typed() == lock_keys + text)
        << "round " << round << ": " << p.Typed();
    ASSERT_EQ(p.MaxInputsAtOnce(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace emberslate::actions
