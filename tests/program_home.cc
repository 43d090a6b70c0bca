#include "program_home.h"

#include "config/defaults.h"
#include "testing/ports.h"

namespace emberslate::blackbox {

std::map<std::string, std::string> UserEnv(const testing::TempDir& home,
                                           const std::string& journal) {
  return {{"HOME", home.path()},
          {"XDG_CONFIG_HOME", home.Path("config")},
          {"XDG_STATE_HOME", home.Path("state")},
          {"PATH", "/usr/bin:/bin"},
          {"EMBERSLATE_MACSIM_JOURNAL", journal}};
}

config::Config ConfigOnFreePorts() {
  config::Config cfg = config::Default();
  cfg.settings.admin_port = testing::FreePort();
  cfg.settings.https_port = testing::FreePort();
  cfg.settings.http_port = testing::FreePort();
  return cfg;
}

}  // namespace emberslate::blackbox
