// How the HTTP service sees the computer it runs on: the Mac's name, its home-network addresses,
// its browser and its file icons (Host), and the privacy permissions EmberSlate needs on it with
// what its platform can do (Permissions). The application implements both over the platform layer;
// tests hand in fakes. Every method may be called from any thread, by several requests at once.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "netutil/lan.h"

namespace emberslate::server {

class Host {
 public:
  virtual ~Host() = default;
  // The name the Mac gives itself ("Studio"), or "" when it has none. Every request's Host check
  // asks for it, so it must answer at once (no tool runs).
  virtual std::string PCName() = 0;
  // The home-network addresses phones can reach this Mac on, in the order to offer them.
  virtual std::vector<netutil::LANAddr> LANAddrs() = 0;
  // Opens `url` (a web address, or a folder's path) the way the Mac opens it for the user.
  virtual base::Result<void> OpenBrowser(const std::string& url) = 0;
  // PNG bytes of the icon of the file at `path`, `size` pixels square.
  virtual base::Result<std::string> IconPNG(const std::string& path, int size) = 0;
  // The LaunchBox folder in its usual place on this Mac, or "" when there is none there.
  virtual std::string FindLaunchBox() = 0;
};

// One kind of thing EmberSlate does on the computer ("launch", "keys", …), what does it there, and
// why it cannot be done right now (with what the user can do about it), both empty when it can.
struct CapabilityStatus {
  std::string name;
  std::string backend;
  std::string unavailable;
  std::string fix;
};

// The permissions the settings page reports.
struct PermissionReport {
  bool accessibility = false;        // key presses, typing and media keys may be sent
  bool accessibility_known = false;  // the Mac answered the question above
  bool app_bundle = false;           // EmberSlate runs from an application bundle
  // What the platform can do, in the order of its report. The settings page of a computer other
  // than the Mac lists it; the Mac's answer leaves it out.
  std::vector<CapabilityStatus> capabilities;
};

class Permissions {
 public:
  virtual ~Permissions() = default;
  // The permissions as they are now; one granted while EmberSlate runs shows at the next call.
  virtual PermissionReport Report() = 0;
  // Opens the system settings pane `name` ("accessibility", "localnetwork", "automation",
  // "loginitems"); fails with a sentence for the user, such as "unknown settings pane \"camera\"".
  virtual base::Result<void> Open(const std::string& name) = 0;
};

}  // namespace emberslate::server
