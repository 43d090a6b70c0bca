// What the program does on hosts other than the Mac, where a simulated Mac stands in, so that a
// person who starts it there can still reach its pages and try its pairing codes. A Mac build has
// the same two calls doing nothing: its browser opens through `open` and its interfaces are real.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "netutil/lan.h"
#include "platform/process.h"

namespace emberslate::app {

inline constexpr const char* kSimInterfacesEnv = "EMBERSLATE_MACSIM_INTERFACES";

// The interfaces shown in pairing codes and the menu instead of the machine's own, from
// EMBERSLATE_MACSIM_INTERFACES ("en0=192.168.77.20/24,utun3=10.8.0.2/24"); null when unset (and
// always on a Mac). The program still listens on the machine's own. Fails with
// "EMBERSLATE_MACSIM_INTERFACES: bad interface entry …".
base::Result<std::shared_ptr<const netutil::InterfaceLister>> HostShownInterfaces();

// What is called each time the program opens one of its own pages in the browser (the simulated
// Mac has journaled the `open`): it prints the address on standard output, and opens it in the
// desktop session with xdg-open when there is one. The function holds the runner that starts
// xdg-open, so that each xdg-open is reaped for as long as the function is kept.
std::function<void(const std::string&)> AddressShower();

// What tells whether a desktop session can show a page (other hosts only).
struct DesktopSession {
  std::string display;          // DISPLAY
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string path;             // PATH, searched for xdg-open
  static DesktopSession FromProcess();
};

// What AddressShower's function does, with what it uses given (other hosts only).
void ShowAddressIn(const std::string& url, const DesktopSession& session, std::FILE* out,
                   platform::Runner& runner);

}  // namespace emberslate::app
