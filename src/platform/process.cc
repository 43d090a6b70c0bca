#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

#if defined(__linux__)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace emberslate::platform {

// Named rather than file-local: the runner's waiter, a class of the header's, holds them.
namespace process_internal {

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

}  // namespace process_internal

namespace {

using process_internal::Fd;
using process_internal::Pipe;

// The open-file limit this process started with, restored in every child; written once by
// RaiseOpenFileLimit before any thread starts.
bool limit_raised = false;
rlimit start_limit{};

using Clock = std::chrono::steady_clock;

base::Error sysError(std::string_view what, int errnum) {
  return base::Errorf("{}: {}", what, std::strerror(errnum));
}

base::Result<Pipe> makePipe() {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(sysError("pipe", errno));
#else
  // Not atomic: a child forked by another thread in between inherits these, but every child we
  // fork marks all inherited descriptors close-on-exec before it executes anything.
  if (::pipe(fds) != 0) return base::Fail(sysError("pipe", errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
#if defined(F_SETNOSIGPIPE)
  ::fcntl(fds[1], F_SETNOSIGPIPE, 1);
#endif
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

base::Result<Fd> openDevNull(int flags) {
  const int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", "/dev/null", errno));
  return Fd(fd);
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes to a pipe whose reader may have gone away without the process dying of SIGPIPE. Gives
// the byte count written, or -1 with errno set.
ssize_t writeNoSigpipe(int fd, const char* data, size_t size) {
#if defined(F_SETNOSIGPIPE)
  return ::write(fd, data, size);  // the pipe was made with F_SETNOSIGPIPE
#else
  // SIGPIPE for a write is sent to the writing thread: block it for the call and take back the
  // one the write may have raised.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const ssize_t n = ::write(fd, data, size);
  const int err = errno;
  if (n < 0 && err == EPIPE) {
    const timespec zero{};
    ::sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
#endif
}

// Where a child that failed before running the program says why, through the error pipe.
struct ChildFailure {
  enum Stage : int { kChdir = 1, kExec = 2 };
  int stage;
  int errnum;
};

enum class Session { kOwnGroup, kNewSession };

struct Spawned {
  pid_t pid;
};

void moveTo(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// Forks and executes `command` with the given standard descriptors. Only async-signal-safe calls
// happen between fork and exec: everything the child needs is prepared before.
base::Result<Spawned> spawn(const Command& command, Session session, int in_fd, int out_fd,
                            int err_fd) {
  std::string program = command.program;
  if (!program.empty() && program.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) program = base::JoinPath(cwd, program);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* dir = command.dir.empty() ? nullptr : command.dir.c_str();
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

  auto failure_pipe = makePipe();
  if (!failure_pipe) return base::Fail(failure_pipe.error());
  const int report_fd = failure_pipe->write.get();

  const pid_t pid = ::fork();
  if (pid < 0) return base::Fail(sysError("fork", errno));
  if (pid == 0) {
    if (session == Session::kNewSession) {
      ::setsid();
    } else {
      ::setpgid(0, 0);
    }
    // Signals this process ignores or blocks must not stay ignored or blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    if (limit_raised) ::setrlimit(RLIMIT_NOFILE, &start_limit);
    moveTo(in_fd, 0);
    moveTo(out_fd, 1);
    moveTo(err_fd, 2);
    // Descriptors other threads opened without close-on-exec (or a pipe of a concurrent run)
    // must not leak into a program that may live for hours and keep them open.
#if defined(__linux__)
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
    {
      for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ChildFailure failure{};
    if (dir != nullptr && ::chdir(dir) != 0) {
      failure = {ChildFailure::kChdir, errno};
    } else {
      ::execve(argv[0], argv.data(), environ);
      failure = {ChildFailure::kExec, errno};
    }
    [[maybe_unused]] ssize_t n = ::write(report_fd, &failure, sizeof failure);
    ::_exit(127);
  }

  failure_pipe->write.reset();
  ChildFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n = ::read(failure_pipe->read.get(), reinterpret_cast<char*>(&failure) + got,
                             sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) return Spawned{pid};  // the pipe closed on exec: the program runs

  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got == sizeof failure && failure.stage == ChildFailure::kChdir) {
    return base::Fail(base::PathError("chdir", command.dir, failure.errnum));
  }
  return base::Fail(
      base::PathError("start", program, got == sizeof failure ? failure.errnum : EIO));
}

void fillStatus(int status, RunResult& result) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

int waitBlocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it has left its group
}

std::string signalName(int sig) {
  switch (sig) {
    case SIGKILL:
      return "killed";
    case SIGTERM:
      return "terminated";
    case SIGINT:
      return "interrupt";
    case SIGHUP:
      return "hangup";
    case SIGQUIT:
      return "quit";
    case SIGABRT:
      return "aborted";
    case SIGSEGV:
      return "segmentation fault";
    case SIGBUS:
      return "bus error";
    case SIGILL:
      return "illegal instruction";
    case SIGFPE:
      return "floating point exception";
    case SIGPIPE:
      return "broken pipe";
    case SIGTRAP:
      return "trace/breakpoint trap";
    default:
      return fmt::format("signal {}", sig);
  }
}

// How often a waited-for program is looked at for its exit: soon after it starts (most tools end
// at once), then less often the longer it stays quiet.
constexpr std::chrono::milliseconds kFirstExitCheck{1};
constexpr std::chrono::milliseconds kLastExitCheck{50};
// How long output is still read once the program has exited, for what its descendants left in
// the pipes; they may hold the pipes open far longer.
constexpr std::chrono::milliseconds kDrainAfterExit{200};

}  // namespace

// Looks after what outlives the runner's calls, all on one thread: it feeds started programs their
// input, reaps them when they exit, and reads and drops what descendants of a finished program
// still write to its output. (Closing those pipes would kill the descendants with SIGPIPE, and
// never reading would block them on a full pipe.) The thread polls the pipes and looks for exits
// with waitpid on the pids it was given, never on any other, so Run's own waits are untouched;
// no SIGCHLD handler is needed.
class ProcessRunner::Waiter {
 public:
  Waiter() = default;
  ~Waiter() EXCLUDES(mu_);
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Feeds `input` to the child through `in` (when open), and reaps `pid` once it exits.
  void Adopt(pid_t pid, Fd in, std::string input) EXCLUDES(mu_);
  // Reads and drops what arrives on `fds` until every writer has closed them.
  void Discard(std::vector<Fd> fds) EXCLUDES(mu_);

 private:
  struct Feed {
    Fd fd;
    std::string data;
    size_t done = 0;
  };
  // What the thread works on: its own between handovers, so it polls without the lock.
  struct Work {
    std::vector<pid_t> children;
    std::vector<Feed> feeds;
    std::vector<Fd> drains;
  };

  // Starts the thread unless it runs; false when it cannot be started.
  bool startLocked() REQUIRES(mu_);
  void wake();
  void run();
  // Takes what was handed over since the last call; false once the waiter stops.
  bool take(Work& work, bool& new_child) EXCLUDES(mu_);

  base::Mutex mu_;  // guards the handover below and the thread's start and stop
  Work handed_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::jthread thread_ GUARDED_BY(mu_);
  // Wakes the thread from its poll when work is handed over or the waiter stops; made with the
  // thread, and closed only after it is joined.
  Pipe wake_;
};

namespace {

// How often the waiter looks for the exit of the programs it waits for: soon after one starts
// (most end at once), then less often the longer they run.
constexpr std::chrono::milliseconds kFirstReap{5};
constexpr std::chrono::milliseconds kLastReap{1000};

}  // namespace

ProcessRunner::Waiter::~Waiter() {
  std::jthread thread;
  {
    base::MutexLock lock(&mu_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  wake();
  thread.join();
}

bool ProcessRunner::Waiter::startLocked() {
  if (thread_.joinable()) return true;
  if (stopping_) return false;
  if (wake_.read.get() < 0) {
    auto pipe = makePipe();
    if (!pipe) return false;
    setNonBlocking(pipe->read.get());
    setNonBlocking(pipe->write.get());
    wake_ = std::move(*pipe);
  }
  try {
    thread_ = std::jthread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ProcessRunner::Waiter::wake() {
  const char byte = 0;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(wake_.write.get(), &byte, 1);
}

void ProcessRunner::Waiter::Adopt(pid_t pid, Fd in, std::string input) {
  {
    base::MutexLock lock(&mu_);
    // Without a thread the child still runs, and becomes a zombie only once it ends; its input
    // closes here.
    if (!startLocked()) return;
    if (in.get() >= 0) {
      setNonBlocking(in.get());
      handed_.feeds.push_back(Feed{.fd = std::move(in), .data = std::move(input)});
    }
    handed_.children.push_back(pid);
  }
  wake();
}

void ProcessRunner::Waiter::Discard(std::vector<Fd> fds) {
  {
    base::MutexLock lock(&mu_);
    // Without a thread the pipes close with `fds`, and a descendant that still writes learns
    // that the reader has gone.
    if (!startLocked()) return;
    for (Fd& fd : fds) {
      setNonBlocking(fd.get());
      handed_.drains.push_back(std::move(fd));
    }
  }
  wake();
}

bool ProcessRunner::Waiter::take(Work& work, bool& new_child) {
  base::MutexLock lock(&mu_);
  if (stopping_) return false;
  new_child = !handed_.children.empty();
  for (pid_t pid : handed_.children) work.children.push_back(pid);
  for (Feed& f : handed_.feeds) work.feeds.push_back(std::move(f));
  for (Fd& fd : handed_.drains) work.drains.push_back(std::move(fd));
  handed_ = Work{};
  return true;
}

void ProcessRunner::Waiter::run() {
  Work work;
  auto nap = kFirstReap;
  for (;;) {
    bool new_child = false;
    if (!take(work, new_child)) break;
    if (new_child) nap = kFirstReap;
    std::erase_if(work.children, [](pid_t pid) {
      int status = 0;
      pid_t w;
      do {
        w = ::waitpid(pid, &status, WNOHANG);
      } while (w < 0 && errno == EINTR);
      return w != 0;  // reaped, or not ours to wait for any more
    });

    // The wake-up pipe, then the inputs, then the outputs, in this order.
    std::vector<pollfd> fds;
    fds.push_back({wake_.read.get(), POLLIN, 0});
    for (const Feed& f : work.feeds) fds.push_back({f.fd.get(), POLLOUT, 0});
    for (const Fd& fd : work.drains) fds.push_back({fd.get(), POLLIN, 0});
    const int timeout = work.children.empty() ? -1 : static_cast<int>(nap.count());
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // nothing sensible is left to do; the destructor still joins
    }
    if (ready == 0) {
      // Programs that run on are looked at less and less often.
      nap = std::min(nap * 2, kLastReap);
      continue;
    }
    if (fds[0].revents != 0) {
      char buf[64];
      while (::read(wake_.read.get(), buf, sizeof buf) > 0) {
      }
    }
    size_t i = 1;
    for (Feed& f : work.feeds) {
      if (fds[i++].revents == 0) continue;
      const ssize_t n = writeNoSigpipe(f.fd.get(), f.data.data() + f.done, f.data.size() - f.done);
      if (n > 0) f.done += static_cast<size_t>(n);
      // Done, or the program stopped reading.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || f.done == f.data.size()) f.fd.reset();
    }
    for (Fd& fd : work.drains) {
      if (fds[i++].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) fd.reset();
    }
    std::erase_if(work.feeds, [](const Feed& f) { return f.fd.get() < 0; });
    std::erase_if(work.drains, [](const Fd& fd) { return fd.get() < 0; });
  }
  // Whatever has exited by now is reaped; the rest is no longer waited for.
  for (pid_t pid : work.children) {
    while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
  }
}

ProcessRunner::ProcessRunner() : waiter_(std::make_unique<Waiter>()) {}

ProcessRunner::~ProcessRunner() = default;

base::Result<void> RunStatus(const RunResult& result) {
  if (result.error) return base::Fail(*result.error);
  if (result.signal != 0) return base::Fail("signal: " + signalName(result.signal));
  if (result.exit_code != 0) return base::Fail(base::Errorf("exit status {}", result.exit_code));
  return {};
}

base::Result<int> RunInItsFolder(Runner& runner, const std::string& program,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout) {
  // A time-out already over leaves no time to run anything.
  if (timeout <= std::chrono::milliseconds::zero()) return base::Fail(base::kDeadlineExceeded);
  RunResult result =
      runner.Run(Command{.program = program, .args = args, .dir = base::DirName(program)}, timeout);
  if (result.error) return base::Fail(*result.error);
  if (result.signal != 0) return -1;
  return result.exit_code;
}

RunResult ProcessRunner::Run(const Command& command, std::chrono::milliseconds timeout) {
  RunResult result;
  const auto fail = [&result](base::Error e) {
    result.error = std::move(e);
    return result;
  };
  const bool with_deadline = timeout > std::chrono::milliseconds::zero();
  const Clock::time_point deadline = Clock::now() + timeout;

  auto out = makePipe();
  if (!out) return fail(out.error());
  auto err = makePipe();
  if (!err) return fail(err.error());
  Pipe in;
  Fd null_in;
  if (!command.input.empty()) {
    auto p = makePipe();
    if (!p) return fail(p.error());
    in = std::move(*p);
  } else {
    auto n = openDevNull(O_RDONLY);
    if (!n) return fail(n.error());
    null_in = std::move(*n);
  }
  const int child_in = command.input.empty() ? null_in.get() : in.read.get();

  auto child = spawn(command, Session::kOwnGroup, child_in, out->write.get(), err->write.get());
  if (!child) return fail(child.error());
  const pid_t pid = child->pid;
  out->write.reset();
  err->write.reset();
  in.read.reset();
  null_in.reset();

  struct Stream {
    Fd* fd;
    std::string* into;
  };
  Stream readers[2] = {{&out->read, &result.out}, {&err->read, &result.err}};
  for (auto& r : readers) setNonBlocking(r.fd->get());
  size_t input_done = 0;
  if (in.write.get() >= 0) setNonBlocking(in.write.get());

  // The program's exit, not the end of its output, ends the wait: a launcher may leave a game
  // running that holds the output open for hours. What is already in the pipes when it exits is
  // still read, for a short while.
  bool exited = false;
  int status = 0;
  Clock::time_point drain_until{};
  auto nap = kFirstExitCheck;
  for (;;) {
    if (!exited) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited = true;
        drain_until = Clock::now() + kDrainAfterExit;
        in.write.reset();  // nobody is left to read the rest
      } else if (w < 0 && errno != EINTR) {
        return fail(sysError("wait", errno));
      }
    }
    pollfd fds[3];
    Stream* owners[3] = {};
    nfds_t count = 0;
    for (auto& r : readers) {
      if (r.fd->get() < 0) continue;
      owners[count] = &r;
      fds[count++] = {r.fd->get(), POLLIN, 0};
    }
    if (exited && count == 0) break;
    if (in.write.get() >= 0) fds[count++] = {in.write.get(), POLLOUT, 0};

    const Clock::time_point now = Clock::now();
    Clock::time_point until;
    if (exited) {
      if (now >= drain_until) break;
      until = drain_until;
    } else {
      if (with_deadline && now >= deadline) {
        killGroup(pid);
        waitBlocking(pid);
        return fail(base::kDeadlineExceeded);
      }
      until = now + nap;
      if (with_deadline) until = std::min(until, deadline);
    }
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const int ready =
        ::poll(fds, count, static_cast<int>(std::clamp<long long>(wait_ms, 0, INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (!exited) {
        killGroup(pid);
        waitBlocking(pid);
      }
      return fail(sysError("poll", errno));
    }
    // A quiet program is looked at less and less often, up to a few times a second.
    if (ready == 0) nap = std::min(nap * 2, kLastExitCheck);
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == nullptr) {  // standard input
        const ssize_t n = writeNoSigpipe(in.write.get(), command.input.data() + input_done,
                                         command.input.size() - input_done);
        if (n > 0) input_done += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || input_done == command.input.size()) {
          in.write.reset();  // done, or the program stopped reading
        }
        continue;
      }
      char buf[16384];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        owners[i]->into->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        owners[i]->fd->reset();
        // Output closing is most often the program exiting: look for the exit at once again
        // rather than after the pause a quiet program earned.
        nap = kFirstExitCheck;
      }
    }
  }

  std::vector<Fd> still_open;
  for (auto& r : readers) {
    if (r.fd->get() >= 0) still_open.push_back(std::move(*r.fd));
  }
  if (!still_open.empty()) waiter_->Discard(std::move(still_open));
  fillStatus(status, result);
  return result;
}

base::Result<int> ProcessRunner::Start(const Command& command) {
  Pipe in;
  Fd null_in;
  if (!command.input.empty()) {
    auto p = makePipe();
    if (!p) return base::Fail(p.error());
    in = std::move(*p);
  } else {
    auto n = openDevNull(O_RDONLY);
    if (!n) return base::Fail(n.error());
    null_in = std::move(*n);
  }
  auto null_out = openDevNull(O_WRONLY);
  if (!null_out) return base::Fail(null_out.error());
  const int child_in = command.input.empty() ? null_in.get() : in.read.get();

  auto child = spawn(command, Session::kNewSession, child_in, null_out->get(), null_out->get());
  if (!child) return base::Fail(child.error());
  in.read.reset();
  const pid_t pid = child->pid;

  waiter_->Adopt(pid, Fd(in.write.release()), command.input);
  return static_cast<int>(pid);
}

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  rlim_t want = lim.rlim_max;
#if defined(OPEN_MAX)
  // A Mac reports no hard limit but refuses a soft one above OPEN_MAX.
  if (want == RLIM_INFINITY) want = OPEN_MAX;
#endif
  if (lim.rlim_cur >= want) return;
  const rlimit before = lim;
  lim.rlim_cur = want;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  start_limit = before;
  limit_raised = true;
}

}  // namespace emberslate::platform
