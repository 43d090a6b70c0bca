// Where EmberSlate keeps its data and logs, and the lock that keeps one copy running per user.
// On a Mac the data folder is ~/Library/Application Support/EmberSlate and the logs go to
// ~/Library/Logs/EmberSlate; on other hosts the XDG folders stand in for them
// ($XDG_CONFIG_HOME/EmberSlate and $XDG_STATE_HOME/EmberSlate). EMBERSLATE_DATA overrides the data
// folder and moves the logs into it. Every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace emberslate::platform {

inline constexpr const char* kDataEnv = "EMBERSLATE_DATA";

// What the folder choices depend on, read from the process environment by FromProcess.
struct HostEnv {
  std::string data_override;    // EMBERSLATE_DATA
  std::string home;             // HOME (or the password database)
  std::string xdg_config_home;  // used on hosts other than the Mac
  std::string xdg_state_home;

  static HostEnv FromProcess();
};

// The home folder the password database gives the user `uid`, or the empty text when it has no
// entry (or none with a home folder). Safe from any thread, unlike getpwuid.
std::string PasswordHome(uid_t uid);

// The data folder: EMBERSLATE_DATA when set and not empty, else "EmberSlate" in the user's
// configuration folder, else "EmberSlate" relative to the working folder.
std::string DataDir();
std::string DataDir(const HostEnv& env);

// The log folder for the data folder `data_dir`: the user's log folder when EMBERSLATE_DATA is not
// set, `data_dir` is the default data folder and the home folder is known; else data_dir/logs.
std::string LogDir(const HostEnv& env, const std::string& data_dir);

struct InstanceLock {
  bool only_copy = true;          // false: another copy holds the lock
  std::function<void()> release;  // drops the lock; does nothing when none was taken
};

// Takes an exclusive, non-blocking lock on ".instance.lock" in the default data folder. When the
// folder or the file cannot be made, answers only_copy with a release that does nothing: the
// program runs rather than refusing to start.
InstanceLock SingleInstance();
InstanceLock SingleInstance(const std::string& data_dir);

// The host's own places, one file per platform (folders_mac.cc, folders_xdg.cc).
namespace internal {

// The folder that holds per-user configuration, or empty when it cannot be determined.
std::string userConfigDir(const HostEnv& env);
// The folder the user's logs of EmberSlate go to (not made here).
std::string userLogDir(const HostEnv& env);

}  // namespace internal

}  // namespace emberslate::platform
