// The computer EmberSlate runs on, as the application sees it whatever the platform: what the
// action engine asks for (actions::Platform: launching, keys, media, volume, power), and the host
// services of the application, the HTTP service and the LaunchBox runner (the computer's name, the
// browser, icons, alerts, the permission to post input and the settings panes, starting and
// watching programs, the login item), and the report of what the platform can do
// (Capabilities). The Mac and the simulated Mac are one implementation (OS, os.h); the Linux
// desktop is another.
//
// NewComputer (host_os_mac.cc, host_os_other.cc) makes the one the session probe chose
// (session.h). One Computer lives as long as the application; every method may be called from any
// thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "actions/engine.h"
#include "base/error.h"
#include "logx/logger.h"
#include "platform/host.h"
#include "platform/session.h"
#include "platform/tools.h"

namespace emberslate::platform {

// One kind of thing the program does on the computer, and what does it there.
struct Capability {
  std::string name;  // one of kCapabilityNames
  // What does it on this platform ("Accessibility", "AppleScript", "simulated Mac", "XTest").
  std::string backend;
  // Why it cannot be done right now, as a sentence for the user; empty when it can.
  std::string unavailable;
  // What the user can do about it; empty when it is available or nothing can be done.
  std::string fix;

  friend bool operator==(const Capability&, const Capability&) = default;
};

// The capabilities every platform reports, in the order of its report: starting applications,
// documents, links and commands; media keys; the output volume; power (lock, sleep, restart, sign
// out, shut down, screen off); key combinations; typing text; the login item; file icons.
inline constexpr const char* kCapabilityNames[] = {"launch", "media",  "volume",     "power",
                                                   "keys",   "typing", "login item", "icons"};

// The report as one line for the log: "launch: open; …; keys: Accessibility (unavailable: …); …".
std::string CapabilityLine(const std::vector<Capability>& report);

class Computer : public actions::Platform {
 public:
  // --- Host services ---

  // The name the computer gives itself ("Studio"), or "" when it has none. May take a moment (it
  // may run a tool); callers that must answer at once keep the last answer.
  virtual std::string PCName() = 0;
  // Opens a web address, or a folder's path, the way the computer opens it for the user (the
  // program's own pages, the data and log folders). Nothing is logged.
  virtual base::Result<void> OpenBrowser(const std::string& url) = 0;
  // PNG bytes of the icon the computer shows for the file or application at `path`, `edge` pixels
  // square; fails with "no icon" when there is none.
  virtual base::Result<std::string> IconPNG(const std::string& path, int edge) = 0;
  // Shows a modal alert (for a bounded time); its outcome is ignored.
  virtual void ShowMessage(const std::string& title, const std::string& message) = 0;

  // --- The permission to post input ---

  // Whether the program may press keys and type right now (asked every time: a permission granted
  // while the program runs counts at once).
  virtual bool InputAllowed() = 0;
  // Asks the user for that permission where the platform has a prompt for it; only the first call
  // in the life of the object does anything.
  virtual void RequestInputPermission() = 0;
  // Opens the system settings pane `pane` ("accessibility", "localnetwork", "automation",
  // "loginitems" on the Mac). Fails with "unknown settings pane %q" or the opener's error.
  virtual base::Result<void> OpenSettingsPane(const std::string& pane) = 0;

  // --- Programs (the LaunchBox runner) ---

  // Runs `program` in its own folder and waits at most `timeout` for its exit: 0, its non-zero
  // exit status, or -1 when a signal ended it. Fails with base::kDeadlineExceeded when it outlived
  // the time-out (it is killed), or with the error that kept it from starting.
  virtual base::Result<int> RunWait(const std::string& program,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout) = 0;
  // Whether a process with one of these executable names runs ("Foo.exe" is looked for as "Foo").
  virtual bool ProcessRunning(const std::vector<std::string>& names) = 0;

  // --- The login item ---

  // kOn makes the computer start `executable` with "--background" when the user logs in; kOff
  // removes that (nothing to remove is fine). Fails with the file-system error, or "the home
  // folder is unknown".
  virtual base::Result<void> SetAutoStart(AutoStart mode, const std::string& executable) = 0;
  // Whether the login item is there.
  virtual bool AutoStartEnabled() = 0;

  // --- What this platform can do ---

  // One entry for each of kCapabilityNames, in that order, as things are now (a permission
  // granted later shows at the next call).
  virtual std::vector<Capability> Capabilities() = 0;

  // The Mac's tools, for the parts that run tools of their own (the update installer); null on a
  // platform that is not the Mac (nor the simulated Mac).
  virtual Tools* MacTools() { return nullptr; }
};

// What this build gives for the platform `wanted`: `wanted` itself, or the simulated Mac for a
// platform this build does not have (the Mac away from macOS; the Linux desktop until it is built
// in).
PlatformKind Available(PlatformKind wanted);

// The computer of the platform `session` chose, or the stand-in Available names for it. Logs
// through `logf` (may be unset) what the computer logs.
std::unique_ptr<Computer> NewComputer(const SessionChoice& session, logx::LogFunc logf);

}  // namespace emberslate::platform
