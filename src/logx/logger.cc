/*
 * Builds each log line from the clock's stamp, a space, the redacted message and exactly one
 * trailing line feed, then under mu_ adds it to the ring, queues it for echo and appends it to the
 * current file. The echo itself runs after mu_ is released. The file is opened lazily on the first
 * write, and again after Close or a rotation; fd_ and size_ track it between calls.
 */
#include "logx/logger.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace emberslate::logx {

std::string Redact(std::string_view message) {
  static const re2::RE2 kSecret(
      R"re((?i)(bearer\s+|token["=:\s]+|key["=:\s]+|pin["=:\s]+)([A-Za-z0-9_\-\.]{6,}))re");
  std::string out(message);
  // Group 1 (the prefix and its separator) is kept and group 2 is dropped, so "pin=654321" becomes
  // "pin=[redacted]". Values shorter than six characters, such as "1234", stay as they are.
  re2::RE2::GlobalReplace(&out, kSecret, "\\1[redacted]");
  return out;
}

// Binds clock_ to *opt_.clock, so Options.clock must be set and must outlive the logger.
Logger::Logger(Options options) : opt_(std::move(options)), clock_(*opt_.clock) {}

Logger::~Logger() {
  base::MutexLock lock(&mu_);
  closeLocked();
}

std::string Logger::path(int i) const {
  if (i == 0) return base::JoinPath(opt_.dir, opt_.name + ".log");
  return base::JoinPath(opt_.dir, fmt::format("{}.{}.log", opt_.name, i));
}

void Logger::Log(std::string_view message) {
  std::string line = clock_.Now().LogStamp();
  line.push_back(' ');
  line += Redact(message);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  line.push_back('\n');

  {
    base::MutexLock lock(&mu_);
    ring_.push_back(line);
    while (ring_.size() > kRingLines) ring_.pop_front();
    // Queued under the same lock as the ring, so the echo order equals the ring order; echoPending
    // then writes the queue with mu_ no longer held.
    if (opt_.echo) to_echo_.push_back(line);
    appendLocked(line);
  }
  if (opt_.echo) echoPending();
}

void Logger::appendLocked(const std::string& line) {
  if (opt_.dir.empty()) return;
  if (fd_ < 0 && !openLocked()) return;
  // size_ includes whatever the file held when it was opened: with a limit of 250 and 200 bytes
  // written, a 100-byte line rotates first.
  if (size_ + static_cast<int64_t>(line.size()) > opt_.max_bytes) {
    rotateLocked();
    if (fd_ < 0) return;
  }
  size_t done = 0;
  while (done < line.size()) {
    // Loops over partial writes and retries on EINTR; any other error stops the loop, and size_
    // grows only by the bytes actually written.
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(n);
  }
  size_ += static_cast<int64_t>(done);
}

void Logger::echoPending() {
  // Whoever holds echo_mu_ writes every line waiting, its own and others', in order. The caller's
  // line was queued before it got here: either it is still waiting and goes out now, or a thread
  // that held echo_mu_ before has written it already.
  base::MutexLock echoing(&echo_mu_);
  std::deque<std::string> lines;
  {
    base::MutexLock lock(&mu_);
    lines.swap(to_echo_);
  }
  for (const std::string& line : lines) opt_.echo(line);
}

bool Logger::openLocked() {
  if (!base::MakeDirs(opt_.dir, 0700)) return false;
  const std::string p = path(0);
  fd_ = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  struct stat st {};
  // Starting from the existing size makes files left by an earlier run count toward max_bytes.
  size_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
  return true;
}

void Logger::rotateLocked() {
  closeLocked();
  ::unlink(path(opt_.keep).c_str());
  // Shifts from the highest number down so no file overwrites a newer one: with keep 3, .2 goes to
  // .3, .1 to .2, and name.log to .1. A missing file just makes its rename fail.
  for (int n = opt_.keep - 1; n >= 0; --n) ::rename(path(n).c_str(), path(n + 1).c_str());
  openLocked();
}

void Logger::closeLocked() {
  if (fd_ >= 0) ::close(fd_);
  // Setting -1 makes a second close a no-op and tells appendLocked to reopen.
  fd_ = -1;
}

std::vector<std::string> Logger::Tail(size_t n) const {
  base::MutexLock lock(&mu_);
  const size_t count = std::min(n, ring_.size());
  // With 400 lines and n = 5, this copies the last five, oldest first.
  return std::vector<std::string>(ring_.end() - static_cast<std::ptrdiff_t>(count), ring_.end());
}

void Logger::Close() {
  base::MutexLock lock(&mu_);
  closeLocked();
}

}  // namespace emberslate::logx
