// Real programs through the real runner: what is collected, what is killed, and that nothing is
// left behind. Every child a test starts either ends by itself or is killed by the test.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/text.h"
#include "platform/macsim/macsim.h"
#include "platform/os.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Waits until `done` holds, looking every few milliseconds, for at most 20 seconds. A started
// child runs on its own: the test can only watch for its effect.
bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Gone, and reaped: a zombie still answers kill(pid, 0).
bool reaped(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// True when the process no longer runs (gone, or a zombie some other parent has yet to reap).
bool notRunning(int pid) {
#if defined(__linux__)
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
#else
  return reaped(pid);
#endif
}

// The number of this process's threads (Linux only: -1 elsewhere).
int threadCount() {
#if defined(__linux__)
  int n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
#else
  return -1;
#endif
}

std::string readFile(const std::string& path) {
  auto r = base::ReadFile(path);
  return r ? *r : "";
}

TEST(ProcessRunnerTest, CollectsOutputAndExitStatus) {
  ProcessRunner runner;
  RunResult r = runner.Run({.program = "/bin/sh", .args = {"-c", "echo out; echo err >&2; exit 4"}},
                           seconds(20));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_ERROR(RunStatus(r), "exit status 4");

  RunResult ok = runner.Run({.program = "/bin/sh", .args = {"-c", "true"}}, kNoTimeout);
  EXPECT_OK(RunStatus(ok));
  EXPECT_EQ(ok.exit_code, 0);
}

TEST(ProcessRunnerTest, ArgumentsArePassedAsTheyAre) {
  ProcessRunner runner;
  const std::vector<std::string> args = {"a b", "$HOME", "; rm -rf /", "\"q\"", ""};
  std::vector<std::string> printf_args = {"%s|\\n"};
  printf_args.insert(printf_args.end(), args.begin(), args.end());
  RunResult r = runner.Run({.program = "/usr/bin/printf", .args = printf_args}, seconds(20));
  ASSERT_OK(RunStatus(r));
  EXPECT_EQ(r.out, "a b|\n$HOME|\n; rm -rf /|\n\"q\"|\n|\n");
}

TEST(ProcessRunnerTest, FeedsStandardInputAndRunsInTheFolder) {
  ProcessRunner runner;
  const std::string big(1 << 20, 'x');  // more than a pipe holds: reading and writing interleave
  RunResult r = runner.Run({.program = "/bin/cat", .input = big}, seconds(20));
  ASSERT_OK(RunStatus(r));
  EXPECT_EQ(r.out.size(), big.size());
  EXPECT_EQ(r.out, big);

  // A program that does not read its input is not an error.
  RunResult ignored = runner.Run({.program = "/bin/true", .input = big}, seconds(20));
  EXPECT_OK(RunStatus(ignored));

  testing::TempDir dir;
  char* real = ::realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string want = std::string(real) + "\n";
  ::free(real);
  RunResult pwd =
      runner.Run({.program = "/bin/sh", .args = {"-c", "pwd -P"}, .dir = dir.path()}, seconds(20));
  ASSERT_OK(RunStatus(pwd));
  EXPECT_EQ(pwd.out, want);
}

TEST(ProcessRunnerTest, KillsAtTheDeadline) {
  ProcessRunner runner;
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"sleeper", "echo started; exec sleep 30"},
      {"closes its output and keeps running", "exec >&- 2>&-; sleep 30"},
      {"helper holding the output", "sleep 30 & echo $!; wait"},
  };
  for (const auto& c : cases) {
    RunResult r = runner.Run({.program = "/bin/sh", .args = {"-c", c.script}}, milliseconds(300));
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_TRUE(base::Is(*r.error, base::kDeadlineExceeded)) << c.name;
    EXPECT_EQ(r.error->message(), "context deadline exceeded") << c.name;
    if (std::string_view(c.name) == "helper holding the output") {
      // The helper was killed with the tool (its process group), not left holding the pipe.
      const int helper = std::atoi(std::string(base::TrimSpace(r.out)).c_str());
      ASSERT_GT(helper, 0) << r.out;
      EXPECT_TRUE(eventually([&] { return notRunning(helper); }));
    }
  }
}

// A launcher that starts a game and exits leaves the game holding its output: the run ends with
// the launcher, and the game is neither killed nor broken by the pipe going away.
TEST(ProcessRunnerTest, EndsWithTheProgramNotWithWhatItLeftRunning) {
  ProcessRunner runner;
  testing::TempDir dir;
  // The helper writes to the inherited output only after the run has returned (the test creates
  // "go"), and records that it lived through that write.
  const std::string script =
      "(while [ ! -e go ]; do sleep 0.05; done; echo late; echo alive > survived; exec sleep 30) &"
      " echo hi $!; exit 0";
  const auto began = std::chrono::steady_clock::now();
  RunResult r =
      runner.Run({.program = "/bin/sh", .args = {"-c", script}, .dir = dir.path()}, seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(5));
  ASSERT_OK(RunStatus(r));
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_TRUE(r.out.starts_with("hi ")) << r.out;
  const int helper = std::atoi(r.out.c_str() + 3);
  ASSERT_GT(helper, 0) << r.out;
  EXPECT_EQ(::kill(helper, 0), 0);  // left running

  ASSERT_OK(base::WriteFile(dir.Path("go"), ""));
  EXPECT_TRUE(eventually([&] { return readFile(dir.Path("survived")) == "alive\n"; }));
  ::kill(helper, SIGKILL);
  EXPECT_TRUE(eventually([&] { return notRunning(helper); }));
}

TEST(ProcessRunnerTest, SignalsAndStartFailures) {
  ProcessRunner runner;
  RunResult term = runner.Run({.program = "/bin/sh", .args = {"-c", "kill -TERM $$"}}, seconds(20));
  EXPECT_EQ(term.signal, SIGTERM);
  EXPECT_ERROR(RunStatus(term), "signal: terminated");

  RunResult missing = runner.Run({.program = "/nonexistent/prog"}, seconds(20));
  EXPECT_ERROR(RunStatus(missing), "start /nonexistent/prog: No such file or directory");
  RunResult no_dir = runner.Run({.program = "/bin/true", .dir = "/nonexistent"}, seconds(20));
  EXPECT_ERROR(RunStatus(no_dir), "chdir /nonexistent: No such file or directory");

  EXPECT_ERROR(runner.Start({.program = "/nonexistent/prog"}),
               "start /nonexistent/prog: No such file or directory");
  testing::TempDir dir;
  ASSERT_OK(base::WriteFile(dir.Path("plain"), "not a program", 0644));
  EXPECT_ERROR(runner.Start({.program = dir.Path("plain")}),
               "start " + dir.Path("plain") + ": Permission denied");
}

TEST(ProcessRunnerTest, StartDetachesAndReaps) {
  ProcessRunner runner;
  auto pid = runner.Start({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_OK(pid);
  EXPECT_EQ(::getsid(*pid), *pid);  // leader of its own session
  EXPECT_EQ(::kill(*pid, 0), 0);    // Start returned while it runs
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return reaped(*pid); }));

  auto quick = runner.Start({.program = "/bin/true"});
  ASSERT_OK(quick);
  EXPECT_TRUE(eventually([&] { return reaped(*quick); }));
}

// However many programs run at once, one thread waits for them all, and it goes with the runner.
TEST(ProcessRunnerTest, OneWaiterForEveryStartedProgram) {
  if (threadCount() < 0) GTEST_SKIP() << "threads are counted through /proc";
  // A sanitizer's runtime starts a thread of its own with the first thread the process makes;
  // one made and joined here first keeps it out of the runner's count.
  std::thread([] {}).join();
  const int before = threadCount();
  std::vector<int> pids;
  {
    ProcessRunner runner;
    for (int i = 0; i < 6; ++i) {
      auto pid = runner.Start({.program = "/bin/sleep", .args = {"30"}, .input = "ignored"});
      ASSERT_OK(pid);
      pids.push_back(*pid);
    }
    EXPECT_EQ(threadCount(), before + 1);
    for (const int pid : pids) ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (const int pid : pids) EXPECT_TRUE(eventually([&] { return reaped(pid); })) << pid;
  }
  EXPECT_TRUE(eventually([&] { return threadCount() == before; }))
      << threadCount() << " threads, " << before << " before the runner";
}

// A runner going away stops its waiter at once, whatever still runs: a game may run for hours.
TEST(ProcessRunnerTest, DestroyingTheRunnerDoesNotWaitForItsPrograms) {
  auto runner = std::make_unique<ProcessRunner>();
  auto pid = runner->Start({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_OK(pid);
  auto destroyed = std::async(std::launch::async, [&] { runner.reset(); });
  // Only a failure waits this long: a runner that works goes at once.
  const bool gone = destroyed.wait_for(seconds(10)) == std::future_status::ready;
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  destroyed.wait();
  EXPECT_TRUE(gone) << "the runner waited for its program";
  // No longer anyone's to wait for but this test's.
  int status = 0;
  EXPECT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(ProcessRunnerTest, StartFeedsStandardInput) {
  ProcessRunner runner;
  testing::TempDir dir;
  auto pid = runner.Start({.program = "/bin/sh",
                           .args = {"-c", "cat > got.txt && mv got.txt done.txt"},
                           .dir = dir.path(),
                           .input = "display dialog \"hi\"\n"});
  ASSERT_OK(pid);
  EXPECT_TRUE(eventually([&] { return base::Exists(dir.Path("done.txt")); }));
  EXPECT_EQ(readFile(dir.Path("done.txt")), "display dialog \"hi\"\n");
  EXPECT_TRUE(eventually([&] { return reaped(*pid); }));
}

TEST(ExecToolsTest, RunsTheNamedProgram) {
  ExecTools tools(std::make_shared<ProcessRunner>());
  auto out = internal::run(tools, seconds(20), "/bin/sh", {"-c", "echo from the tool"});
  ASSERT_OK(out);
  EXPECT_EQ(*out, "from the tool\n");
  EXPECT_ERROR(
      internal::run(tools, seconds(20), "/bin/sh", {"-c", "echo 'No such key' >&2; exit 1"}),
      "sh: No such key");
  auto pid = tools.Start({.program = "/bin/true"});
  ASSERT_OK(pid);
  EXPECT_TRUE(eventually([&] { return reaped(*pid); }));
}

// The OS's operations on ordinary programs, which run for real on every host. The login shells
// read their start-up files from HOME, so HOME is a temporary folder here.
class OSProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
    sim_ = macsim::NewMac({});
    os_ =
        std::make_unique<OS>(OSOptions{.logf = [this](std::string_view m) { log_.emplace_back(m); },
                                       .tools = sim_.tools,
                                       .native = sim_.native,
                                       .runner = std::make_shared<ProcessRunner>(),
                                       .home = home_.path()});
  }
  void TearDown() override {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // The pid in the last "started ... pid=N" line.
  int startedPid() const {
    if (log_.empty()) return -1;
    const size_t eq = log_.back().rfind("pid=");
    return eq == std::string::npos ? -1 : std::atoi(log_.back().c_str() + eq + 4);
  }

  testing::TempDir home_;
  std::optional<std::string> old_home_;
  macsim::Mac sim_;
  std::vector<std::string> log_;
  std::unique_ptr<OS> os_;
};

TEST_F(OSProgramsTest, RunCommandRunsTheShellForReal) {
  struct Case {
    const char* shell;
    const char* command;
    const char* file;
    const char* want;
  } cases[] = {
      {"bash", "echo \"made by $0\" > bash.txt", "bash.txt", "made by /bin/bash\n"},
      {"cmd", "print -r -- made by zsh $ZSH_NAME > zsh.txt", "zsh.txt", "made by zsh zsh\n"},
  };
  for (const auto& c : cases) {
    ASSERT_OK(os_->RunCommand(c.shell, c.command, "~", actions::CommandWindow::kShown));
    const int pid = startedPid();
    ASSERT_GT(pid, 0) << c.shell;
    const std::string file = home_.Path(c.file);
    EXPECT_TRUE(eventually([&] { return readFile(file) == c.want; }))
        << c.shell << ": " << readFile(file);
    EXPECT_TRUE(eventually([&] { return reaped(pid); })) << c.shell;
  }
}

TEST_F(OSProgramsTest, LaunchStartsAnExecutableDetachedInItsFolder) {
  testing::TempDir bin;
  const std::string script = bin.Path("tool.sh");
  // Only shell built-ins before the exec: the test may kill the script at any moment after the
  // marker appears without orphaning a helper.
  ASSERT_OK(base::WriteFile(script,
                            "#!/bin/sh\n{ pwd -P; echo $$; } > \"$1.data\"\n: > \"$1\"\n"
                            "exec sleep 30\n",
                            0755));
  const std::string marker = home_.Path("pid file");
  ASSERT_OK(os_->Launch(script, "'" + marker + "'", ""));
  ASSERT_TRUE(eventually([&] { return base::Exists(marker); }));

  const std::string text = readFile(marker + ".data");
  const size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos) << text;
  char* real = ::realpath(bin.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(text.substr(0, nl), real);
  ::free(real);
  const int pid = std::atoi(text.c_str() + nl + 1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getsid(pid), pid);  // its own session
  EXPECT_EQ(::kill(pid, 0), 0);   // Launch returned while it runs
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return reaped(pid); }));
  EXPECT_EQ(log_, std::vector<std::string>{"launch " + script});
}

TEST_F(OSProgramsTest, RunWaitExitCodes) {
  auto three = os_->RunWait("/bin/sh", {"-c", "exit 3"}, seconds(20));
  ASSERT_OK(three);
  EXPECT_EQ(*three, 3);

  auto zero = os_->RunWait("/bin/sh", {"-c", "exit 0"}, seconds(20));
  ASSERT_OK(zero);
  EXPECT_EQ(*zero, 0);

  auto killed = os_->RunWait("/bin/sh", {"-c", "kill -KILL $$"}, seconds(20));
  ASSERT_OK(killed);
  EXPECT_EQ(*killed, -1);

  auto sleeper = os_->RunWait("/bin/sleep", {"30"}, milliseconds(200));
  ASSERT_FALSE(sleeper);
  EXPECT_TRUE(base::Is(sleeper.error(), base::kDeadlineExceeded));

  // A program that overruns is killed with what it started.
  testing::TempDir dir;
  const std::string pid_file = dir.Path("helper");
  auto overran = os_->RunWait("/bin/sh", {"-c", "sleep 30 & echo $! > '" + pid_file + "'; wait"},
                              milliseconds(500));
  ASSERT_FALSE(overran);
  EXPECT_TRUE(base::Is(overran.error(), base::kDeadlineExceeded));
  const int killed_helper = std::atoi(readFile(pid_file).c_str());
  ASSERT_GT(killed_helper, 0);
  EXPECT_TRUE(eventually([&] { return notRunning(killed_helper); }));

  // One that exits in time is done at once, although its helper still holds its output.
  const auto began = std::chrono::steady_clock::now();
  auto launcher = os_->RunWait(
      "/bin/sh", {"-c", "sleep 30 & echo $! > '" + pid_file + "'; echo hi; exit 0"}, seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(5));
  ASSERT_OK(launcher);
  EXPECT_EQ(*launcher, 0);
  const int helper = std::atoi(readFile(pid_file).c_str());
  ASSERT_GT(helper, 0);
  EXPECT_EQ(::kill(helper, 0), 0);  // left running
  ::kill(helper, SIGKILL);
  EXPECT_TRUE(eventually([&] { return notRunning(helper); }));

  EXPECT_ERROR(os_->RunWait("/nonexistent/CLI_Launcher", {}, seconds(4)),
               "chdir /nonexistent: No such file or directory");
}

}  // namespace
}  // namespace emberslate::platform
