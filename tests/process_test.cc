// The program as a process among others: its terminal, its standard descriptors, its signals and
// its limits, started the odd ways users and systems start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "child_process.h"
#include "config/config.h"
#include "config/defaults.h"
#include "config/migrate.h"
#include "http_client.h"
#include "program_home.h"
#include "testing/ports.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::blackbox {
namespace {

// The state letter of /proc/<pid>/stat ('R', 'S', 'T' for stopped, ...), or '?' when unreadable.
char processState(pid_t pid) {
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return '?';
  const size_t paren = stat->rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat->size()) return '?';
  return (*stat)[paren + 2];
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The program as a job in the background of a terminal, as after `emberslate &` in an interactive
// shell. A small stand-in for the shell leads a session whose controlling terminal is a
// pseudo-terminal, keeps the terminal's foreground for itself, and starts the program in a process
// group of its own. (The program's parent being in the session matters: the group of a session
// leader started by the test would be orphaned, and the terminal answers an orphaned background
// read with an error instead of stopping the program.) Asked to, the stand-in hands the terminal
// to the program, as `fg` does, then waits for it and exits with its status.
class TerminalJob {
 public:
  TerminalJob(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    int fg[2], report[2];
    if (::pipe2(fg, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return;

    // Everything the children need is made before fork: after it only async-signal-safe calls.
    ExecArrays exec(Binary(), args, env);

    shell_ = ::fork();
    if (shell_ == 0) {
      ::close(master_);
      ::close(fg[1]);
      ::close(report[0]);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(126);
      const pid_t job = ::fork();
      if (job == 0) {
        ::setpgid(0, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        ::execve(exec.argv()[0], exec.argv(), exec.envp());
        ::_exit(127);
      }
      if (job < 0) ::_exit(126);
      // Both set the group, so neither depends on which runs first.
      ::setpgid(job, job);
      (void)::write(report[1], &job, sizeof job);
      ::close(report[1]);
      char byte;
      if (::read(fg[0], &byte, 1) == 1) ::tcsetpgrp(slave, job);
      int status = 0;
      while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    }
    ::close(slave);
    ::close(fg[0]);
    ::close(report[1]);
    fg_write_ = fg[1];
    if (shell_ > 0 && ::read(report[0], &job_, sizeof job_) != sizeof job_) job_ = -1;
    ::close(report[0]);
  }

  ~TerminalJob() {
    if (job_ > 0 && !reaped_) ::kill(job_, SIGKILL);
    if (fg_write_ >= 0) ::close(fg_write_);
    if (shell_ > 0 && !reaped_) ::waitpid(shell_, nullptr, 0);
    if (master_ >= 0) ::close(master_);
  }

  bool Started() const { return job_ > 0 && master_ >= 0; }
  pid_t Pid() const { return job_; }

  // Types `text` on the terminal's keyboard.
  bool Type(std::string_view text) {
    return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Everything shown on the terminal so far (the program's output and the echo of the typing).
  std::string Screen() {
    char buf[4096];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) {
      screen_.append(buf, static_cast<size_t>(n));
    }
    return screen_;
  }
  // Makes the program the terminal's foreground job.
  bool Foreground() { return ::write(fg_write_, "f", 1) == 1; }

  // Sends SIGTERM; gives the program's exit status, or nothing when it did not exit normally
  // within the time limit.
  std::optional<int> Terminate() {
    ::kill(job_, SIGTERM);
    ::close(fg_write_);  // the stand-in waits for the program from now on
    fg_write_ = -1;
    int status = 0;
    if (!Eventually([&] {
          Screen();  // a full terminal would block the program's writes
          return ::waitpid(shell_, &status, WNOHANG) == shell_;
        })) {
      return std::nullopt;
    }
    reaped_ = true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) >= 126) return std::nullopt;
    return WEXITSTATUS(status);
  }

 private:
  pid_t shell_ = -1;  // the stand-in for the shell: this process's child
  pid_t job_ = -1;    // the program: the stand-in's child
  int master_ = -1;
  int fg_write_ = -1;
  bool reaped_ = false;
  std::string screen_;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = ConfigOnFreePorts();
    ASSERT_OK(base::MakeDirs(data_));
    writeConfig();
  }

  void writeConfig() {
    ASSERT_OK(base::WriteFileAtomic(data_ + "/config.json", config::Encode(config_)));
  }

  // Starts the program with `launch`, again on new ports should one be taken meanwhile.
  template <class Program>
  std::unique_ptr<Program> start(const std::function<std::unique_ptr<Program>()>& launch) {
    return StartListening<Program>(home_, config_, data_ + "/config.json", log_path_, launch);
  }

  std::map<std::string, std::string> env() {
    auto env = UserEnv(home_, home_.Path("journal"));
    env["EMBERSLATE_DATA"] = data_;
    return env;
  }

  std::string log() {
    auto text = base::ReadFile(log_path_);
    return text ? *text : "";
  }
  bool logged(const std::string& what) { return log().find(what) != std::string::npos; }
  bool listening() { return logged("listening: landing"); }
  bool answers() {
    return Do({.url =
                   "http://127.0.0.1:" + std::to_string(config_.settings.http_port) + "/api/ping"})
               .status == 200;
  }

  // Makes the first button a bash command that writes one line to a file in the home folder.
  const config::Button& commandButton(const std::string& command) {
    config::Button& button = config_.profiles[0].pages[0].buttons[0];
    button.action = {.type = "command", .target = command, .shell = "bash"};
    return button;
  }
  // Runs `button` through the settings page and gives the line its command wrote to `report`.
  std::string runAndRead(const config::Button& button, const std::string& report) {
    const Answer run = Do(
        {.method = "POST",
         .url = "http://127.0.0.1:" + std::to_string(config_.settings.admin_port) + "/api/run",
         .headers = {"X-EmberSlate-Admin: " + config_.admin_key, "Content-Type: application/json"},
         .body = "{\"buttonId\":\"" + button.id + "\"}"});
    EXPECT_EQ(run.status, 200) << run.body << run.error;
    std::string line;
    EXPECT_TRUE(Eventually([&] {
      auto text = base::ReadFile(report);
      if (!text || !text->ends_with("\n")) return false;
      line = *text;
      return true;
    })) << report;
    return line;
  }

  testing::TempDir home_;
  const std::string data_ = home_.Path("data");
  const std::string log_path_ = data_ + "/logs/emberslate.log";
  config::Config config_;
};

// Standard output and error are pipes whose reader went away (the terminal of a shell pipeline
// closed, a log collector ended): the menu's lines and the log's echo fail to write, and the
// program goes on serving and stops as asked, with its log file complete.
TEST_F(ProcessTest, AGoneReaderOfTheOutputsEndsNothing) {
  auto p = start<ChildProcess>([&] {
    return std::make_unique<ChildProcess>(Binary(), std::vector<std::string>{"-console"}, env(),
                                          Input::kPipe);
  });
  ASSERT_TRUE(Eventually([&] { return listening(); })) << p->Stderr();
  ASSERT_NE(p->Stderr().find("listening: landing"), std::string::npos);
  p->CloseOutput();

  // The menu prints its help and a check mark; the click logs, which the log echoes.
  ASSERT_TRUE(p->Send("?\n99\n3\n"));
  EXPECT_TRUE(Eventually([&] { return logged("remote control paused=true (tray)"); })) << log();
  EXPECT_TRUE(answers());

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_TRUE(log().ends_with(" EmberSlate stopped\n")) << log();
}

// Started in the background of an interactive shell, the program leaves the terminal's input to
// the foreground job (reading it would stop the whole program), and takes it again after `fg`.
TEST_F(ProcessTest, ABackgroundJobLeavesTheTerminalAlone) {
  auto started = start<TerminalJob>(
      [&] { return std::make_unique<TerminalJob>(std::vector<std::string>{"-console"}, env()); });
  TerminalJob& job = *started;
  ASSERT_TRUE(job.Started());
  ASSERT_TRUE(Eventually([&] { return listening(); })) << job.Screen();
  ASSERT_TRUE(Eventually([&] { return job.Screen().find("q quits.") != std::string::npos; }));

  ASSERT_TRUE(job.Type("?\n"));
  // A read of the terminal stops the program at once; a second is plenty to see it happen.
  EXPECT_FALSE(Eventually([&] { return processState(job.Pid()) == 'T'; }, std::chrono::seconds(2)))
      << "stopped by a read of the terminal in the background";
  EXPECT_TRUE(answers());
  EXPECT_EQ(occurrences(job.Screen(), "EmberSlate menu ("), 1u) << job.Screen();

  // In the foreground the menu reads what was typed meanwhile, and prints itself again.
  ASSERT_TRUE(job.Foreground());
  EXPECT_TRUE(Eventually([&] { return occurrences(job.Screen(), "EmberSlate menu (") == 2; }))
      << job.Screen();
  EXPECT_EQ(job.Terminate(), 0);
  EXPECT_TRUE(log().ends_with(" EmberSlate stopped\n")) << log();
}

// Started with standard input, output and error closed (as some service managers and careless
// parents do): the files the program opens must not take their places, or the menu would write
// into the instance lock and the log's echo into the log.
TEST_F(ProcessTest, ClosedStandardDescriptorsAreNotReused) {
  auto p = start<ChildProcess>([&] {
    return std::make_unique<ChildProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", R"(exec "$0" "$@" <&- >&- 2>&-)", Binary(), "-console"},
        env());
  });
  ASSERT_TRUE(Eventually([&] { return listening(); })) << p->Stderr();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);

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
// The program raises its own limit; the programs it runs for a button get the one it was started
// with, since many of them still use select().
TEST_F(ProcessTest, TheOpenFileLimitIsRaisedToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 1024) GTEST_SKIP() << "the hard limit here is below 1024";
  const std::string report = home_.Path("nofile");
  const config::Button& button =
      commandButton("echo \"$(ulimit -S -n) $(ulimit -H -n)\" > '" + report + "'");
  writeConfig();
  auto p = start<ChildProcess>([&] {
    return std::make_unique<ChildProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", R"(ulimit -S -n 256 && ulimit -H -n 1024 && exec "$0" "$@")",
                                 Binary(), "-console"},
        env());
  });
  ASSERT_TRUE(Eventually([&] { return listening(); })) << p->Stderr();
  // The child is the shell, become the program.
  auto limits = base::ReadFile("/proc/" + std::to_string(p->Pid()) + "/limits");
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

  EXPECT_EQ(runAndRead(button, report), "256 1024\n");
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
}

// The program ignores SIGPIPE for itself, and an ignored signal stays ignored across exec: the
// programs it runs for a button must get the default back, or a user's `yes | head` would never
// end.
TEST_F(ProcessTest, ProgramsItRunsStartWithSIGPIPEAtItsDefault) {
  const std::string report = home_.Path("sigign");
  const config::Button& button = commandButton("grep SigIgn /proc/self/status > '" + report + "'");
  writeConfig();
  auto p = start<ChildProcess>(
      [&] { return std::make_unique<ChildProcess>(Binary(), std::vector<std::string>{}, env()); });
  ASSERT_TRUE(Eventually([&] { return listening(); })) << p->Stderr();
  const std::string line = runAndRead(button, report);
  ASSERT_TRUE(line.starts_with("SigIgn:")) << line;
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << line;
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
}

}  // namespace
}  // namespace emberslate::blackbox
