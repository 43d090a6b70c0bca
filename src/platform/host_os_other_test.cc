// The computer of hosts other than the Mac: the Linux desktop where the session probe found one,
// the simulated Mac, configured from the environment, for everything else.
#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/computer.h"
#include "platform/macsim/macsim.h"
#include "platform/os.h"
#include "testing/scoped_env.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform {
namespace {

TEST(HostOSTest, IsTheSimulatedMacOnHostsOtherThanTheMac) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.Set(macsim::kJournalEnv, dir.Path("journal"));
  env.Set(macsim::kAccessibilityEnv, "0");
  auto os = NewHostOS(nullptr);
  ASSERT_OK(os->OpenURL("spotify:"));
  EXPECT_FALSE(os->AccessibilityTrusted());
  EXPECT_EQ(*base::ReadFile(dir.Path("journal")), "open spotify:\n");
}

TEST(HostOSTest, ThisHostIsNotTheMac) { EXPECT_EQ(ThisHostSystem(), HostSystem::kOther); }

// Every choice of the probe but the Linux desktop gets the simulated Mac, journaling what it does.
TEST(HostOSTest, EveryPlatformButTheLinuxDesktopGetsTheSimulatedMac) {
  struct Case {
    PlatformKind wanted;
    PlatformKind available;
  } cases[] = {
      {PlatformKind::kSimulatedMac, PlatformKind::kSimulatedMac},
      {PlatformKind::kMac, PlatformKind::kSimulatedMac},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PlatformName(c.wanted));
    EXPECT_EQ(Available(c.wanted), c.available);
    testing::TempDir dir;
    testing::ScopedEnv env;
    env.Set(macsim::kJournalEnv, dir.Path("journal"));
    auto computer = NewComputer(SessionChoice{.platform = c.wanted}, nullptr);
    ASSERT_NE(computer, nullptr);
    ASSERT_OK(computer->OpenURL("https://example.com/"));
    EXPECT_EQ(*base::ReadFile(dir.Path("journal")), "open https://example.com/\n");
    EXPECT_EQ(computer->Capabilities().front().backend, "simulated Mac");
    EXPECT_NE(computer->MacTools(), nullptr);
  }
}

TEST(HostOSTest, TheLinuxDesktopIsBuiltIn) {
  EXPECT_EQ(Available(PlatformKind::kLinuxDesktop), PlatformKind::kLinuxDesktop);
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.Set(macsim::kJournalEnv, dir.Path("journal"));
  auto computer = NewComputer(SessionChoice{.platform = PlatformKind::kLinuxDesktop}, nullptr);
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(computer->MacTools(), nullptr);
  EXPECT_EQ(computer->Capabilities().front().backend,
            "GIO (desktop entries and default applications)");
}

}  // namespace
}  // namespace emberslate::platform
