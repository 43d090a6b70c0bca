#include "platform/linux/host_facts.h"

#include <glib.h>
#include <limits.h>
#include <unistd.h>

#include <string_view>

#include "base/files.h"
#include "base/text.h"

namespace emberslate::platform::linux_desktop {

namespace {

// machine-info is a list of shell-style assignments; a value may be quoted and escaped.
std::string prettyHostname(const std::string& machine_info) {
  constexpr size_t kMaxMachineInfo = 64 * 1024;
  auto text = base::ReadRegularFile(machine_info, kMaxMachineInfo);
  if (!text) return {};
  std::string_view rest = *text;
  std::string name;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = base::TrimSpace(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (!line.starts_with(kKey)) continue;
    const std::string value(line.substr(kKey.size()));
    gchar* unquoted = g_shell_unquote(value.c_str(), nullptr);
    // A later assignment wins, as when a shell reads the file.
    name = unquoted != nullptr ? std::string(base::TrimSpace(unquoted)) : std::string();
    g_free(unquoted);
  }
  return name;
}

}  // namespace

std::string ComputerName(const std::string& machine_info) {
  if (std::string pretty = prettyHostname(machine_info); !pretty.empty()) return pretty;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof(host) - 1) == 0 && host[0] != '\0') return host;
  return "Linux";
}

}  // namespace emberslate::platform::linux_desktop
