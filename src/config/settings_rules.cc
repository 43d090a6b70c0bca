#include "config/settings_rules.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"
#include "config/defaults.h"

namespace emberslate::config {

namespace {

constexpr size_t kMaxPCNameRunes = 40;

bool validPort(int port) { return port >= 1024 && port <= 65535; }

}  // namespace

base::Result<void> ValidateSettings(Settings& s, const LaunchBoxTest& is_launchbox_root) {
  const int https = s.https_port, http = s.http_port, admin = s.admin_port;
  if (!validPort(https) || !validPort(http) || !validPort(admin) || https == http ||
      https == admin || http == admin) {
    return base::Fail("ports must be three different numbers between 1024 and 65535");
  }
  s.pc_name = std::string(base::TrimSpace(s.pc_name));
  if (base::RuneCount(s.pc_name) > kMaxPCNameRunes) return base::Fail("PC name is too long");
  if (std::find(std::begin(kThemes), std::end(kThemes), s.theme) == std::end(kThemes)) {
    return base::Fail("unknown theme");
  }
  s.launchbox_root = std::string(base::TrimSpace(s.launchbox_root));
  if (!s.launchbox_root.empty() && !(is_launchbox_root && is_launchbox_root(s.launchbox_root))) {
    return base::Fail("that folder doesn't contain LaunchBox (no Data\\Platforms folder)");
  }
  return {};
}

std::string DisplayPCName(const Settings& s, std::string_view host_name) {
  if (!s.pc_name.empty()) return s.pc_name;
  if (!host_name.empty()) return std::string(host_name);
  return "This PC";
}

}  // namespace emberslate::config
