// Starts the built program as a child process with a chosen environment, collects what it writes
// to standard output and standard error, and waits for it with a time limit. For black-box tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emberslate::blackbox {

// Where the child's standard input comes from.
enum class Input { kDevNull, kPipe };

class ChildProcess {
 public:
  // Starts `program` with `args` and exactly the variables in `env`. Standard input is /dev/null,
  // or a pipe the test writes to with Send. The child starts with every signal unblocked and
  // SIGPIPE at its default disposition, as from a shell.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, Input input = Input::kDevNull);
  ~ChildProcess();  // kills the child if it still runs

  // Writes `text` to the child's standard input (Input::kPipe only); false when it cannot.
  bool Send(std::string_view text);
  // Ends the child's standard input.
  void CloseInput();
  // Stops reading the child's standard output and error, as a reader that went away: the child's
  // next write to either fails (EPIPE), or ends it by SIGPIPE unless it ignores that signal.
  void CloseOutput();

  // Waits until the child exits; gives its exit status, or nothing if it did not end within
  // `limit` (or was killed by a signal).
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  void Signal(int sig);
  pid_t Pid() const { return pid_; }

  // Everything the child wrote so far.
  std::string Stdout();
  std::string Stderr();

 private:
  void drain(int fd, std::string& into);

  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  bool exited_ = false;
  int status_ = 0;
};

// The argument and environment arrays of an exec: built before fork, so that the child does no
// allocation between fork and exec. The pointers refer to the strings held here.
class ExecArrays {
 public:
  ExecArrays(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env);
  ExecArrays(const ExecArrays&) = delete;
  ExecArrays& operator=(const ExecArrays&) = delete;
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// Waits until `done` holds, checking every few milliseconds, for at most `limit`. Gives whether it
// held. (The child runs on its own; the test can only watch for the effect.)
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// The program under test.
inline const char* Binary() { return EMBERSLATE_BINARY; }

}  // namespace emberslate::blackbox
