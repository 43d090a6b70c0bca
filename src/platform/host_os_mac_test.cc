// The computer of a Mac: the Mac itself unless the simulated Mac was asked for.
#include <gtest/gtest.h>

#include "platform/computer.h"

namespace emberslate::platform {
namespace {

TEST(HostOSTest, ThisHostIsTheMac) { EXPECT_EQ(ThisHostSystem(), HostSystem::kMacOS); }

TEST(HostOSTest, PlatformsAvailableOnTheMac) {
  EXPECT_EQ(Available(PlatformKind::kMac), PlatformKind::kMac);
  EXPECT_EQ(Available(PlatformKind::kSimulatedMac), PlatformKind::kSimulatedMac);
  EXPECT_EQ(Available(PlatformKind::kLinuxDesktop), PlatformKind::kSimulatedMac);
}

}  // namespace
}  // namespace emberslate::platform
