/*
 * Runs a private pulseaudio process for tests and reads it back through pactl. Start finds both
 * programs on PATH, makes the home, run and config folders, and writes a startup script. launch
 * then forks and execs the server with an environment built from the folder, and polls until the
 * socket accepts connections. pid_ is the shared state: launch sets it, Freeze and Stop signal it,
 * Restart requires it to be cleared, and the destructor stops the server. Pactl runs pactl with
 * the same environment, and Read parses its output into per-channel percentages and a mute flag.
 */
#include "platform/linux/pulse_test_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/error.h"

namespace emberslate::platform::linux_desktop {

namespace {

using namespace std::chrono_literals;

// Generous: the tests run beside many others on two busy cores.
constexpr auto kPatience = 20s;
// How often a bounded wait asks again.
constexpr auto kPoll = 20ms;

// Tries each PATH entry in order and returns the first executable match, or "" when none is found;
// an empty entry means the current folder. For PATH "/a::/b" it tries /a/name, ./name, then
// /b/name. An unset or empty PATH falls back to /usr/bin:/bin.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path && *path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Used only to quote the server's log in error messages.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Probes with a real connect and closes at once, so it is false both before the socket file exists
// and while nothing listens on it. The zeroed address and the copy limit of size-1 keep sun_path
// terminated.
bool socketTakesConnections(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

PulseTestServer::PulseTestServer(std::string dir)
    : dir_(std::move(dir)), socket_(dir_ + "/native") {}

// A destructor can't report Stop's error, so it is dropped.
PulseTestServer::~PulseTestServer() { (void)Stop(); }

// The variables both the server and pactl run with, so that neither reads or writes the caller's
// home or runtime folders. PATH is the only one taken from the caller.
std::vector<std::string> PulseTestServer::environment() const {
  const char* path = std::getenv("PATH");
  return {"HOME=" + dir_ + "/home",
          "XDG_RUNTIME_DIR=" + dir_ + "/run",
          "XDG_CONFIG_HOME=" + dir_ + "/config",
          "PULSE_SERVER=unix:" + socket_,
          "PULSE_COOKIE=" + cookie_file(),
          "LC_ALL=C",
          std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

base::Result<std::unique_ptr<PulseTestServer>> PulseTestServer::Start(const std::string& dir) {
  // Plain new, because the constructor is private and make_unique could not reach it.
  std::unique_ptr<PulseTestServer> server(new PulseTestServer(dir));
  server->pulseaudio_ = findProgram("pulseaudio");
  server->pactl_ = findProgram("pactl");
  if (server->pulseaudio_.empty() || server->pactl_.empty()) {
    return base::Fail(
        "pulseaudio or pactl is not installed (Debian packages pulseaudio, pulseaudio-utils; "
        "scripts/bootstrap --test installs them)");
  }
  for (const char* sub : {"/home", "/run", "/config"}) {
    // EEXIST is accepted, so existing subfolders are reused.
    if (::mkdir((dir + sub).c_str(), 0700) != 0 && errno != EEXIST) {
      return base::Fail(base::Errorf("mkdir {}{}: {}", dir, sub, std::strerror(errno)));
    }
  }
  // The native protocol comes last, so a socket that takes connections means the sink is there.
  std::ofstream script(dir + "/test.pa");
  script << "load-module module-null-sink sink_name=test_sink\n"
         << "set-default-sink test_sink\n"
         << "load-module module-native-protocol-unix socket=" << server->socket_
         << " auth-anonymous=1\n";
  script.close();
  // Checked after close, so a failed write or flush is reported too.
  if (!script) return base::Fail(base::Errorf("can't write {}/test.pa", dir));
  if (auto r = server->launch(); !r) return base::Fail(r.error());
  return server;
}

base::Result<void> PulseTestServer::Restart() {
  // pid_ is -1 only after Stop, or after a launch whose server exited at start or was stopped.
  if (pid_ > 0) return base::Fail("the sound server still runs");
  return launch();
}

base::Result<void> PulseTestServer::launch() {
  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
  // Root may run a per-user server (--system=no); it only warns.
  std::vector<std::string> args = {pulseaudio_,
                                   "-n",
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   "--disable-shm=yes",
                                   "--system=no",
                                   "--use-pid-file=no",
                                   "--log-target=stderr",
                                   "-F",
                                   dir_ + "/test.pa"};
  std::vector<std::string> env = environment();
  // These pointers point into args and env, which stay alive in this frame until execve.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string log = dir_ + "/pulseaudio.log";
  // Taken before fork so the child can tell whether its parent died before the death signal was
  // set.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return base::Fail(base::Errorf("fork: {}", std::strerror(errno)));
  if (pid == 0) {
    // A test that crashes must not leave a server behind that never exits on its own.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent is already gone, so PR_SET_PDEATHSIG would never fire; quit instead of running
    // unowned.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = pid;

  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!socketTakesConnections(socket_)) {
    int status = 0;
    // The child was reaped, so it exited before serving; clearing pid_ keeps Stop from signalling
    // a reused pid.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return base::Fail(base::Errorf("pulseaudio exited at start:\n{}", readFile(log)));
    }
    if (std::chrono::steady_clock::now() >= until) {
      (void)Stop();
      return base::Fail(base::Errorf("pulseaudio did not come up within 20 s:\n{}", readFile(log)));
    }
    std::this_thread::sleep_for(kPoll);
  }
  return {};
}

void PulseTestServer::Freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

base::Result<void> PulseTestServer::Stop() {
  // A no-op when nothing runs, so the destructor after Stop does nothing.
  if (pid_ <= 0) return {};
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return base::Fail("pulseaudio ignored SIGTERM for 20 s and was killed");
    }
    std::this_thread::sleep_for(kPoll);
  }
  pid_ = -1;
  return {};
}

base::Result<std::string> PulseTestServer::Pactl(const std::vector<std::string>& args) {
  // env -i starts pactl from an empty environment, so it sees only the variables from
  // environment().
  Command command{.program = "/usr/bin/env", .args = {"-i"}};
  for (const auto& e : environment()) command.args.push_back(e);
  command.args.push_back(pactl_);
  command.args.insert(command.args.end(), args.begin(), args.end());
  const RunResult result = runner_.Run(command, kPatience);
  if (auto status = RunStatus(result); !status) {
    std::string line = "pactl";
    for (const auto& a : args) line += " " + a;
    // The message names the command and its arguments and adds pactl's standard error.
    return base::Fail(base::Errorf("{}: {}: {}", line, status.error().message(), result.err));
  }
  return result.out;
}

base::Result<PulseTestServer::Reading> PulseTestServer::Read(const std::string& sink) {
  auto volume = Pactl({"get-sink-volume", sink});
  if (!volume) return base::Fail(volume.error());
  auto mute = Pactl({"get-sink-mute", sink});
  if (!mute) return base::Fail(mute.error());
  // "Volume: front-left: 24248 /  37% / -25.91 dB,   front-right: 24248 /  37% / -25.91 dB"
  Reading reading;
  // Only the first line is parsed. For the sample line, the regex below yields {37, 37}, one value
  // per channel.
  const std::string first_line = volume->substr(0, volume->find('\n'));
  static const std::regex percent(R"((\d+)%)");
  for (std::sregex_iterator it(first_line.begin(), first_line.end(), percent), end; it != end;
       ++it) {
    reading.percents.push_back(std::stoi((*it)[1]));
  }
  // Output with no percentage is an error, so a Reading always holds at least one channel.
  if (reading.percents.empty()) {
    return base::Fail(base::Errorf("pactl get-sink-volume said {:?}", *volume));
  }
  // Any answer other than "Mute: yes" or "Mute: no" is an error, not an unmuted reading.
  if (mute->starts_with("Mute: yes")) {
    reading.muted = true;
  } else if (!mute->starts_with("Mute: no")) {
    return base::Fail(base::Errorf("pactl get-sink-mute said {:?}", *mute));
  }
  return reading;
}

}  // namespace emberslate::platform::linux_desktop
