// The program as a user starts it: options, version, the data folder, the single copy, stopping.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "base/files.h"
#include "child_process.h"
#include "config/config.h"
#include "config/defaults.h"
#include "config/migrate.h"
#include "program_home.h"
#include "testing/ports.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::blackbox {
namespace {

using testing::PortHolder;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

bool isEmptyDir(const std::string& path) {
  return std::filesystem::is_empty(std::filesystem::path(path));
}

class CliTest : public ::testing::Test {
 protected:
  testing::TempDir home_;

  // A user whose home and XDG folders are all inside the temporary folder.
  std::map<std::string, std::string> env(const std::string& data = "") {
    auto e = UserEnv(home_, home_.Path("journal"));
    if (!data.empty()) e["EMBERSLATE_DATA"] = data;
    return e;
  }
};

TEST_F(CliTest, VersionTouchesNothing) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-version"},
                                        {"--version", "-data", "/nonexistent"},
                                        {"-console", "-version", "-background"}}) {
    ChildProcess p(Binary(), args, env(home_.Path("data")));
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stdout(), "EmberSlate 1.0.2\n");
    EXPECT_TRUE(isEmptyDir(home_.path()));
  }
  EXPECT_FALSE(base::Exists("/nonexistent"));
}

TEST_F(CliTest, BadOptionsExitTwoWithUsage) {
  ChildProcess p(Binary(), {"-nosuch"}, env(home_.Path("data")));
  EXPECT_EQ(p.Wait(), 2);
  const std::string err = p.Stderr();
  EXPECT_NE(err.find("flag provided but not defined: -nosuch"), std::string::npos) << err;
  EXPECT_NE(err.find("Usage of emberslate:"), std::string::npos) << err;
  EXPECT_EQ(p.Stdout(), "");
  EXPECT_TRUE(isEmptyDir(home_.path()));

  ChildProcess help(Binary(), {"-help"}, env(home_.Path("data")));
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Stdout().find("-version"), std::string::npos);
}

TEST_F(CliTest, FirstStartCreatesTheConfigurationAndTheLog) {
  // A first start takes the default ports. The settings port is held here, so the start ends
  // after the configuration and the log are made, before any listener opens: the test never
  // serves on a fixed port. (Held by anyone else, the port is just as taken.)
  PortHolder holder(8766);
  const std::string data = home_.Path("data");
  ChildProcess first(Binary(), {}, env(data));
  EXPECT_EQ(first.Wait(), 1);
  EXPECT_EQ(first.Stderr(), "");
  const std::string config_path = data + "/config.json";

  EXPECT_EQ(modeOf(data), 0700u);
  EXPECT_EQ(modeOf(config_path), 0600u);
  auto bytes = base::ReadFile(config_path);
  ASSERT_OK(bytes);
  EXPECT_NE(bytes->back(), '\n');
  EXPECT_TRUE(bytes->starts_with("{\n  \"version\": 3,\n  \"rev\": 1,\n")) << *bytes;
  auto loaded = config::Load(*bytes);
  ASSERT_OK(loaded);
  EXPECT_FALSE(loaded->changed);
  const config::Config& c = loaded->config;
  EXPECT_EQ(c.active_profile, "default");
  ASSERT_EQ(c.profiles.size(), 1u);
  EXPECT_EQ(c.profiles[0].name, "Desktop");
  EXPECT_EQ(c.profiles[0].pages[0].buttons.size(), 12u);
  EXPECT_EQ(c.settings.admin_port, 8766);
  EXPECT_EQ(c.settings.https_port, 8765);
  EXPECT_EQ(c.settings.http_port, 8764);
  EXPECT_TRUE(std::regex_match(c.admin_key, std::regex("[0-9a-f]{48}"))) << c.admin_key;

  // The data folder is overridden, so the log lives inside it.
  const std::string log_path = data + "/logs/emberslate.log";
  auto log = base::ReadFile(log_path);
  ASSERT_OK(log);
  const std::string first_line = log->substr(0, log->find('\n'));
  EXPECT_TRUE(std::regex_match(
      first_line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} EmberSlate 1\.0\.2 starting )"
                             R"(\(darwin/amd64\), data in )" +
                             data)))
      << first_line;
  EXPECT_NE(log->find(" start: settings page port 8766 is in use (is another EmberSlate "
                      "running?): listen tcp 127.0.0.1:8766: bind: Address already in use\n"),
            std::string::npos)
      << *log;
  auto journal = base::ReadFile(home_.Path("journal"));
  ASSERT_OK(journal);
  EXPECT_NE(
      journal->find("display alert \\\"EmberSlate\\\" message \\\"EmberSlate couldn't start:"),
      std::string::npos)
      << *journal;
}

TEST_F(CliTest, DefaultFoldersFollowTheUsersFolders) {
  // The configuration in the default data folder names free ports.
  const config::Config c = ConfigOnFreePorts();
  const std::string config_path = home_.Path("config/EmberSlate/config.json");
  ASSERT_OK(base::MakeDirs(home_.Path("config/EmberSlate")));
  ASSERT_OK(base::WriteFileAtomic(config_path, config::Encode(c)));

  ChildProcess p(Binary(), {"-console"}, env());
  const std::string log_path = home_.Path("state/EmberSlate/emberslate.log");
  ASSERT_TRUE(Eventually([&] {
    auto log = base::ReadFile(log_path);
    return log && log->find("listening: landing") != std::string::npos;
  })) << p.Stderr();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(base::Exists(home_.Path("config/EmberSlate/.instance.lock")));
  EXPECT_TRUE(base::Exists(home_.Path("config/EmberSlate/tls/ca.crt")));
  // -console echoes the log to standard error.
  EXPECT_NE(p.Stderr().find("EmberSlate 1.0.2 starting"), std::string::npos) << p.Stderr();
  EXPECT_NE(p.Stderr().find("EmberSlate stopped"), std::string::npos) << p.Stderr();
  // A current file is never rewritten.
  EXPECT_EQ(*base::ReadFile(config_path), config::Encode(c));

  // A second copy, even with another data folder, finds the lock in the default folder and
  // leaves at once. (It reads that other folder for the settings address, finds nothing and
  // opens nothing.)
  ChildProcess again(Binary(), {"-console"}, env());
  ASSERT_TRUE(Eventually([&] {
    auto log = base::ReadFile(log_path);
    return log && log->rfind("listening: landing") > log->find("EmberSlate stopped");
  }));
  ChildProcess second(Binary(), {"-data", home_.Path("other")}, env());
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_FALSE(base::Exists(home_.Path("other")));
  // With the same folder it opens the running copy's settings page, and prints its address for
  // a host where no browser opens by itself.
  ChildProcess third(Binary(), {}, env());
  EXPECT_EQ(third.Wait(), 0);
  const std::string url =
      fmt::format("http://127.0.0.1:{}/#k={}", c.settings.admin_port, c.admin_key);
  EXPECT_EQ(third.Stdout(), "Open EmberSlate’s settings page: " + url + "\n");
  auto journal = base::ReadFile(home_.Path("journal"));
  ASSERT_OK(journal);
  EXPECT_NE(journal->find("open " + url + "\n"), std::string::npos) << *journal;
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0);
}

TEST_F(CliTest, StartFailureExitsOne) {
  const std::string data = home_.Path("data");
  ASSERT_OK(base::MakeDirs(data + "/config.json"));  // unreadable: a folder
  ChildProcess p(Binary(), {}, env(data));
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_TRUE(p.Stderr().starts_with("emberslate: config: ")) << p.Stderr();
  auto journal = base::ReadFile(home_.Path("journal"));
  ASSERT_OK(journal);
  EXPECT_NE(journal->find("display alert \\\"EmberSlate\\\" message \\\"EmberSlate couldn't "
                          "start:\\n\\nconfig: "),
            std::string::npos)
      << *journal;
}

}  // namespace
}  // namespace emberslate::blackbox
