// The executable's path from /proc: every host but the Mac.
#include <limits.h>
#include <unistd.h>

#include "platform/self_path.h"

namespace emberslate::platform {

std::string SelfPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace emberslate::platform
