/*
 * Tests the JSON of a device, deep copying with CloneForTest, and the shapes of the id, secret and
 * hash helpers.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/status.h"

namespace emberslate::config {
namespace {

TEST(ConfigJsonTest, DeviceTimesAndOmittedKeys) {
  Device d{.id = "d1",
           .name = "Phone",
           .token_hash = "ab",
           .created = base::Time::FromUnix(1773480605, 250000000, 3600)};
  // The empty lastIP is left out while the unset lastSeen is still written as the zero time; .25
  // shows the trimmed fraction and +01:00 the kept offset.
  EXPECT_EQ(
      base::EncodeCompact(ToJson(d)),
      R"({"id":"d1","name":"Phone","tokenHash":"ab","created":"2026-03-14T10:30:05.25+01:00",)"
      R"("lastSeen":"0001-01-01T00:00:00Z"})");
}

TEST(ConfigJsonTest, CloneIsDeepAndEqual) {
  Config c{.version = 3, .rev = 7, .active_profile = "p"};
  c.profiles.push_back(Profile{.id = "p", .name = "P", .pages = {Page{.id = "g", .columns = 3}}});
  c.profiles[0].pages[0].buttons.push_back(
      Button{.id = "b", .label = "<Mute>", .action = {.type = "media", .target = "mute"}});
  c.devices.push_back(Device{.id = "d", .created = base::Time::FromUnix(5, 7, -3600)});
  Config copy = c.CloneForTest();
  EXPECT_EQ(copy, c);
  // Changing the copy must leave the original label unchanged, showing that the copy shares no
  // storage with it.
  copy.profiles[0].pages[0].buttons[0].label = "changed";
  EXPECT_EQ(c.profiles[0].pages[0].buttons[0].label, "<Mute>");
}

TEST(ConfigJsonTest, HelpersHaveTheirShapes) {
  EXPECT_EQ(HashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(NewID().size(), 12u);
  EXPECT_EQ(RandomHex(24).size(), 48u);
}

}  // namespace
}  // namespace emberslate::config
