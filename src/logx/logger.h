// The application's diary: one line per event with a local timestamp, kept in a size-limited
// file that rotates through a fixed number of older files, optionally echoed (to standard error),
// and the most recent 400 lines kept in memory for the settings page. Anything that looks like a
// token, key, PIN or bearer credential is replaced by "[redacted]" before a line is stored or
// echoed. Any thread may log; logging never fails visibly and never stops the program. A slow
// terminal slows only the threads that log to it: the echo is written outside the logger's lock,
// so the ring and the file stay available, and lines are echoed in the order they were logged.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace emberslate::logx {

// How other parts of the program log: an already formatted message, without the timestamp.
using LogFunc = std::function<void(std::string_view message)>;

inline constexpr size_t kRingLines = 400;

// `message` with every credential-looking value replaced by "[redacted]".
std::string Redact(std::string_view message);

class Logger {
 public:
  struct Options {
    std::string dir;              // folder of the files; empty: no files are written
    std::string name;             // base name of the files ("emberslate")
    int64_t max_bytes = 2097152;  // size limit of the current file
    int keep = 3;                 // older files kept
    std::function<void(std::string_view line)> echo;  // also gets every line, when set
    const base::Clock* clock = nullptr;               // required: stamps every line
  };

  explicit Logger(Options options);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Printf("listening: {} on {}", role, addr): formats with {fmt} and logs the result.
  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    Log(fmt::format(format, std::forward<Args>(args)...));
  }

  // Logs one message: redacted, stamped, ended with exactly one line feed (line feeds inside
  // stay), added to the ring, echoed, and appended to the current file, rotating it first when
  // the line would push it past max_bytes.
  void Log(std::string_view message) EXCLUDES(echo_mu_, mu_);

  // A LogFunc that logs through this logger; valid as long as the logger lives.
  LogFunc Func() {
    return [this](std::string_view m) { Log(m); };
  }

  // The last `n` lines of the ring (fewer when it holds fewer), oldest first, each with its
  // line feed.
  std::vector<std::string> Tail(size_t n) const EXCLUDES(mu_);

  // Closes the current file; a later line opens it again.
  void Close() EXCLUDES(mu_);

  // The file path(i) names, for tests that look at the files.
  std::string PathForTest(int i) const { return path(i); }

 private:
  // dir/name.log for 0, dir/name.i.log otherwise.
  std::string path(int i) const;
  // Appends `line` to the current file, opening or rotating it first as needed.
  void appendLocked(const std::string& line) REQUIRES(mu_);
  bool openLocked() REQUIRES(mu_);
  void rotateLocked() REQUIRES(mu_);
  void closeLocked() REQUIRES(mu_);
  // Echoes the lines waiting in to_echo_, oldest first.
  void echoPending() EXCLUDES(echo_mu_, mu_);

  const Options opt_;
  const base::Clock& clock_;

  // Held by the one thread that writes to the terminal, across the write; taken before mu_, never
  // while holding it, so a slow terminal never holds up the ring or the file.
  base::Mutex echo_mu_ ACQUIRED_BEFORE(mu_);
  mutable base::Mutex mu_;  // guards everything below, and orders ring, file and echo alike
  int fd_ GUARDED_BY(mu_) = -1;
  int64_t size_ GUARDED_BY(mu_) = 0;
  std::deque<std::string> ring_ GUARDED_BY(mu_);
  // Lines logged but not yet echoed, in the order they were logged.
  std::deque<std::string> to_echo_ GUARDED_BY(mu_);
};

}  // namespace emberslate::logx
