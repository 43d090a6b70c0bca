// The executable's path from the Mac's dynamic loader.
#include <limits.h>
#include <mach-o/dyld.h>
#include <unistd.h>

#include <string>

#include "base/files.h"
#include "platform/self_path.h"

namespace emberslate::platform {

namespace {

// The executable's path may be relative to the folder the program was started in, which the
// program may have left since: that folder is taken when the program loads.
const std::string start_dir = [] {
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
}();

}  // namespace

std::string SelfPath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (size == 0 || _NSGetExecutablePath(path.data(), &size) != 0) return "";
  path.resize(std::char_traits<char>::length(path.c_str()));
  if (!path.empty() && path.front() != '/') {
    if (path.starts_with("./")) path.erase(0, 2);
    if (start_dir.empty()) return "";
    path = base::JoinPath(start_dir, path);
  }
  return path;
}

}  // namespace emberslate::platform
