#include "app/stand_in.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::app {
namespace {

using ::testing::ElementsAre;

// Records what would have been started.
class RecordingRunner final : public platform::Runner {
 public:
  // ShowAddressIn only starts processes, so any call to Run is reported as an error.
  platform::RunResult Run(const platform::Command&, std::chrono::milliseconds) override {
    return {.error = base::Error("not expected")};
  }
  base::Result<int> Start(const platform::Command& command) override {
    started.push_back(command);
    // Records the command and claims a fixed process number without running anything.
    return 4242;
  }
  std::vector<platform::Command> started;
};

std::string printed(const std::string& url, const DesktopSession& session,
                    RecordingRunner& runner) {
  char* buf = nullptr;
  size_t len = 0;
  // The output goes to a memory buffer; fclose must come first so that buf and len hold the final
  // text.
  std::FILE* out = ::open_memstream(&buf, &len);
  ShowAddressIn(url, session, out, runner);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return text;
}

TEST(StandInTest, PrintsTheAddressAndOpensItOnlyInADesktopSession) {
  emberslate::testing::TempDir dir;
  const std::string bin = dir.Path("bin");
  const std::string plain = dir.Path("plain");
  ASSERT_OK(base::MakeDirs(bin));
  ASSERT_OK(base::MakeDirs(plain));
  ASSERT_OK(base::WriteFile(bin + "/xdg-open", "#!/bin/sh\n"));
  ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
  // Not executable: passed over.
  ASSERT_OK(base::WriteFile(plain + "/xdg-open", "#!/bin/sh\n"));
  // The relative entry and the non-executable copy come before the real one, so finding
  // bin/xdg-open proves that both are passed over.
  const std::string path = "relative/bin:" + plain + ":" + bin;
  const std::string url = "http://127.0.0.1:8765/#k=abc&tab=pair";
  const std::string line = "Open EmberSlate’s settings page: " + url + "\n";

  struct Case {
    const char* name;
    DesktopSession session;
    bool opens;
  };
  // Only a DISPLAY or WAYLAND_DISPLAY together with an executable xdg-open leads to a start; the
  // printed line is expected in every case.
  const Case cases[] = {
      {"no desktop", {.path = path}, false},
      {"X11", {.display = ":0", .path = path}, true},
      {"Wayland", {.wayland_display = "wayland-0", .path = path}, true},
      {"no xdg-open", {.display = ":0", .path = plain + ":/nonexistent"}, false},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    EXPECT_EQ(printed(url, c.session, runner), line) << c.name;
    if (c.opens) {
      ASSERT_EQ(runner.started.size(), 1u) << c.name;
      EXPECT_EQ(runner.started[0].program, bin + "/xdg-open") << c.name;
      EXPECT_THAT(runner.started[0].args, ElementsAre(url)) << c.name;
    } else {
      EXPECT_TRUE(runner.started.empty()) << c.name;
    }
  }
}

TEST(StandInTest, ShownInterfacesComeFromTheEnvironment) {
  ::unsetenv(kSimInterfacesEnv);
  // The variable was cleared just before, so a value from the test's environment cannot leak in.
  auto none = HostShownInterfaces();
  ASSERT_OK(none);
  EXPECT_EQ(*none, nullptr);

  ::setenv(kSimInterfacesEnv, "en0=192.168.77.20/24,utun3=10.8.0.2/24", 1);
  auto listed = HostShownInterfaces();
  ::unsetenv(kSimInterfacesEnv);
  ASSERT_OK(listed);
  ASSERT_NE(*listed, nullptr);
  const auto addrs = netutil::LANAddrs(**listed);
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_EQ(addrs[0].ip, "192.168.77.20");
  EXPECT_EQ(addrs[1].interface, "utun3");
  EXPECT_TRUE(addrs[1].is_virtual);

  ::setenv(kSimInterfacesEnv, "en0", 1);
  // An entry without "=" fails, and the message carries the variable's name as its prefix.
  auto bad = HostShownInterfaces();
  ::unsetenv(kSimInterfacesEnv);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "EMBERSLATE_MACSIM_INTERFACES: bad interface entry \"en0\"");
}

}  // namespace
}  // namespace emberslate::app
