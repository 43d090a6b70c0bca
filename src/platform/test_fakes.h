// Fakes of the platform seams for the module's tests: Mac tools and a runner that record every
// command and answer as the test scripts them, and a table of files for the launch plans.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <png.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "platform/os.h"
#include "platform/process.h"
#include "platform/tools.h"

namespace emberslate::platform {

// "program arg1 arg2" with each argument in brackets, so that spaces inside arguments show:
// "/usr/bin/open [-a] [Visual Studio Code]".
inline std::string Describe(const Command& c) {
  std::string s = c.program;
  for (const auto& a : c.args) s += " [" + a + "]";
  if (!c.dir.empty()) s += " in " + c.dir;
  if (!c.input.empty()) s += " < " + c.input;
  return s;
}

// Records every call; `answer` (by default: success without output) says how a run ends, and
// `start_error`, when set, makes every start fail.
class FakeTools : public Tools, public Runner {
 public:
  std::function<RunResult(const Command&)> answer = [](const Command&) {
    RunResult r;
    r.exit_code = 0;
    return r;
  };
  std::optional<base::Error> start_error;

  RunResult Run(const Command& command, std::chrono::milliseconds timeout) override {
    base::MutexLock lock(&mu_);
    runs.push_back(command);
    timeouts.push_back(timeout);
    return answer(command);
  }
  base::Result<int> Start(const Command& command) override {
    base::MutexLock lock(&mu_);
    starts.push_back(command);
    if (start_error) return base::Fail(*start_error);
    return 4242;
  }

  std::vector<std::string> RunLines() const {
    std::vector<std::string> out;
    for (const auto& c : runs) out.push_back(Describe(c));
    return out;
  }
  std::vector<std::string> StartLines() const {
    std::vector<std::string> out;
    for (const auto& c : starts) out.push_back(Describe(c));
    return out;
  }

  std::vector<Command> runs;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<Command> starts;

 private:
  base::Mutex mu_;
};

inline RunResult Exited(int code, std::string out = "", std::string err = "") {
  RunResult r;
  r.exit_code = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

// A file system of a few entries: path → status. Everything else does not exist.
inline StatFunc FakeFiles(std::map<std::string, FileStatus> files) {
  return [files = std::move(files)](const std::string& path) -> base::Result<FileStatus> {
    auto it = files.find(path);
    if (it == files.end()) {
      return base::Fail(base::Errorf("stat {}: no such file or directory", path));
    }
    return it->second;
  };
}

inline constexpr FileStatus kFolder{.folder = true, .permissions = 0755};
inline constexpr FileStatus kDocument{.folder = false, .permissions = 0644};
inline constexpr FileStatus kExecutable{.folder = false, .permissions = 0755};

// The width and height of a PNG, read back with libpng; {0, 0} when it is not one.
inline std::pair<int, int> pngSize(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {0, 0};
  std::pair<int, int> size{static_cast<int>(image.width), static_cast<int>(image.height)};
  png_image_free(&image);
  return size;
}

}  // namespace emberslate::platform
