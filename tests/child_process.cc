/*
 * Starts a program with pipes on its output and error, and on its input when asked, and collects
 * what it writes, for tests that drive a real executable. The constructor spawns the child with a
 * clean signal mask and only the environment that ExecArrays builds. Reads are non-blocking, so
 * drain takes what is buffered and returns at once. Wait, Stdout and Stderr all append to out_ and
 * err_, so text is kept across calls. Eventually polls any condition until it holds or time runs
 * out.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace emberslate::blackbox {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, Input input) {
  // A child that has gone away must fail a write to its input, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  // Only in is preset to -1: pipe2 always fills out and err, but fills in only with kPipe.
  int in[2] = {-1, -1}, out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      (input == Input::kPipe && ::pipe2(in, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 0, 1 and 2 gives the child descriptors without close-on-exec, while the original
  // pipe ends close at exec.
  if (input == Input::kPipe) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  ExecArrays exec(program, args, env);

  // The test process may have signals blocked; the child must start with a clean mask. It ignores
  // SIGPIPE (above), and an ignored signal stays ignored across exec: the child gets the default
  // back, so a test sees what a write to a closed pipe does to the program.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, exec.argv(), exec.envp());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent closes its copy of the input's read end, and above it the write ends of out and
  // err, so that each side sees end of file once the other lets go.
  if (input == Input::kPipe) {
    ::close(in[0]);
    in_fd_ = in[1];
  }
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // Reaping after SIGKILL keeps the killed child from lingering as a zombie.
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool ChildProcess::Send(std::string_view text) {
  while (!text.empty()) {
    if (in_fd_ < 0) return false;
    const ssize_t n = ::write(in_fd_, text.data(), text.size());
    // With SIGPIPE ignored, a write to a child that has gone fails here instead of ending the
    // test.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

void ChildProcess::CloseOutput() {
  drain(out_fd_, out_);
  drain(err_fd_, err_);
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void ChildProcess::drain(int fd, std::string& into) {
  if (fd < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means end of file, and -1 covers "nothing buffered yet" on a non-blocking descriptor,
    // so drain never waits.
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

std::string ChildProcess::Stdout() {
  drain(out_fd_, out_);
  return out_;
}

std::string ChildProcess::Stderr() {
  drain(err_fd_, err_);
  return err_;
}

void ChildProcess::Signal(int sig) {
  // Once the child is reaped, its pid may belong to another process, so no signal is sent after
  // that.
  if (!exited_) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!exited_) {
    // Draining on each pass keeps a child that writes a lot from blocking on a full pipe before it
    // can exit.
    drain(out_fd_, out_);
    drain(err_fd_, err_);
    const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // Sleeps at most 10 ms, waking early when output arrives; poll ignores descriptors that
    // CloseOutput has set to -1.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    ::poll(fds, 2, 10);
  }
  drain(out_fd_, out_);
  drain(err_fd_, err_);
  // A child ended by a signal gives nothing, just as a timeout does. The saved status_ lets later
  // calls answer without waiting again.
  if (!WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

ExecArrays::ExecArrays(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
  args_.push_back(program);
  args_.insert(args_.end(), args.begin(), args.end());
  // Pointers are taken only once args_ is complete, so no later growth moves the strings they
  // point into; argv[0] is the program path.
  for (auto& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  // envp holds only these entries, so the child does not inherit the test's environment.
  for (const auto& [k, v] : env) env_.push_back(k + "=" + v);
  for (auto& e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace emberslate::blackbox
