// The path of the running program's executable, as the system reports it: the one place that asks
// (/proc/self/exe on Linux, self_path_proc.cc; _NSGetExecutablePath on the Mac, self_path_mac.cc).
// The login item, the application bundle and the entry point all take it from here. May be called
// from any thread.
#pragma once

#include <string>

namespace emberslate::platform {

// The absolute path of this program's executable (symbolic links in it may remain), or the empty
// text when the system cannot say.
std::string SelfPath();

}  // namespace emberslate::platform
