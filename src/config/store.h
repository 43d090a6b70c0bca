// The Store owns the one live configuration and the file "config.json" behind it. Readers get the
// live configuration as an immutable shared snapshot (Get), which stays as it is for as long as
// they hold it; writers change a private copy inside one Update, which makes the copy live and
// then writes the file. Writers run one at a time, in the order they called Update, and each
// writes the file before the next may start, so the file always holds the latest change whose
// write completed. Readers never wait for a writer's file write.
//
// Any thread may call Get and Update. A change function must not call Update on the same store:
// it would wait for itself (Get is fine).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "config/config.h"
#include "config/defaults.h"

namespace emberslate::config {

// The configuration at one moment. Never changes; callers that edit make their own copy.
using Snapshot = std::shared_ptr<const Config>;

// What one Update did: the change was refused (nothing changed), applied and saved, or applied but
// not saved because the file could not be written (the change is live, and the next successful
// write carries it).
class [[nodiscard]] UpdateResult {
 public:
  static UpdateResult Refused(base::Error why);
  static UpdateResult Saved(Snapshot live);
  static UpdateResult Unsaved(Snapshot live, base::Error write_error);

  // The change is live: saved, or at least in memory.
  bool applied() const { return live_ != nullptr; }
  // The change is live and in the file.
  bool saved() const { return applied() && !error_; }
  // The change function's error when refused, the write's error when unsaved; null when saved.
  const base::Error* error() const { return error_ ? &*error_ : nullptr; }
  // The configuration the change made live; null when refused.
  const Snapshot& config() const { return live_; }
  // None when applied and saved, else error(): for tests that assert everything went through.
  base::Result<void> StatusForTest() const;

 private:
  explicit UpdateResult(Snapshot live) : live_(std::move(live)) {}
  UpdateResult(Snapshot live, base::Error error)
      : live_(std::move(live)), error_(std::in_place, std::move(error)) {}

  Snapshot live_;
  std::optional<base::Error> error_;
};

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
  // A failed write of the new file is returned as the error. A default configuration's deck is
  // made for `habits`.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& path,
                                                   const base::Clock& clock,
                                                   Habits habits = Habits::kMac);

  // A store that lives in memory only and never writes a file (for tests and fuzzers).
  static std::unique_ptr<Store> InMemoryForTest(Config initial);

  // The live configuration. Never null; never waits for a file write.
  Snapshot Get() const EXCLUDES(live_mu_);

  // Applies `change` to a copy of the live configuration. When the change fails, nothing changes
  // and the result carries its error. Otherwise the copy becomes live (readers see it at once)
  // and the file is written; a write that fails leaves the change live and the result says so.
  // Update never touches `rev`: changes that phones must notice increase it themselves.
  [[nodiscard]] UpdateResult Update(const std::function<base::Result<void>(Config&)>& change)
      EXCLUDES(write_mu_, live_mu_);

  const std::string& Path() const { return path_; }

 private:
  Store(std::string path, Config cfg)
      : path_(std::move(path)), live_(std::make_shared<const Config>(std::move(cfg))) {}
  base::Result<void> writeLocked(const Config& c) REQUIRES(write_mu_);

  const std::string path_;  // empty: memory only

  // Held across one change and its file write, so writers run one at a time and in order.
  base::Mutex write_mu_ ACQUIRED_BEFORE(live_mu_);
  // Guards live_; held only to copy or replace the pointer, never across a write.
  mutable base::Mutex live_mu_;
  Snapshot live_ GUARDED_BY(live_mu_);
};

}  // namespace emberslate::config
