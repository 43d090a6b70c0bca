// The program as a process among others: its terminal, its standard descriptors, its signals and
// its limits, started the odd ways users and systems start it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/files.h"
#include "child_process.h"
#include "config/config.h"
#include "config/defaults.h"
#include "config/migrate.h"
#include "http_client.h"
#include "testing/ports.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::blackbox {
namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Config c = config::Default();
    c.settings.admin_port = testing::FreePort();
    c.settings.https_port = testing::FreePort();
    c.settings.http_port = testing::FreePort();
    http_port_ = c.settings.http_port;
    ASSERT_OK(base::MakeDirs(data_));
    ASSERT_OK(base::WriteFileAtomic(data_ + "/config.json", config::Encode(c)));
  }

  std::map<std::string, std::string> env() {
    return {{"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.Path("config")},
            {"XDG_STATE_HOME", home_.Path("state")},
            {"PATH", "/usr/bin:/bin"},
            {"EMBERSLATE_DATA", data_},
            {"EMBERSLATE_MACSIM_JOURNAL", home_.Path("journal")}};
  }

  std::string log() {
    auto text = base::ReadFile(log_path_);
    return text ? *text : "";
  }
  bool logged(const std::string& what) { return log().find(what) != std::string::npos; }
  bool listening() { return logged("listening: landing"); }
  bool answers() {
    return Do({.url = "http://127.0.0.1:" + std::to_string(http_port_) + "/api/ping"}).status ==
           200;
  }

  testing::TempDir home_;
  const std::string data_ = home_.Path("data");
  const std::string log_path_ = data_ + "/logs/emberslate.log";
  int http_port_ = 0;
};

// Standard output and error are pipes whose reader went away (the terminal of a shell pipeline
// closed, a log collector ended): the menu's lines and the log's echo fail to write, and the
// program goes on serving and stops as asked, with its log file complete.
TEST_F(ProcessTest, AGoneReaderOfTheOutputsEndsNothing) {
  ChildProcess p(Binary(), {"-console"}, env(), Input::kPipe);
  ASSERT_TRUE(Eventually([&] { return listening(); })) << p.Stderr();
  ASSERT_NE(p.Stderr().find("listening: landing"), std::string::npos);
  p.CloseOutput();

  // The menu prints its help and a check mark; the click logs, which the log echoes.
  ASSERT_TRUE(p.Send("?\n99\n3\n"));
  EXPECT_TRUE(Eventually([&] { return logged("remote control paused=true (tray)"); })) << log();
  EXPECT_TRUE(answers());

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(log().ends_with(" EmberSlate stopped\n")) << log();
}

// Started with standard input, output and error closed (as some service managers and careless
// parents do): the files the program opens must not take their places, or the menu would write
// into the instance lock and the log's echo into the log.
TEST_F(ProcessTest, ClosedStandardDescriptorsAreNotReused) {
  ChildProcess p("/bin/sh", {"-c", R"(exec "$0" "$@" <&- >&- 2>&-)", Binary(), "-console"}, env());
  ASSERT_TRUE(Eventually([&] { return listening(); })) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);

  auto lock = base::ReadFile(data_ + "/.instance.lock");
  ASSERT_OK(lock);
  EXPECT_EQ(lock->find("EmberSlate menu"), std::string::npos) << *lock;
  const std::string text = log();
  EXPECT_TRUE(text.ends_with(" EmberSlate stopped\n")) << text;
  std::istringstream lines(text);
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(seen.insert(line).second) << "logged twice: " << line;
  }
}

// A Mac starts programs with a soft limit of 256 open files, far below the hard one; the program
// takes all it may have, so a flood of connections does not starve its own files.
TEST_F(ProcessTest, TheOpenFileLimitIsRaisedToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 1024) GTEST_SKIP() << "the hard limit here is below 1024";
  ChildProcess p(
      "/bin/sh",
      {"-c", R"(ulimit -S -n 256 && ulimit -H -n 1024 && exec "$0" "$@")", Binary(), "-console"},
      env());
  ASSERT_TRUE(Eventually([&] { return listening(); })) << p.Stderr();
  // The child is the shell, become the program.
  auto limits = base::ReadFile("/proc/" + std::to_string(p.Pid()) + "/limits");
  ASSERT_OK(limits);
  std::istringstream lines(*limits);
  std::string open_files;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Max open files")) open_files = line;
  }
  std::istringstream fields(open_files.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "1024") << open_files;
  EXPECT_EQ(hard, "1024") << open_files;
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

}  // namespace
}  // namespace emberslate::blackbox
