// The report of what the Mac and the simulated Mac can do, and the computer's login item.
#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/computer.h"
#include "platform/macsim/macsim.h"
#include "platform/os.h"
#include "platform/test_fakes.h"
#include "testing/scoped_env.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform {
namespace {

// The expected report texts: keys and typing share kNoPermission, media has its own sentence, and
// all three share kGrant as the fix.
constexpr const char* kNoPermission = "EmberSlate doesn't have the Accessibility permission";
constexpr const char* kMediaNoPermission =
    "play, pause and the track keys need the Accessibility permission";
constexpr const char* kGrant =
    "open System Settings → Privacy & Security → Accessibility and turn EmberSlate on";

// Builds an OS over a simulated Mac in the given Accessibility state, with FakeTools as the
// runner. The cases show that an empty home makes only the login item unavailable, and a non-empty
// stand_in replaces every backend name.
std::unique_ptr<OS> macOS(macsim::Accessibility ax, std::string home, std::string stand_in) {
  macsim::Mac mac = macsim::NewMac({.accessibility = ax});
  return std::make_unique<OS>(OSOptions{.tools = mac.tools,
                                        .native = mac.native,
                                        .runner = std::make_shared<FakeTools>(),
                                        .home = std::move(home),
                                        .stand_in = std::move(stand_in)});
}

TEST(CapabilityTest, TheMacReportsItsBackendsAndThePermission) {
  using C = Capability;
  // Each case lists all eight entries in kCapabilityNames order. The want names are not compared;
  // only backend, unavailable and fix are.
  struct Case {
    const char* name;
    macsim::Accessibility ax;
    std::string home, stand_in;
    std::vector<Capability> want;
  } cases[] = {
      {"Mac with the permission",
       macsim::Accessibility::kGranted,
       "/Users/ann",
       "",
       {C{"launch", "Launch Services"}, C{"media", "Accessibility"}, C{"volume", "AppleScript"},
        C{"power", "pmset and loginwindow"}, C{"keys", "Accessibility"},
        C{"typing", "Accessibility"}, C{"login item", "launchd"}, C{"icons", "NSWorkspace"}}},
      {"Mac without the permission",
       macsim::Accessibility::kMissing,
       "/Users/ann",
       "",
       {C{"launch", "Launch Services"}, C{"media", "Accessibility", kMediaNoPermission, kGrant},
        C{"volume", "AppleScript"}, C{"power", "pmset and loginwindow"},
        C{"keys", "Accessibility", kNoPermission, kGrant},
        C{"typing", "Accessibility", kNoPermission, kGrant}, C{"login item", "launchd"},
        C{"icons", "NSWorkspace"}}},
      {"Mac without a home folder",
       macsim::Accessibility::kGranted,
       "",
       "",
       {C{"launch", "Launch Services"}, C{"media", "Accessibility"}, C{"volume", "AppleScript"},
        C{"power", "pmset and loginwindow"}, C{"keys", "Accessibility"},
        C{"typing", "Accessibility"}, C{"login item", "launchd", "the home folder is unknown"},
        C{"icons", "NSWorkspace"}}},
      {"simulated Mac without the permission",
       macsim::Accessibility::kMissing,
       "/Users/ann",
       "simulated Mac",
       {C{"launch", "simulated Mac"}, C{"media", "simulated Mac", kMediaNoPermission, kGrant},
        C{"volume", "simulated Mac"}, C{"power", "simulated Mac"},
        C{"keys", "simulated Mac", kNoPermission, kGrant},
        C{"typing", "simulated Mac", kNoPermission, kGrant}, C{"login item", "simulated Mac"},
        C{"icons", "simulated Mac"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto os = macOS(c.ax, c.home, c.stand_in);
    const std::vector<Capability> got = os->Capabilities();
    // The size is checked first, with ASSERT, so indexing want[i] and kCapabilityNames[i] stays in
    // range.
    ASSERT_EQ(got.size(), std::size(kCapabilityNames));
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, kCapabilityNames[i]);
      EXPECT_EQ(got[i].backend, c.want[i].backend) << got[i].name;
      EXPECT_EQ(got[i].unavailable, c.want[i].unavailable) << got[i].name;
      EXPECT_EQ(got[i].fix, c.want[i].fix) << got[i].name;
    }
  }
}

// The simulated Mac of the environment names itself; asking for the report never prompts (the
// prompt would be journaled).
TEST(CapabilityTest, AskingForTheReportNeverPrompts) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  // With the journal path set, any prompt the simulated Mac makes would create this file.
  env.Set(macsim::kJournalEnv, dir.Path("journal"));
  env.Set(macsim::kAccessibilityEnv, "0");
  auto os = NewSimulatedMacOS(nullptr);
  // Index 4 is "keys" in kCapabilityNames; Accessibility "0" makes it unavailable.
  EXPECT_EQ(os->Capabilities()[4].unavailable, kNoPermission);
  EXPECT_EQ(os->Capabilities()[4].backend, "simulated Mac");
  // No journal file means building the report never prompted.
  EXPECT_FALSE(base::Exists(dir.Path("journal")));
}

// The fix never reaches the log line, and an empty report leaves the prefix with its trailing
// space.
TEST(CapabilityTest, LogLine) {
  const std::vector<Capability> report{
      {.name = "launch", .backend = "Launch Services"},
      {.name = "keys",
       .backend = "XTest",
       .unavailable = "the display is Wayland",
       .fix = "log in"},
  };
  EXPECT_EQ(CapabilityLine(report),
            "capabilities: launch: Launch Services; keys: XTest (unavailable: the display is "
            "Wayland)");
  EXPECT_EQ(CapabilityLine({}), "capabilities: ");
}

// Turning the login item on writes the plist for the executable at LoginItemPath under the given
// home. Turning it off deletes the file, and AutoStartEnabled follows the file.
TEST(ComputerTest, TheMacsLoginItemIsTheLaunchAgent) {
  testing::TempDir home;
  std::unique_ptr<Computer> computer = macOS(macsim::Accessibility::kGranted, home.path(), "");
  const std::string file = LoginItemPath(HostEnv{.home = home.path()});
  EXPECT_FALSE(computer->AutoStartEnabled());
  ASSERT_OK(computer->SetAutoStart(AutoStart::kOn, "/Applications/EmberSlate.app/x"));
  EXPECT_TRUE(computer->AutoStartEnabled());
  EXPECT_EQ(*base::ReadFile(file), internal::loginItemPlist("/Applications/EmberSlate.app/x"));
  ASSERT_OK(computer->SetAutoStart(AutoStart::kOff, ""));
  EXPECT_FALSE(computer->AutoStartEnabled());
  EXPECT_FALSE(base::Exists(file));

  // Without a home the login item cannot be set, yet the Mac's tools are still there.
  std::unique_ptr<Computer> homeless = macOS(macsim::Accessibility::kGranted, "", "");
  EXPECT_ERROR(homeless->SetAutoStart(AutoStart::kOn, "/x"), "the home folder is unknown");
  EXPECT_NE(homeless->MacTools(), nullptr);
}

}  // namespace
}  // namespace emberslate::platform
