/*
 * Works out the home, data and log folders, and keeps one running copy per data folder with an
 * advisory file lock. FromProcess reads the environment and falls back to the password database
 * for the home folder. DataDir and LogDir choose from the resulting HostEnv, taking the host's own
 * places from the internal functions. SingleInstance takes a non-blocking flock on a file in the
 * data folder and returns a release closure that owns the descriptor.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/files.h"

namespace emberslate::platform {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string PasswordHome(uid_t uid) {
  // Request threads call this: getpwuid's shared result could be overwritten under them.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no limit (-1), so the first try uses 1024 bytes.
  if (size <= 0) size = 1024;
  constexpr long kMaxBuffer = 1 << 20;
  for (;;) {
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small, so it doubles and retries (1024, 2048, …) while below
    // 1 MiB; past that the error gives the empty answer.
    if (err == ERANGE && size < kMaxBuffer) {
      size *= 2;
      continue;
    }
    if (err == EINTR) continue;
    if (err != 0 || found == nullptr || found->pw_dir == nullptr) return "";
    return found->pw_dir;
  }
}

HostEnv HostEnv::FromProcess() {
  HostEnv e{.data_override = env(kDataEnv),
            .home = env("HOME"),
            .xdg_config_home = env("XDG_CONFIG_HOME"),
            .xdg_state_home = env("XDG_STATE_HOME")};
  if (e.home.empty()) {
    // Launched without HOME (a bare launchd job, say): the password database still knows it.
    e.home = PasswordHome(::getuid());
  }
  return e;
}

std::string DataDir() { return DataDir(HostEnv::FromProcess()); }

std::string DataDir(const HostEnv& e) {
  if (!e.data_override.empty()) return e.data_override;
  const std::string base = internal::userConfigDir(e);
  // With no configuration folder, as with no home on the Mac, the folder is relative to the
  // working folder.
  if (base.empty()) return "EmberSlate";
  return base::JoinPath(base, "EmberSlate");
}

std::string LogDir(const HostEnv& e, const std::string& data_dir) {
  // Cleaned paths are compared so that ".../EmberSlate/" still counts as the default folder.
  if (e.data_override.empty() && !e.home.empty() &&
      base::CleanPath(data_dir) == base::CleanPath(DataDir(e))) {
    return internal::userLogDir(e);
  }
  return base::JoinPath(data_dir, "logs");
}

InstanceLock SingleInstance() { return SingleInstance(DataDir()); }

InstanceLock SingleInstance(const std::string& data_dir) {
  const InstanceLock run_anyway{.only_copy = true, .release = [] {}};
  if (!base::MakeDirs(data_dir, 0700)) return run_anyway;
  const std::string path = base::JoinPath(data_dir, ".instance.lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return run_anyway;
  // flock fails at once, with LOCK_NB, when another open of the file holds the lock, even in the
  // same process; the descriptor is closed so nothing stays held.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return InstanceLock{.only_copy = false, .release = [] {}};
  }
  // The descriptor, and with it the lock, stays open until release runs; the lock file itself is
  // left in place.
  return InstanceLock{.only_copy = true, .release = [fd] {
                        ::flock(fd, LOCK_UN);
                        ::close(fd);
                      }};
}

}  // namespace emberslate::platform
