/*
 * Decides which platform the program drives from environment variables, the host system and a
 * file-existence check. ProbeSession() copies the listed variables into SessionInputs and hands
 * them to the pure ProbeSession(inputs). That function tries the forced variable first, then the
 * host, then the display and the session bus. DescribeSession turns the resulting SessionChoice
 * into one log line.
 */
#include "platform/session.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>

#include "base/files.h"
#include "base/text.h"

namespace emberslate::platform {

// ProbeSession wraps this sentinel with the offending value, so base::Is still matches it whatever
// the message says.
const base::Error kUnknownPlatform = base::Error::Sentinel("unknown platform");

namespace {

// DescribeSession compares `why` with this by content, so the forced branch must set exactly this
// text.
constexpr const char* kForced = "forced by EMBERSLATE_PLATFORM";

// The variables the probe reads; ProbeSession() copies only these from the process.
constexpr const char* kVariables[] = {
    kPlatformEnv,      "DISPLAY",          "WAYLAND_DISPLAY",     "DBUS_SESSION_BUS_ADDRESS",
    "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
};

// Absent and all-white-space values both come back empty, so every check below treats " " like an
// unset variable.
std::string get(const SessionInputs& in, const char* name) {
  const auto it = in.env.find(name);
  return it == in.env.end() ? "" : std::string(base::TrimSpace(it->second));
}

// A declared type wins unless it is empty, "tty" or "unspecified". Then WAYLAND_DISPLAY beats
// DISPLAY, and with neither the result is "tty". Example: no XDG_SESSION_TYPE,
// WAYLAND_DISPLAY=wayland-0 and DISPLAY=:1 give "wayland".
std::string sessionType(const SessionInputs& in) {
  const std::string declared = base::ToLowerASCII(get(in, "XDG_SESSION_TYPE"));
  const bool wayland = !get(in, "WAYLAND_DISPLAY").empty();
  const bool x11 = !get(in, "DISPLAY").empty();
  // An X server started from a text login (startx) leaves the session's type at "tty": the
  // display it set up is what the program meets.
  if (!declared.empty() && declared != "tty" && declared != "unspecified") return declared;
  if (wayland) return "wayland";
  if (x11) return "x11";
  return "tty";
}

// A bus address is enough. Otherwise runtime/bus must exist, and with no exists callback the
// answer is false.
bool sessionBus(const SessionInputs& in) {
  if (!get(in, "DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string runtime = get(in, "XDG_RUNTIME_DIR");
  return !runtime.empty() && in.exists && in.exists(base::JoinPath(runtime, "bus"));
}

}  // namespace

std::string_view PlatformName(PlatformKind kind) {
  switch (kind) {
    case PlatformKind::kMac:
      return "mac";
    case PlatformKind::kLinuxDesktop:
      return "linux";
    case PlatformKind::kSimulatedMac:
      return "macsim";
  }
  // Reached only for a value outside the enumerators.
  return "macsim";
}

std::string_view PlatformTitle(PlatformKind kind) {
  switch (kind) {
    case PlatformKind::kMac:
      return "the Mac";
    case PlatformKind::kLinuxDesktop:
      return "the Linux desktop";
    case PlatformKind::kSimulatedMac:
      return "the simulated Mac";
  }
  return "the simulated Mac";
}

std::string_view OSName(PlatformKind kind) {
  return kind == PlatformKind::kLinuxDesktop ? "linux" : "darwin";
}

base::Result<SessionChoice> ProbeSession(const SessionInputs& in) {
  SessionChoice s;
  s.desktop = get(in, "XDG_CURRENT_DESKTOP");
  const std::string forced = get(in, kPlatformEnv);
  // This runs before the host check, so it overrides macOS too. Only "macsim" and "linux" are
  // accepted, in any case, so "mac" fails.
  if (!forced.empty()) {
    const std::string name = base::ToLowerASCII(forced);
    if (name == PlatformName(PlatformKind::kSimulatedMac)) {
      s.platform = PlatformKind::kSimulatedMac;
    } else if (name == PlatformName(PlatformKind::kLinuxDesktop)) {
      s.platform = PlatformKind::kLinuxDesktop;
    } else {
      return base::Fail(base::Wrapf(kUnknownPlatform,
                                    "{} is {}; it must be \"macsim\" or \"linux\"", kPlatformEnv,
                                    base::Quote(forced)));
    }
    s.why = kForced;
    s.type = sessionType(in);
    return s;
  }
  if (in.host == HostSystem::kMacOS) {
    s.platform = PlatformKind::kMac;
    s.why = "macOS";
    // On the Mac the type stays empty and the desktop variable is dropped.
    s.desktop.clear();
    return s;
  }
  s.type = sessionType(in);
  const bool display = !get(in, "DISPLAY").empty() || !get(in, "WAYLAND_DISPLAY").empty();
  // Both failing branches keep the default platform, the simulated Mac.
  if (!display) {
    s.why = "no desktop session";
  } else if (!sessionBus(in)) {
    s.why = "no session bus";
  } else {
    s.platform = PlatformKind::kLinuxDesktop;
    s.why = "desktop session";
  }
  return s;
}

base::Result<SessionChoice> ProbeSession() {
  SessionInputs in{.host = ThisHostSystem(),
                   .exists = [](const std::string& path) { return base::Exists(path); }};
  for (const char* name : kVariables) {
    if (const char* v = std::getenv(name)) in.env[name] = v;
  }
  return ProbeSession(in);
}

std::string DescribeSession(const SessionChoice& s) {
  std::vector<std::string> parts;
  if (s.platform == PlatformKind::kLinuxDesktop) {
    // A Linux line lists the type, the desktop and, when forced, the reason; any other platform
    // shows only its why text.
    parts.push_back(s.type);
    if (!s.desktop.empty()) parts.push_back(base::LogSafe(s.desktop));
    if (s.why == kForced) parts.push_back(s.why);
  } else {
    parts.push_back(s.why);
  }
  return fmt::format("platform {} ({})", PlatformName(s.platform), fmt::join(parts, ", "));
}

}  // namespace emberslate::platform
