// What the built program finds around it in a black-box test: a user whose home is a temporary
// folder, and a configuration whose three services listen on free ports; and a start that
// survives another test taking one of those ports first.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "config/config.h"
#include "testing/temp_dir.h"

namespace emberslate::blackbox {

// The environment of a user whose home and XDG folders are inside `home`, with `journal` as the
// simulated Mac's journal. Callers add what their test needs (EMBERSLATE_DATA, say).
std::map<std::string, std::string> UserEnv(const testing::TempDir& home,
                                           const std::string& journal);

// The default configuration with the settings, phone and landing services on free ports.
config::Config ConfigOnFreePorts();

// Moves the settings, phone and landing services of `cfg` to ports that are free now.
void MoveToFreePorts(config::Config& cfg);

// How a start of the program turned out, as its log tells.
enum class Started {
  kListening,  // the three services of the configuration listen on 127.0.0.1
  kPortTaken,  // a port was taken by someone else between its choice and the program's bind
  kEnded,      // the program ended for another reason
  kTimedOut,   // none of these within 30 seconds
};

// Watches the program `pid`, whose log is `log_path` and which was started with `cfg`, until its
// start has turned out one way or another. Only what the log gained after its first `from` bytes
// counts: an earlier run may have logged there before.
Started WatchStart(const std::string& log_path, size_t from, const config::Config& cfg, pid_t pid);

// The size of the file at `path`; 0 when there is none.
size_t FileSize(const std::string& path);

// Everything in a temporary folder as it is now, kept aside so that it can be put back.
class FolderCopy {
 public:
  explicit FolderCopy(const testing::TempDir& folder);
  // Puts the folder back as it was when copied; false when it could not (all or in part).
  bool Restore() const;

 private:
  const std::string folder_;
  testing::TempDir copy_;
  bool copied_ = false;
};

// Writes `cfg` to `config_path` as the program writes its configuration; false when it cannot.
bool WriteConfig(const std::string& config_path, const config::Config& cfg);

inline constexpr int kStartAttempts = 5;

// Starts the program with `launch` and watches its start. Ports are chosen free, but a test
// running alongside may take one before the program binds it: then that attempt is stopped, `home`
// is put back as it was before the first attempt, `cfg` moves to new free ports and is written to
// `config_path`, and the program starts again, a few times at most. Gives the program of the last
// attempt; `cfg` names the ports it was started with. The program type needs Pid(), and its
// destructor must stop it.
template <class Program>
std::unique_ptr<Program> StartListening(const testing::TempDir& home, config::Config& cfg,
                                        const std::string& config_path, const std::string& log_path,
                                        const std::function<std::unique_ptr<Program>()>& launch) {
  const FolderCopy before(home);
  for (int attempt = 1;; ++attempt) {
    const size_t logged_before = FileSize(log_path);
    std::unique_ptr<Program> program = launch();
    if (program == nullptr || attempt == kStartAttempts ||
        WatchStart(log_path, logged_before, cfg, program->Pid()) != Started::kPortTaken) {
      return program;
    }
    program.reset();
    // Should the folder not come back whole, the next attempt still has the best chance there is,
    // and the test's own checks tell what is missing.
    (void)before.Restore();
    MoveToFreePorts(cfg);
    (void)WriteConfig(config_path, cfg);
  }
}

}  // namespace emberslate::blackbox
