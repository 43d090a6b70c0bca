#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/stand_in.h"
#include "base/files.h"

namespace emberslate::app {

namespace {

std::string environmentValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The first executable xdg-open on `path`, or "".
std::string findXdgOpen(std::string_view path) {
  // Walks PATH one entry at a time: "relative/bin:/a:/b" skips the relative entry, then tries
  // /a/xdg-open and /b/xdg-open, and returns the first one that access reports as executable.
  while (!path.empty()) {
    const size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // a relative entry depends on where we run
    const std::string candidate = base::JoinPath(std::string(dir), "xdg-open");
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

base::Result<std::shared_ptr<const netutil::InterfaceLister>> HostShownInterfaces() {
  const std::string spec = environmentValue(kSimInterfacesEnv);
  // An unset or empty variable gives success with a null pointer, not an error.
  if (spec.empty()) return std::shared_ptr<const netutil::InterfaceLister>();
  auto list = netutil::ParseInterfaceList(spec);
  if (!list) return base::Fail(std::string(kSimInterfacesEnv) + ": " + list.error().message());
  return std::shared_ptr<const netutil::InterfaceLister>(
      std::make_shared<netutil::ListedInterfaces>(std::move(*list)));
}

DesktopSession DesktopSession::FromProcess() {
  return {.display = environmentValue("DISPLAY"),
          .wayland_display = environmentValue("WAYLAND_DISPLAY"),
          .path = environmentValue("PATH")};
}

void ShowAddressIn(const std::string& url, const DesktopSession& session, std::FILE* out,
                   platform::Runner& runner) {
  std::fprintf(out, "Open EmberSlate’s settings page: %s\n", url.c_str());
  std::fflush(out);
  // The address has already been printed and flushed before this check, so it reaches the user
  // even with no desktop or no xdg-open.
  if (session.display.empty() && session.wayland_display.empty()) return;
  const std::string xdg_open = findXdgOpen(session.path);
  if (xdg_open.empty()) return;
  (void)runner.Start(platform::Command{.program = xdg_open, .args = {url}});
}

void ShowAddress(const std::string& url) {
  // A runner is made for each call, and the session is read from the environment each time.
  platform::ProcessRunner runner;
  ShowAddressIn(url, DesktopSession::FromProcess(), stdout, runner);
}

}  // namespace emberslate::app
