// The Mac's command-line tools (open, osascript, pgrep, pmset, scutil, defaults, sips, hdiutil,
// codesign, spctl, ditto and the CGSession tool). Every call of one of them goes through `Tools`,
// so that on a Mac they run for real (ExecTools) and on any other host the simulated Mac
// (macsim/macsim.h) answers for them and writes down what the Mac would have done. Ordinary
// programs — a user's executable, the shells — never go through here: they run for real on every
// host through a Runner (process.h).
//
// Implementations may be used from any number of threads at once.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"
#include "platform/process.h"

namespace emberslate::platform {

inline constexpr const char* kOpenTool = "/usr/bin/open";
inline constexpr const char* kOsascriptTool = "/usr/bin/osascript";
inline constexpr const char* kPgrepTool = "/usr/bin/pgrep";
inline constexpr const char* kPmsetTool = "/usr/bin/pmset";
inline constexpr const char* kScutilTool = "/usr/sbin/scutil";
inline constexpr const char* kDefaultsTool = "/usr/bin/defaults";
inline constexpr const char* kSipsTool = "/usr/bin/sips";
inline constexpr const char* kHdiutilTool = "/usr/bin/hdiutil";
inline constexpr const char* kCodesignTool = "/usr/bin/codesign";
inline constexpr const char* kSpctlTool = "/usr/sbin/spctl";
inline constexpr const char* kDittoTool = "/usr/bin/ditto";
inline constexpr const char* kCGSessionTool =
    "/System/Library/CoreServices/Menu Extras/User.menu/Contents/Resources/CGSession";

class Tools {
 public:
  virtual ~Tools() = default;

  // Runs the tool named by command.program and waits for it, as Runner::Run does.
  virtual RunResult Run(const Command& command, std::chrono::milliseconds timeout) = 0;

  // Starts the tool detached in a new session without waiting, as Runner::Start does. Gives its
  // process ID or the error that kept it from starting.
  virtual base::Result<int> Start(const Command& command) = 0;
};

// The tools of the Mac this program runs on, executed through `runner`.
class ExecTools final : public Tools {
 public:
  explicit ExecTools(std::shared_ptr<Runner> runner) : runner_(std::move(runner)) {}

  RunResult Run(const Command& command, std::chrono::milliseconds timeout) override {
    return runner_->Run(command, timeout);
  }
  base::Result<int> Start(const Command& command) override { return runner_->Start(command); }

 private:
  const std::shared_ptr<Runner> runner_;
};

}  // namespace emberslate::platform
