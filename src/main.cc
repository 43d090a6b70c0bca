// The entry point: reads the command line, settles the data folder, keeps to one copy per user,
// and either runs the application with its menu until the user quits, or asks the copy that runs
// already to show its settings page.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/options.h"
#include "app/stand_in.h"
#include "app/tray.h"
#include "app/update_source.h"
#include "base/files.h"
#include "config/migrate.h"
#include "platform/computer.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/self_path.h"
#include "platform/session.h"

namespace {

namespace app = emberslate::app;
namespace base = emberslate::base;
namespace importer = emberslate::importer;
namespace platform = emberslate::platform;

constexpr const char* kAlertTitle = "EmberSlate";
constexpr const char* kAlertPrefix = "EmberSlate couldn't start:\n\n";

// Turns SIGINT and SIGTERM into a quit of the menu. The signals are blocked in every thread (the
// mask is set before any thread starts) and taken here with sigwait, so no handler ever runs in
// the middle of other code.
class StopSignals {
 public:
  static sigset_t Block() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
  }

  StopSignals(sigset_t set, app::StatusItem& item)
      : thread_([this, set, &item] {
          for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (done_.load()) return;
            item.Quit();
          }
        }) {}

  ~StopSignals() {
    done_.store(true);
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Standard input, output or error closed at start would go to the next files opened (the instance
// lock, the log), and the menu and the log's echo would then write into those. /dev/null takes
// their place before anything else is opened.
void fillStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// The process-wide state the rest of the program counts on, set before any thread starts, so no
// thread ever runs without it.
void prepareProcess() {
  fillStandardDescriptors();
  // A menu line or a log echo to a terminal or pipe that went away must fail as a write, not end
  // the program in the middle of a request. Programs the Mac layer starts get default dispositions
  // back before they execute.
  ::signal(SIGPIPE, SIG_IGN);
  // Every connection, listener and file takes a descriptor, and the soft limit a Mac starts
  // programs with (256) runs out long before the hard one.
  platform::RaiseOpenFileLimit();
}

// A first run is one without a configuration file; only a definite "does not exist" counts.
bool firstRun(const std::string& data_dir) {
  struct stat st {};
  const std::string path = base::JoinPath(data_dir, "config.json");
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The program's path as the system reports it, else as it was started.
std::string startPath(const char* argv0) {
  if (std::string path = platform::SelfPath(); !path.empty()) return path;
  return argv0 != nullptr ? argv0 : "";
}

std::string workingFolder() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}

// Another copy runs: show its settings page, whatever happens a silent exit with 0.
int secondCopy(const app::Options& options, const platform::SessionChoice& session) {
  // A start at sign-in must never pop up a browser when the user started EmberSlate already.
  if (options.background) return 0;
  auto bytes = base::ReadFile(base::JoinPath(options.data_dir, "config.json"));
  if (!bytes) return 0;
  auto loaded = emberslate::config::Load(*bytes);
  if (!loaded) return 0;
  const auto& cfg = loaded->config;
  auto os = platform::NewComputer(session, nullptr);
  const std::string url =
      fmt::format("http://127.0.0.1:{}/#k={}", cfg.settings.admin_port, cfg.admin_key);
  (void)os->OpenBrowser(url);
  app::AddressShower()(url);
  return 0;
}

int run(int argc, char** argv) {
  const std::string executable = app::ResolveExecutable(startPath(argv[0]), workingFolder());
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto cl = app::ParseCommandLine(args);
  if (!cl) {
    if (base::Is(cl.error(), app::kHelpRequested)) {
      std::fputs(app::Usage("emberslate").c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "%s\n%s", cl.error().message().c_str(), app::Usage("emberslate").c_str());
    return 2;
  }
  if (cl->version) {
    std::printf("EmberSlate %s\n", app::kVersion);
    return 0;
  }

  // The platform is settled before anything else: a forced choice the program cannot honour
  // stops it here, like a wrong option.
  auto session = platform::ProbeSession();
  if (!session) {
    std::fprintf(stderr, "emberslate: %s\n", session.error().message().c_str());
    return 2;
  }

  const sigset_t stop_signals = StopSignals::Block();

  app::Options options = cl->options;
  if (options.data_dir.empty()) options.data_dir = platform::DataDir();

  // The lock lives in the default data folder whatever -data says, so two copies with different
  // data folders still exclude each other.
  platform::InstanceLock lock = platform::SingleInstance();
  if (!lock.only_copy) return secondCopy(options, *session);

  const bool first_run = firstRun(options.data_dir);
  auto updates = app::HostUpdateSource();
  if (!updates) {
    std::fprintf(stderr, "emberslate: %s\n", updates.error().message().c_str());
    return 1;
  }
  auto shown = app::HostShownInterfaces();
  if (!shown) {
    std::fprintf(stderr, "emberslate: %s\n", shown.error().message().c_str());
    return 1;
  }
  auto made = app::App::New(options, {.session = *session,
                                      .shown_interfaces = *shown,
                                      .show_address = app::AddressShower(),
                                      .executable = executable,
                                      .update = updates->checker,
                                      .update_any_host = updates->any_host,
                                      .importers = importer::BuiltInImporters()});
  if (!made) {
    platform::NewComputer(*session, nullptr)
        ->ShowMessage(kAlertTitle, kAlertPrefix + made.error().message());
    std::fprintf(stderr, "emberslate: %s\n", made.error().message().c_str());
    return 1;
  }
  app::App& a = **made;
  if (auto r = a.Start(); !r) {
    a.Log().Printf("start: {}", r.error().message());
    a.Computer().ShowMessage(kAlertTitle, kAlertPrefix + r.error().message());
    return 1;
  }

  auto item = app::NewStatusItem();
  if (!item) {
    a.Log().Printf("start: {}", item.error().message());
    a.Computer().ShowMessage(kAlertTitle, kAlertPrefix + item.error().message());
    a.Stop();
    return 1;
  }
  {
    StopSignals signals(stop_signals, **item);
    a.RunTray(**item,
              first_run && !options.background ? app::OpenPairing::kYes : app::OpenPairing::kNo);
  }
  lock.release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  prepareProcess();
  return run(argc, argv);
}
