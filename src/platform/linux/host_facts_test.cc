/*
 * Checks ComputerName against machine-info files written into a temporary folder. Double-quoted,
 * single-quoted among other keys, bare, escaped and repeated PRETTY_HOSTNAME values must give the
 * unquoted name. A blank value, no such key, or no file at all must fall back to this machine's
 * host name, read here with gethostname.
 */
#include "platform/linux/host_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/files.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform::linux_desktop {
namespace {

TEST(HostFactsTest, ComputerNameIsThePrettyNameElseTheHostName) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  const struct {
    std::string name;
    std::string machine_info;  // empty: no file
    std::string want;
  } cases[] = {
      {"double quotes", "PRETTY_HOSTNAME=\"Ann's Laptop\"\n", "Ann's Laptop"},
      {"single quotes", "ICON_NAME=computer-laptop\nPRETTY_HOSTNAME='Büro PC'\nCHASSIS=laptop\n",
       "Büro PC"},
      {"bare", "PRETTY_HOSTNAME=Studio", "Studio"},
      {"escaped", "PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"last wins", "PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n", "New"},
      {"blank", "PRETTY_HOSTNAME=\"  \"\n", host},
      {"other keys", "CHASSIS=desktop\n", host},
      {"no file", "", host},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Path(c.name);
    // The "no file" case writes nothing, so ComputerName is given a path that does not exist.
    if (!c.machine_info.empty()) ASSERT_OK(base::WriteFile(path, c.machine_info, 0644));
    EXPECT_EQ(ComputerName(path), c.want) << c.name;
  }
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
