#include "program_home.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "child_process.h"
#include "config/defaults.h"
#include "config/migrate.h"
#include "testing/ports.h"

namespace emberslate::blackbox {

namespace {

namespace fs = std::filesystem;

// Whether `pid` has ended (gone, or a zombie its parent has yet to reap).
bool ended(pid_t pid) {
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const size_t paren = stat->rfind(')');
  return paren == std::string::npos || paren + 2 >= stat->size() || (*stat)[paren + 2] == 'Z';
}

// Copies everything inside `from` into `to`; false when something could not be copied.
bool copyInside(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  return !ec;
}

}  // namespace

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
  MoveToFreePorts(cfg);
  return cfg;
}

void MoveToFreePorts(config::Config& cfg) {
  cfg.settings.admin_port = testing::FreePort();
  cfg.settings.https_port = testing::FreePort();
  cfg.settings.http_port = testing::FreePort();
}

bool WriteConfig(const std::string& config_path, const config::Config& cfg) {
  return base::MakeDirs(base::DirName(config_path)) &&
         base::WriteFileAtomic(config_path, config::Encode(cfg));
}

size_t FileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(size);
}

Started WatchStart(const std::string& log_path, size_t from, const config::Config& cfg, pid_t pid) {
  const std::string listening[] = {
      fmt::format("listening: admin on 127.0.0.1:{}\n", cfg.settings.admin_port),
      fmt::format("listening: phone on 127.0.0.1:{}\n", cfg.settings.https_port),
      fmt::format("listening: landing on 127.0.0.1:{}\n", cfg.settings.http_port),
  };
  // What the program logs when a bind fails for a port in use: the settings page's ends the
  // start, the others leave the program running without that service.
  constexpr std::string_view kInUse = "bind: Address already in use";
  Started result = Started::kTimedOut;
  Eventually([&] {
    const bool gone = ended(pid);  // before the log is read: an ended program has logged all
    std::string log = base::ReadFile(log_path).value_or("");
    log.erase(0, std::min(from, log.size()));
    bool all = true;
    for (const std::string& line : listening) all = all && log.find(line) != std::string::npos;
    if (all) {
      result = Started::kListening;
    } else if (log.find(kInUse) != std::string::npos) {
      result = Started::kPortTaken;
    } else if (gone) {
      result = Started::kEnded;
    } else {
      return false;
    }
    return true;
  });
  return result;
}

FolderCopy::FolderCopy(const testing::TempDir& folder) : folder_(folder.path()) {
  copied_ = copyInside(folder_, copy_.path());
}

bool FolderCopy::Restore() const {
  if (!copied_) return false;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
    fs::remove_all(entry.path(), ec);
    if (ec) return false;
  }
  return !ec && copyInside(copy_.path(), folder_);
}

}  // namespace emberslate::blackbox
