/*
 * Tests the session probe mostly through its pure form, with a scripted environment, host and file
 * table, and once through the process form against the real environment. The table test feeds each
 * case to ProbeSession and checks every field of the choice and its DescribeSession line. The
 * other tests check that unknown forced names are rejected and that the three name functions give
 * the expected strings.
 */
#include "platform/session.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/scoped_env.h"
#include "testing/status.h"

namespace emberslate::platform {
namespace {

using Env = std::map<std::string, std::string>;

// A file system holding only the session buses of these runtime folders.
std::function<bool(const std::string&)> busesIn(std::set<std::string> files) {
  // Matches whole paths only, so a bus under /run/user/1001 does not count for the runtime folder
  // /run/user/1000.
  return [files = std::move(files)](const std::string& path) { return files.count(path) > 0; };
}

// Walks the decision order: the forced variable, then the host, then the display, then the session
// bus. In the text-login case XDG_SESSION_TYPE=tty is ignored and DISPLAY=:0 yields "x11". In
// "runtime folder without a bus in it" only /run/user/1001/bus exists, so /run/user/1000/bus is
// missing and the result is "no session bus".
TEST(SessionTest, ProbeChoosesThePlatform) {
  // Carries a bus address, so the bus check succeeds without any file; several cases reuse it on
  // another host or with a forced platform.
  const Env gnome_x11{{"DISPLAY", ":0"},
                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
                      {"XDG_SESSION_TYPE", "x11"},
                      {"XDG_CURRENT_DESKTOP", "GNOME"}};
  // Each case gives the environment, host and existing files, then the expected platform, why,
  // type, desktop and log line.
  struct Case {
    const char* name;
    Env env;
    HostSystem host;
    std::set<std::string> files;
    PlatformKind want;
    std::string want_why, want_type, want_desktop, want_line;
  } cases[] = {
      {"X11 desktop",
       gnome_x11,
       HostSystem::kOther,
       {},
       PlatformKind::kLinuxDesktop,
       "desktop session",
       "x11",
       "GNOME",
       "platform linux (x11, GNOME)"},
      {"Wayland desktop, bus found in the runtime folder",
       {{"WAYLAND_DISPLAY", "wayland-0"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"XDG_CURRENT_DESKTOP", "KDE"}},
       HostSystem::kOther,
       {"/run/user/1000/bus"},
       PlatformKind::kLinuxDesktop,
       "desktop session",
       "wayland",
       "KDE",
       "platform linux (wayland, KDE)"},
      {"type from the display variables, no desktop named",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}, {"DBUS_SESSION_BUS_ADDRESS", "x"}},
       HostSystem::kOther,
       {},
       PlatformKind::kLinuxDesktop,
       "desktop session",
       "wayland",
       "",
       "platform linux (wayland)"},
      {"X started from a text login",
       {{"DISPLAY", ":0"}, {"DBUS_SESSION_BUS_ADDRESS", "x"}, {"XDG_SESSION_TYPE", "tty"}},
       HostSystem::kOther,
       {},
       PlatformKind::kLinuxDesktop,
       "desktop session",
       "x11",
       "",
       "platform linux (x11)"},
      {"session type written in capitals",
       {{"DISPLAY", ":0"}, {"DBUS_SESSION_BUS_ADDRESS", "x"}, {"XDG_SESSION_TYPE", "X11"}},
       HostSystem::kOther,
       {},
       PlatformKind::kLinuxDesktop,
       "desktop session",
       "x11",
       "",
       "platform linux (x11)"},
      {"no display: a server or a container",
       {{"DBUS_SESSION_BUS_ADDRESS", "x"}, {"XDG_SESSION_TYPE", "tty"}},
       HostSystem::kOther,
       {},
       PlatformKind::kSimulatedMac,
       "no desktop session",
       "tty",
       "",
       "platform macsim (no desktop session)"},
      {"empty environment",
       {},
       HostSystem::kOther,
       {},
       PlatformKind::kSimulatedMac,
       "no desktop session",
       "tty",
       "",
       "platform macsim (no desktop session)"},
      {"empty display variables count as unset",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", " "}, {"DBUS_SESSION_BUS_ADDRESS", "x"}},
       HostSystem::kOther,
       {},
       PlatformKind::kSimulatedMac,
       "no desktop session",
       "tty",
       "",
       "platform macsim (no desktop session)"},
      {"display without a session bus",
       {{"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       HostSystem::kOther,
       {},
       PlatformKind::kSimulatedMac,
       "no session bus",
       "x11",
       "",
       "platform macsim (no session bus)"},
      {"runtime folder without a bus in it",
       {{"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       HostSystem::kOther,
       {"/run/user/1001/bus"},
       PlatformKind::kSimulatedMac,
       "no session bus",
       "x11",
       "",
       "platform macsim (no session bus)"},
      {"macOS",
       {},
       HostSystem::kMacOS,
       {},
       PlatformKind::kMac,
       "macOS",
       "",
       "",
       "platform mac (macOS)"},
      {"macOS with an X server of its own",
       gnome_x11,
       HostSystem::kMacOS,
       {},
       PlatformKind::kMac,
       "macOS",
       "",
       "",
       "platform mac (macOS)"},
      {"simulated Mac forced on a desktop",
       [&] {
         // The forced branch returns before the display and bus checks, yet the type and desktop
         // still come from the environment.
         Env e = gnome_x11;
         e["EMBERSLATE_PLATFORM"] = "macsim";
         return e;
       }(),
       HostSystem::kOther,
       {},
       PlatformKind::kSimulatedMac,
       "forced by EMBERSLATE_PLATFORM",
       "x11",
       "GNOME",
       "platform macsim (forced by EMBERSLATE_PLATFORM)"},
      {"simulated Mac forced on macOS",
       {{"EMBERSLATE_PLATFORM", "macsim"}},
       HostSystem::kMacOS,
       {},
       PlatformKind::kSimulatedMac,
       "forced by EMBERSLATE_PLATFORM",
       "tty",
       "",
       "platform macsim (forced by EMBERSLATE_PLATFORM)"},
      {"Linux desktop forced without a session",
       {{"EMBERSLATE_PLATFORM", " Linux "}},
       HostSystem::kOther,
       {},
       PlatformKind::kLinuxDesktop,
       "forced by EMBERSLATE_PLATFORM",
       "tty",
       "",
       "platform linux (tty, forced by EMBERSLATE_PLATFORM)"},
      {"empty choice is no choice",
       [&] {
         // An empty value trims to nothing and counts as unset, so the ordinary probe picks the
         // Linux desktop.
         Env e = gnome_x11;
         e["EMBERSLATE_PLATFORM"] = "";
         return e;
       }(),
       HostSystem::kOther,
       {},
       PlatformKind::kLinuxDesktop,
       "desktop session",
       "x11",
       "GNOME",
       "platform linux (x11, GNOME)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty files set gives an exists callback that answers false for every path.
    auto s = ProbeSession({.env = c.env, .host = c.host, .exists = busesIn(c.files)});
    ASSERT_OK(s);
    EXPECT_EQ(s->platform, c.want);
    EXPECT_EQ(s->why, c.want_why);
    EXPECT_EQ(s->type, c.want_type);
    EXPECT_EQ(s->desktop, c.want_desktop);
    EXPECT_EQ(DescribeSession(*s), c.want_line);
    // What the Linux desktop's parts add later starts out empty.
    EXPECT_TRUE(s->bus_names.empty());
    EXPECT_FALSE(s->xtest.has_value());
  }
}

// Each rejected value fails on both hosts, since the forced check runs before the host is looked
// at. "mac" fails although it is PlatformName(kMac), because only the two names are accepted.
TEST(SessionTest, UnknownForcedPlatformStopsTheStart) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"mac", "EMBERSLATE_PLATFORM is \"mac\"; it must be \"macsim\" or \"linux\""},
      {"windows", "EMBERSLATE_PLATFORM is \"windows\"; it must be \"macsim\" or \"linux\""},
      {"mac sim", "EMBERSLATE_PLATFORM is \"mac sim\"; it must be \"macsim\" or \"linux\""},
      {"linux\n", nullptr},  // surrounding white space is not part of the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (HostSystem host : {HostSystem::kOther, HostSystem::kMacOS}) {
      // No exists callback is given, so no bus file can be found here.
      auto s = ProbeSession(
          {.env = {{"EMBERSLATE_PLATFORM", c.value}, {"DISPLAY", ":0"}}, .host = host});
      // The trimmed "linux\n" is accepted and, being forced, yields the Linux desktop although
      // these inputs have no session bus.
      if (c.want == nullptr) {
        ASSERT_OK(s);
        EXPECT_EQ(s->platform, PlatformKind::kLinuxDesktop);
        continue;
      }
      EXPECT_ERROR(s, c.want);
      ASSERT_FALSE(s.has_value());
      // The message wraps the sentinel, so base::Is still matches kUnknownPlatform.
      EXPECT_TRUE(base::Is(s.error(), kUnknownPlatform));
    }
  }
}

// Pins the name, OS name and title of each kind to the strings the log and the pages use.
TEST(SessionTest, NamesOfThePlatforms) {
  struct Case {
    PlatformKind kind;
    const char* name;
    const char* os;
    const char* title;
  } cases[] = {
      {PlatformKind::kMac, "mac", "darwin", "the Mac"},
      {PlatformKind::kSimulatedMac, "macsim", "darwin", "the simulated Mac"},
      {PlatformKind::kLinuxDesktop, "linux", "linux", "the Linux desktop"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlatformName(c.kind), c.name);
    EXPECT_EQ(OSName(c.kind), c.os) << c.name;
    EXPECT_EQ(PlatformTitle(c.kind), c.title) << c.name;
  }
}

// The process's probe reads the same variables from the environment.
TEST(SessionTest, ProcessProbeReadsTheEnvironment) {
  // Unsetting these keeps a Wayland display, declared type or runtime folder of the machine
  // running the test from changing the expected "x11"; DISPLAY=:7 alone then gives that type.
  testing::ScopedEnv env;
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"}) {
    env.Unset(name);
  }
  // Forced, so the outcome does not depend on whether the machine running the test has a session
  // bus.
  env.Set("EMBERSLATE_PLATFORM", "linux");
  env.Set("DISPLAY", ":7");
  env.Set("XDG_CURRENT_DESKTOP", "XFCE");
  auto s = ProbeSession();
  ASSERT_OK(s);
  EXPECT_EQ(s->platform, PlatformKind::kLinuxDesktop);
  EXPECT_EQ(s->type, "x11");
  EXPECT_EQ(s->desktop, "XFCE");

  // Changing the variable between calls shows that each call reads the environment again.
  env.Set("EMBERSLATE_PLATFORM", "bogus");
  EXPECT_ERROR(ProbeSession(),
               "EMBERSLATE_PLATFORM is \"bogus\"; it must be \"macsim\" or \"linux\"");
}

}  // namespace
}  // namespace emberslate::platform
