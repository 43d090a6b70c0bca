// The session probe: which platform the program drives, decided once at start from the process's
// environment. EMBERSLATE_PLATFORM forces one ("macsim" or "linux"); otherwise macOS gives the
// Mac, a host with a desktop session (a display, and a session bus to reach the desktop's
// services) the Linux desktop, and anything else (a server, a container, the tests) the
// simulated Mac. The probe also records what the Linux desktop's parts need to know of the
// session (its type and desktop), with room for what they find when they come up.
//
// ProbeSession(inputs) is a pure function of what it is given; ProbeSession() reads the process.
// Both may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace emberslate::platform {

inline constexpr const char* kPlatformEnv = "EMBERSLATE_PLATFORM";

enum class PlatformKind {
  kMac,           // the real Mac (macOS only)
  kLinuxDesktop,  // a free desktop: X11 or Wayland, D-Bus
  kSimulatedMac,  // macsim/macsim.h: every effect journaled
};

// The name EMBERSLATE_PLATFORM and the log use: "mac", "linux", "macsim".
std::string_view PlatformName(PlatformKind kind);
// How the log names it to a reader: "the Mac", "the Linux desktop", "the simulated Mac".
std::string_view PlatformTitle(PlatformKind kind);
// What the program tells its pages and its log it runs on: "darwin" for the Mac and the simulated
// Mac, "linux" for the Linux desktop.
std::string_view OSName(PlatformKind kind);

// The system this build was made for (host_os_mac.cc, host_os_other.cc).
enum class HostSystem { kMacOS, kOther };
HostSystem ThisHostSystem();

struct SessionChoice {
  PlatformKind platform = PlatformKind::kSimulatedMac;
  // Why the probe chose it: "forced by EMBERSLATE_PLATFORM", "macOS", "desktop session", "no
  // desktop session", "no session bus".
  std::string why;
  // The session type, lower case: "x11", "wayland", "tty", or another value XDG_SESSION_TYPE
  // gives ("mir"); empty on the Mac.
  std::string type;
  // XDG_CURRENT_DESKTOP as it is ("GNOME", "ubuntu:GNOME", "KDE"); empty when unset.
  std::string desktop;

  // Filled in by the Linux desktop's parts as they come up; empty or unknown until then.
  // The well-known D-Bus names found on the session bus (org.mpris.MediaPlayer2.*, session
  // managers, the screensaver).
  std::vector<std::string> bus_names;
  // Whether the X server has the XTEST extension; unknown until an X connection asked.
  std::optional<bool> xtest;
};

// What the probe looks at.
struct SessionInputs {
  std::map<std::string, std::string> env;  // the environment variables (unset: absent)
  HostSystem host = HostSystem::kOther;
  // Whether a file exists (for $XDG_RUNTIME_DIR/bus); unset: nothing exists.
  std::function<bool(const std::string& path)> exists;
};

// EMBERSLATE_PLATFORM names no platform this program knows.
extern const base::Error kUnknownPlatform;

// The session the inputs describe. Fails with kUnknownPlatform ("EMBERSLATE_PLATFORM is %q; it
// must be \"macsim\" or \"linux\"") when the variable is set to anything else: a forced choice
// that cannot be honoured stops the start rather than driving a platform nobody asked for.
base::Result<SessionChoice> ProbeSession(const SessionInputs& inputs);
// The session of this process: its environment, this host's system and its files.
base::Result<SessionChoice> ProbeSession();

// The probe's outcome as one log line: "platform linux (x11, GNOME)", "platform macsim (no
// desktop session)", "platform mac (macOS)", "platform macsim (forced by EMBERSLATE_PLATFORM)".
std::string DescribeSession(const SessionChoice& session);

}  // namespace emberslate::platform
