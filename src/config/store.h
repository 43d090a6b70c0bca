// The Store owns the one live configuration and the file "config.json" behind it. Readers get
// private copies (Get); writers change a copy inside one Update, which replaces the live
// configuration and writes the file atomically before the next Update may start. Any thread may
// call Get and Update. A change function must not call back into the same store: it would wait
// for itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "config/config.h"

namespace emberslate::config {

class Store {
 public:
  // Loads the configuration at `path`, or creates it:
  // - no file: the default configuration, written at once;
  // - a file that cannot be read: the read error, and no store;
  // - a file that does not load: moved aside to path + ".broken-YYYYMMDD-HHMMSS" (local time) and
  //   replaced by the default configuration. If it cannot be moved aside, Open fails with an error
  //   naming the file and leaves it untouched, so a user's deck is never overwritten;
  // - an older or incomplete file: kept as path + ".bak", the upgraded configuration written;
  // - a current, complete file: used as it is, nothing written.
  // A failed write of the new file is returned as the error.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path);
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path,
                                                   const base::Clock& clock);

  // A store that lives in memory only and never writes a file.
  static std::unique_ptr<Store> InMemory(Config initial);

  // A private copy of the live configuration.
  Config Get() const;

  // Applies `change` to a copy of the live configuration. When the change fails, its error is
  // returned and nothing changes. Otherwise the copy becomes live and the file is written; the
  // write's error is returned, but the change stays in memory and the next write carries it.
  // Update never touches `rev`: changes that phones must notice increase it themselves.
  base::Result<void> Update(const std::function<base::Result<void>(Config&)>& change);

  const std::string& Path() const { return path_; }

 private:
  Store(std::string path, Config cfg) : path_(std::move(path)), cfg_(std::move(cfg)) {}
  base::Result<void> saveLocked() REQUIRES(mu_);

  const std::string path_;        // empty: memory only
  mutable base::SharedMutex mu_;  // guards cfg_; held exclusively across a change and its write
  Config cfg_ GUARDED_BY(mu_);
};

}  // namespace emberslate::config
