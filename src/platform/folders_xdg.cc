// The places of the XDG base directories for the data and logs of an application: every host but
// the Mac. Only absolute XDG variables count, as the XDG rules say.
#include "base/files.h"
#include "platform/folders.h"

namespace emberslate::platform::internal {

std::string userConfigDir(const HostEnv& e) {
  if (!e.xdg_config_home.empty() && e.xdg_config_home.front() == '/') return e.xdg_config_home;
  if (e.home.empty()) return "";
  return base::JoinPath(e.home, ".config");
}

std::string userLogDir(const HostEnv& e) {
  if (!e.xdg_state_home.empty() && e.xdg_state_home.front() == '/') {
    return base::JoinPath(e.xdg_state_home, "EmberSlate");
  }
  return base::JoinPath(e.home, ".local/state/EmberSlate");
}

}  // namespace emberslate::platform::internal
