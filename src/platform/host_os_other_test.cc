// The OS of hosts other than the Mac is the simulated Mac, configured from the environment.
#include <gtest/gtest.h>

#include "base/files.h"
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

}  // namespace
}  // namespace emberslate::platform
