#include "platform/linux/power.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/dbus_test_env.h"
#include "testing/fake_clock.h"
#include "testing/status.h"

namespace emberslate::platform::linux_desktop {
namespace {

using Calls = std::vector<std::string>;

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = DbusTestEnv::Start();
    ASSERT_OK(env);
    env_ = std::move(*env);
    auto logind = StartLogind(*env_);
    ASSERT_OK(logind);
    logind_ = *logind;
    auto bus = BusThread::New(env_->BusOptions());
    ASSERT_OK(bus);
    bus_ = std::move(*bus);
  }
  void TearDown() override { bus_.reset(); }

  // A screen locker in the session: logind's Lock makes it set LockedHint, as a desktop's does.
  void LockerSetsLockedHint() { ASSERT_OK(linux_desktop::LockerSetsLockedHint(*logind_)); }
  // Makes logind answer GetSessionByPID with the test's session, as when started inside it.
  void LogindKnowsThisProcess() {
    // Replaces GetSessionByPID so that it always returns the test's session path, whatever PID is
    // asked about.
    ASSERT_OK(logind_->AddMethods(
        logind::kPath, logind::kManager,
        {{"GetSessionByPID", "u", "o", "ret = '" + std::string(logind::kSessionPath) + "'"}}));
  }
  // Records a non-fatal failure and returns nullptr when the mock cannot start, because ASSERT
  // cannot be used in a function that returns a value; callers ASSERT_NE on the result to stop the
  // test.
  DbusMock* StartStandIn(const std::string& name, const std::string& path,
                         const std::string& interface, const std::vector<MockMethod>& methods) {
    auto mock =
        env_->StartMock({.bus = Bus::kSession, .name = name, .path = path, .interface = interface});
    EXPECT_OK(mock);
    if (!mock) return nullptr;
    EXPECT_OK((*mock)->AddMethods("", "", methods));
    return *mock;
  }
  // Returns an empty list when the calls cannot be read, so the comparison that follows fails
  // instead of reading an empty Result.
  Calls CallsOf(DbusMock* mock, const std::string& path = "") {
    auto calls = mock->Calls(path);
    EXPECT_OK(calls);
    return calls ? *calls : Calls{};
  }

  std::unique_ptr<DbusTestEnv> env_;
  DbusMock* logind_ = nullptr;
  std::unique_ptr<BusThread> bus_;
};

struct PowerCase {
  const char* name;
  // The logind Can* method a test overrides to make logind refuse.
  const char* can;
  // The logind method the operation must end up calling.
  const char* method;
  std::function<base::Result<std::string>(Power&)> run;
  // The error text expected when the Can* answer forbids the action.
  const char* refused;
};

const PowerCase kPowerCases[] = {
    {"sleep", "CanSuspend", "Suspend", [](Power& p) { return p.Suspend(); },
     "this computer does not allow sleep"},
    {"restart", "CanReboot", "Reboot", [](Power& p) { return p.Reboot(); },
     "this computer does not allow restart"},
    {"shutdown", "CanPowerOff", "PowerOff", [](Power& p) { return p.PowerOff(); },
     "this computer does not allow shutdown"},
};

// One Power serves all three cases. The mock's call log accumulates, so OnlyCallsOf filters it
// down to this case's method; the single "false" argument is the interactive flag.
TEST_F(PowerTest, SleepRestartAndShutdownReachLogindWithoutInteraction) {
  Power power(*bus_, {});
  for (const PowerCase& c : kPowerCases) {
    auto done = c.run(power);
    ASSERT_OK(done);
    EXPECT_EQ(*done, "logind") << c.name;
    EXPECT_EQ(OnlyCallsOf(CallsOf(logind_), c.method), Calls{std::string(c.method) + "(false)"})
        << c.name;
  }
}

TEST_F(PowerTest, WhatLogindDoesNotAllowIsRefusedWithoutAsking) {
  Power power(*bus_, {});
  for (const PowerCase& c : kPowerCases) {
    // Both "no" and "na" must stop the request before logind's action method is called.
    for (const char* answer : {"no", "na"}) {
      ASSERT_OK(logind_->AddMethods(logind::kPath, logind::kManager,
                                    {{c.can, "", "s", std::string("ret = '") + answer + "'"}}));
      EXPECT_ERROR(c.run(power), c.refused);
    }
    // "challenge": logind itself asks the user to authenticate, so the request goes on.
    ASSERT_OK(logind_->AddMethods(logind::kPath, logind::kManager,
                                  {{c.can, "", "s", "ret = 'challenge'"}}));
    // With "challenge" the request goes through. The size check of 1 then shows that neither the
    // "no" nor the "na" run reached the method.
    EXPECT_OK(c.run(power));
    EXPECT_EQ(OnlyCallsOf(CallsOf(logind_), c.method).size(), 1u) << c.name;
  }
}

TEST_F(PowerTest, WithoutASystemBusTheErrorSaysSo) {
  BusThreadOptions options = env_->BusOptions();
  // Points the system bus at a socket that does not exist while the session bus stays reachable,
  // so only logind is cut off.
  options.system_address = "unix:path=" + env_->dir().Path("no-such-socket");
  auto bus = BusThread::New(options);
  ASSERT_OK(bus);
  Power power(**bus, {});
  for (const PowerCase& c : kPowerCases) {
    EXPECT_ERROR(c.run(power),
                 "the system bus is not reachable, so EmberSlate can’t ask for sleep, restart or "
                 "shutdown");
  }
  // Only the opening words of the reason are fixed; the rest of the sentence is not checked.
  const PowerReport report = power.Probe();
  EXPECT_EQ(report.power.backend, "");
  EXPECT_TRUE(report.power.unavailable.starts_with("the system bus is not reachable"))
      << report.power.unavailable;
}

// The three cases find the session through the user's Display property, through XDG_SESSION_ID,
// and through GetSessionByPID. Each arrangement is added on top of the ones before it.
TEST_F(PowerTest, LockThroughLogindFindsTheSessionEachWay) {
  ASSERT_NO_FATAL_FAILURE(LockerSetsLockedHint());
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string session_id;
  } kCases[] = {
      {"the user's display session",
       [&] {
         // The template's own GetUser adds a number to a string and fails.
         ASSERT_OK(logind_->AddMethods(
             logind::kPath, logind::kManager,
             {{"GetUser", "u", "o", "ret = '/org/freedesktop/login1/user/%d' % args[0]"}}));
         // Sets the user's Display to ("c1", session path), the value the Display lookup reads to
         // find the session.
         ASSERT_OK(logind_->Call("/org/freedesktop/login1/user/" + std::to_string(getuid()),
                                 "org.freedesktop.DBus.Properties", "Set",
                                 g_variant_new("(ssv)", "org.freedesktop.login1.User", "Display",
                                               g_variant_new("(so)", "c1", logind::kSessionPath))));
       },
       ""},
      {"XDG_SESSION_ID", [] {}, "c1"},
      {"this process's session", [&] { LogindKnowsThisProcess(); }, ""},
  };
  for (const auto& c : kCases) {
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    // Resets LockedHint before each Lock, so the true read afterwards can only come from this
    // lock.
    ASSERT_OK(logind_->Call(logind::kSessionPath, logind::kSession, "SetLockedHint",
                            g_variant_new("(b)", FALSE)));
    Power power(*bus_, {.session_id = c.session_id});
    auto locked = power.Lock();
    ASSERT_OK(locked);
    EXPECT_EQ(*locked, "logind") << c.name;
    auto hint = logind_->GetProperty(logind::kSessionPath, logind::kSession, "LockedHint");
    ASSERT_OK(hint);
    EXPECT_TRUE(g_variant_get_boolean(hint->get())) << c.name;
  }
  // One logind Lock call on the session per case, three in all.
  EXPECT_EQ(OnlyCallsOf(CallsOf(logind_, logind::kSessionPath), "Lock").size(), 3u);
}

TEST_F(PowerTest, LockFallsBackToTheScreensaverWhenLogindDoesNotLock) {
  ASSERT_NO_FATAL_FAILURE(LogindKnowsThisProcess());
  // No locker in the session: LockedHint stays false, and the wait runs out on the clock.
  testing::FakeClock clock(base::Time::FromUnix(1'773'480'605, 0, 0),
                           testing::FakeClock::Mode::kAutoAdvance);
  const PowerOptions options{.clock = &clock};

  // The GNOME one first, then the freedesktop one at either of its paths.
  DbusMock* freedesktop_root = StartStandIn("org.freedesktop.ScreenSaver", "/ScreenSaver",
                                            "org.freedesktop.ScreenSaver", {{"Lock", "", "", ""}});
  // Only the freedesktop screensaver runs at first, so it must be the one that locks.
  ASSERT_NE(freedesktop_root, nullptr);
  {
    Power power(*bus_, options);
    auto locked = power.Lock();
    ASSERT_OK(locked);
    EXPECT_EQ(*locked, "freedesktop screensaver");
    EXPECT_EQ(CallsOf(freedesktop_root), Calls{"Lock()"});
  }
  // With the GNOME screensaver also running, GNOME must be asked first.
  DbusMock* gnome = StartStandIn("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                                 "org.gnome.ScreenSaver", {{"Lock", "", "", ""}});
  ASSERT_NE(gnome, nullptr);
  {
    Power power(*bus_, options);
    auto locked = power.Lock();
    ASSERT_OK(locked);
    EXPECT_EQ(*locked, "GNOME screensaver");
    EXPECT_EQ(CallsOf(gnome), Calls{"Lock()"});
    // The freedesktop log still holds only the earlier call, so it was not asked once GNOME
    // locked.
    EXPECT_EQ(CallsOf(freedesktop_root), Calls{"Lock()"});
  }
  // logind was asked each time, and the wait ran to its end.
  EXPECT_EQ(OnlyCallsOf(CallsOf(logind_, logind::kSessionPath), "Lock").size(), 2u);
  // Two full waits: at least 2 × 2000 = 4000 ms on the steady clock.
  EXPECT_GE(clock.Steady().time_since_epoch(), 2 * options.lock_wait);

  // With both screensavers gone, the error joins logind's failure and the missing screensaver into
  // one sentence.
  ASSERT_OK(env_->StopMock(gnome));
  ASSERT_OK(env_->StopMock(freedesktop_root));
  Power power(*bus_, options);
  auto locked = power.Lock();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(),
            "nothing on this desktop could lock the screen: no screen locker took logind’s lock "
            "request; no screensaver is running");
}

TEST_F(PowerTest, SignOutGoesToTheDesktopsSessionManagerElseLogind) {
  struct StandIn {
    const char* name;
    const char* path;
    const char* interface;
    const char* method;
  };
  const StandIn kGnome{"org.gnome.SessionManager", "/org/gnome/SessionManager",
                       "org.gnome.SessionManager", "Logout"};
  const StandIn kPlasma{"org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logout"};
  const StandIn kKsmserver{"org.kde.ksmserver", "/KSMServer", "org.kde.KSMServerInterface",
                           "logout"};
  const StandIn kXfce{"org.xfce.SessionManager", "/org/xfce/SessionManager",
                      "org.xfce.Session.Manager", "Logout"};
  const struct {
    const char* desktop;
    std::vector<StandIn> running;
    const char* backend;
    std::string call;  // what the first stand-in must have received; the others nothing
  } kCases[] = {
      {"ubuntu:GNOME", {kGnome}, "GNOME session manager", "Logout(uint32 1)"},
      {"KDE", {kPlasma, kGnome}, "KDE Plasma", "logout()"},
      {"KDE", {kKsmserver}, "KDE session manager", "logout(0, 0, 0)"},
      {"XFCE", {kXfce, kGnome}, "Xfce session manager", "Logout(false, true)"},
      {"Hyprland", {kXfce}, "Xfce session manager", "Logout(false, true)"},
  };
  for (const auto& c : kCases) {
    std::vector<DbusMock*> mocks;
    for (const StandIn& s : c.running) {
      mocks.push_back(StartStandIn(s.name, s.path, s.interface,
                                   {{s.method,
                                     s.name == kGnome.name       ? "u"
                                     : s.name == kKsmserver.name ? "iii"
                                     : s.name == kXfce.name      ? "bb"
                                                                 : "",
                                     "", ""}}));
      ASSERT_NE(mocks.back(), nullptr);
    }
    Power power(*bus_, {.desktop = c.desktop, .session_id = "c1"});
    auto done = power.SignOut();
    ASSERT_OK(done);
    EXPECT_EQ(*done, c.backend) << c.desktop;
    EXPECT_EQ(CallsOf(mocks[0]), Calls{c.call}) << c.desktop;
    for (size_t i = 1; i < mocks.size(); ++i) EXPECT_EQ(CallsOf(mocks[i]), Calls{}) << c.desktop;
    for (DbusMock* mock : mocks) ASSERT_OK(env_->StopMock(mock));
  }
  // Across all five cases logind's TerminateSession was never called, because a session manager
  // always accepted.
  EXPECT_EQ(OnlyCallsOf(CallsOf(logind_), "TerminateSession"), Calls{});

  // No session manager at all: logind ends the session.
  Power power(*bus_, {.desktop = "GNOME", .session_id = "c1"});
  auto done = power.SignOut();
  ASSERT_OK(done);
  EXPECT_EQ(*done, "logind");
  // With no session manager running, logind ends the session named by session_id.
  EXPECT_EQ(OnlyCallsOf(CallsOf(logind_), "TerminateSession"), Calls{"TerminateSession('c1')"});
}

TEST_F(PowerTest, ScreenOffAsksTheCompositorOfTheDesktop) {
  auto mutter = env_->StartMock({.bus = Bus::kSession,
                                 .name = "org.gnome.Mutter.DisplayConfig",
                                 .path = "/org/gnome/Mutter/DisplayConfig",
                                 .interface = "org.gnome.Mutter.DisplayConfig"});
  ASSERT_OK(mutter);
  // PowerSaveMode starts at 0; the GNOME case expects Power to set it to 3.
  ASSERT_OK((*mutter)->AddProperty("", "", "PowerSaveMode", g_variant_new_int32(0)));
  DbusMock* kglobalaccel =
      StartStandIn("org.kde.kglobalaccel", "/component/org_kde_powerdevil",
                   "org.kde.kglobalaccel.Component", {{"invokeShortcut", "s", "", ""}});
  ASSERT_NE(kglobalaccel, nullptr);

  {
    // For "KDE" the PowerDevil shortcut is invoked, even though Mutter also runs.
    Power power(*bus_, {.desktop = "KDE"});
    auto done = power.ScreenOffWayland();
    ASSERT_OK(done);
    EXPECT_EQ(*done, "KDE PowerDevil");
    EXPECT_EQ(CallsOf(kglobalaccel), Calls{"invokeShortcut('Turn Off Screen')"});
  }
  {
    // For "GNOME" Mutter's property is set. The kglobalaccel log keeps only the KDE case's call,
    // so PowerDevil was not asked.
    Power power(*bus_, {.desktop = "GNOME"});
    auto done = power.ScreenOffWayland();
    ASSERT_OK(done);
    EXPECT_EQ(*done, "GNOME Mutter");
    auto mode = (*mutter)->GetProperty("", "org.gnome.Mutter.DisplayConfig", "PowerSaveMode");
    ASSERT_OK(mode);
    EXPECT_EQ(g_variant_get_int32(mode->get()), 3);
    EXPECT_EQ(CallsOf(kglobalaccel).size(), 1u);
  }
  ASSERT_OK(env_->StopMock(*mutter));
  ASSERT_OK(env_->StopMock(kglobalaccel));
  Power power(*bus_, {.desktop = "GNOME"});
  // With neither compositor running, the desktop name alone gives no backend.
  EXPECT_ERROR(power.ScreenOffWayland(), "this desktop has no way to turn the screen off");
}

TEST_F(PowerTest, ProbeNamesTheBackendEachOperationWouldUse) {
  ASSERT_NO_FATAL_FAILURE(LogindKnowsThisProcess());
  DbusMock* gnome = StartStandIn("org.gnome.SessionManager", "/org/gnome/SessionManager",
                                 "org.gnome.SessionManager", {{"Logout", "u", "", ""}});
  ASSERT_NE(gnome, nullptr);
  Power power(*bus_, {.desktop = "GNOME"});
  const PowerReport report = power.Probe();
  EXPECT_EQ(report.power.backend, "logind");
  EXPECT_EQ(report.lock.backend, "logind");
  EXPECT_EQ(report.sign_out.backend, "GNOME session manager");
  // No compositor runs here, so screen-off has no backend and the reason matches
  // ScreenOffWayland's error.
  EXPECT_EQ(report.screen_off.backend, "");
  EXPECT_EQ(report.screen_off.unavailable, "this desktop has no way to turn the screen off");
  // Asking changed nothing.
  EXPECT_EQ(CallsOf(gnome), Calls{});
  EXPECT_EQ(OnlyCallsOf(CallsOf(logind_, logind::kSessionPath), "Lock"), Calls{});
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
