// The entry point: reads the command line, settles the data folder, keeps to one copy per user,
// and runs the application until it is told to stop.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/options.h"
#include "platform/folders.h"

namespace {

using emberslate::app::App;

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto cl = emberslate::app::ParseCommandLine(args);
  if (!cl) {
    if (emberslate::base::Is(cl.error(), emberslate::app::kHelpRequested)) {
      std::fputs(emberslate::app::Usage("emberslate").c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "%s\n%s", cl.error().message().c_str(),
                 emberslate::app::Usage("emberslate").c_str());
    return 2;
  }
  if (cl->version) {
    std::printf("EmberSlate %s\n", emberslate::app::kVersion);
    return 0;
  }

  // The signals that end the program are taken by sigwait below; block them before any thread
  // starts so every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  emberslate::app::Options options = cl->options;
  if (options.data_dir.empty()) options.data_dir = emberslate::platform::DataDir();

  // The lock lives in the default data folder whatever -data says, so two copies with different
  // data folders still exclude each other.
  emberslate::platform::InstanceLock lock = emberslate::platform::SingleInstance();
  if (!lock.only_copy) return 0;

  auto app = App::New(options);
  if (!app) {
    std::fprintf(stderr, "emberslate: %s\n", app.error().message().c_str());
    return 1;
  }

  int sig = 0;
  sigwait(&stop_signals, &sig);
  (*app)->Stop();
  lock.release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
