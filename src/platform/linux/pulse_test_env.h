// A private PulseAudio sound server for the tests of the sound backend. It runs in a temporary
// folder that holds its home, runtime and configuration folders and its socket, loads one null
// sink, "test_sink", made the default, and lets anyone connect; so parallel test processes never
// share a server and nothing touches the user's own. pactl, run with the same folders, is the
// independent reader and writer the tests judge by.
//
// One test thread drives a server; the server is killed if that thread ends without stopping it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace emberslate::platform::linux_desktop {

class PulseTestServer {
 public:
  // Starts pulseaudio in `dir` (an existing, empty folder) and returns once its socket takes
  // connections (waiting up to 20 s). Fails naming a missing program, or with what the server
  // wrote when it exited or did not come up.
  static base::Result<std::unique_ptr<PulseTestServer>> Start(const std::string& dir);
  // Stops the server if it runs.
  ~PulseTestServer();
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;

  // The server's address for libpulse: "unix:<dir>/native".
  std::string address() const { return "unix:" + socket_; }
  // A cookie file inside the folder, so that clients never create one in the real home.
  std::string cookie_file() const { return dir_ + "/cookie"; }

  // Stops the server (SIGTERM; SIGKILL when it is still there after 20 s) and reaps it.
  base::Result<void> Stop();
  // Starts it again in the same folder after Stop; fails as Start does.
  base::Result<void> Restart();
  // Suspends the server (SIGSTOP): connections stay open and nothing is answered. Stop resumes it.
  void Freeze();

  // Runs pactl against the server with the server's folders and the C locale; gives its standard
  // output, or an error with its standard error.
  base::Result<std::string> Pactl(const std::vector<std::string>& args);

  // A sink as pactl reads it: each channel's percentage and the mute state.
  struct Reading {
    std::vector<int> percents;
    bool muted = false;
  };
  base::Result<Reading> Read(const std::string& sink);

 private:
  explicit PulseTestServer(std::string dir);
  base::Result<void> launch();
  std::vector<std::string> environment() const;

  const std::string dir_;
  const std::string socket_;
  std::string pulseaudio_;  // the programs' paths, found on PATH
  std::string pactl_;
  pid_t pid_ = -1;
  ProcessRunner runner_;
};

}  // namespace emberslate::platform::linux_desktop
