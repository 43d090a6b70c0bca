// The Mac's places for the data and logs of an application.
#include "base/files.h"
#include "platform/folders.h"

namespace emberslate::platform::internal {

std::string userConfigDir(const HostEnv& e) {
  if (e.home.empty()) return "";
  return base::JoinPath(e.home, "Library/Application Support");
}

std::string userLogDir(const HostEnv& e) {
  return base::JoinPath(e.home, "Library/Logs/EmberSlate");
}

}  // namespace emberslate::platform::internal
