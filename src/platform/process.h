// Running programs: the one seam through which the platform layer starts every child process.
// A program is either run and waited for, with a time-out after which it is killed, or started
// detached as the leader of a new session, where the runner's one waiter thread feeds its input and
// waits for its exit so that it never lingers as a zombie. Ordinary programs (a user's executable,
// the shells) go through a Runner on every host; the Mac's own tools go through `Tools` (tools.h),
// which the simulated Mac replaces on other hosts.
//
// Runners may be used from any number of threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace emberslate::platform {

// What to run.
struct Command {
  // The program's path. A relative path is taken from this process's working folder (not from
  // `dir`), so what was checked before starting is what runs.
  std::string program;
  std::vector<std::string> args;
  // The child's working folder; empty: this process's.
  std::string dir;
  // Written to the child's standard input, which is then closed; empty: standard input is
  // /dev/null.
  std::string input;
};

// How a waited-for program ended. Exactly one holds: `error` is set (it never ran, or it was
// killed at its deadline: base::kDeadlineExceeded), `signal` is non-zero (a signal ended it), or
// it exited with `exit_code`.
struct RunResult {
  std::string out;  // standard output, as far as it was collected
  std::string err;  // standard error, as far as it was collected
  std::optional<base::Error> error;
  int exit_code = -1;
  int signal = 0;
};

// None for a program that exited with status 0; otherwise the result's error, or "exit status %d",
// or "signal: %s" with the signal's name ("signal: killed").
base::Result<void> RunStatus(const RunResult& result);

// The time-out that means "wait as long as it takes".
inline constexpr std::chrono::milliseconds kNoTimeout{0};

class Runner {
 public:
  virtual ~Runner() = default;

  // Runs the program and waits for its exit, collecting standard output and standard error until
  // then and for a moment after (what descendants that outlive it write later is dropped; they
  // are left running). With a positive `timeout`, a program still running at the deadline is
  // killed together with whatever it started in its process group, and the result's error is
  // base::kDeadlineExceeded.
  virtual RunResult Run(const Command& command, std::chrono::milliseconds timeout) = 0;

  // Starts the program as the leader of a new process session, with standard output and standard
  // error on /dev/null, and returns at once. The runner feeds `input` in the background and reaps
  // the child once it exits. Gives the child's process ID, or the error that kept it from starting
  // ("chdir /x: No such file or directory", "start /x: Permission denied").
  virtual base::Result<int> Start(const Command& command) = 0;
};

// Runs `program` with `args` in the program's own folder through `runner`, waiting at most
// `timeout`: its exit status (0 for success), or -1 when a signal ended it. Fails with
// base::kDeadlineExceeded when it outlived the time-out (it is killed) or the time-out is already
// over, or with the error that kept it from starting.
base::Result<int> RunInItsFolder(Runner& runner, const std::string& program,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout);

// Raises this process's soft limit of open files to its hard limit (a Mac's OPEN_MAX when the hard
// limit is unlimited), so a flood of connections cannot starve the listeners, the log and the
// pipes. Programs started afterwards get the limit this process was started with: many still use
// select(), which breaks on descriptors above 1024. Call it once, before any thread starts.
void RaiseOpenFileLimit();

// The Runner that forks and executes real programs. What outlives a call — a started program's
// input and exit, the output that a finished program's descendants still write — is looked after
// by one waiter thread per runner, started with the first such need. Destroying the runner stops
// and joins that thread: programs that have exited by then are reaped, those still running are no
// longer waited for (the system reaps them when this process ends), so a runner should live as
// long as the programs it starts matter to this process.
class ProcessRunner final : public Runner {
 public:
  ProcessRunner();
  ~ProcessRunner() override;
  ProcessRunner(const ProcessRunner&) = delete;
  ProcessRunner& operator=(const ProcessRunner&) = delete;

  RunResult Run(const Command& command, std::chrono::milliseconds timeout) override;
  base::Result<int> Start(const Command& command) override;

 private:
  class Waiter;
  const std::unique_ptr<Waiter> waiter_;
};

}  // namespace emberslate::platform
