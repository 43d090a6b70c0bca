// The application object: owns the data folder, the log and the configuration store, builds them
// in a fixed order and stops them in order. The entry point makes one App and keeps it for the
// life of the process. New and Stop are called from the main thread; the accessors from any.
#pragma once

#include <memory>
#include <string>

#include "app/options.h"
#include "base/error.h"
#include "config/store.h"
#include "logx/logger.h"

namespace emberslate::app {

// Written into the start line of the log: the platform the program stands for.
inline constexpr const char* kOSName = "darwin";
inline constexpr const char* kArchName = "amd64";

class App {
 public:
  // Settles the data folder (the default when empty; created with permissions 0700), opens the
  // log and writes its start line, and opens the configuration store. Fails with the folder's
  // error, or "config: …".
  static base::Result<std::unique_ptr<App>> New(const Options& options);

  // Writes "EmberSlate stopped" and closes the log.
  void Stop();

  const Options& Opt() const { return opt_; }
  logx::Logger& Log() { return *log_; }
  config::Store& Store() { return *store_; }

 private:
  App() = default;

  Options opt_;
  std::unique_ptr<logx::Logger> log_;
  std::unique_ptr<config::Store> store_;
};

}  // namespace emberslate::app
