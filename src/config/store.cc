/*
 * Implements Store and UpdateResult. Open reads the file and takes one of four paths. No file
 * gives the defaults. A file that fails to load is renamed aside under a name stamped from the
 * clock, and the defaults replace it. A current file is used untouched. A file Load changed is
 * backed up to ".bak" and the new form is written. Update runs writers one at a time under
 * write_mu_, swaps the live snapshot under live_mu_ alone, and only then writes the file, so Get
 * never waits for the disk.
 */
#include "config/store.h"

#include "base/files.h"
#include "base/text.h"
#include "config/defaults.h"
#include "config/migrate.h"

namespace emberslate::config {

// A refused result has a null snapshot, which is what applied() tests.
UpdateResult UpdateResult::Refused(base::Error why) {
  return UpdateResult(nullptr, std::move(why));
}

UpdateResult UpdateResult::Saved(Snapshot live) { return UpdateResult(std::move(live)); }

UpdateResult UpdateResult::Unsaved(Snapshot live, base::Error write_error) {
  return UpdateResult(std::move(live), std::move(write_error));
}

base::Result<void> UpdateResult::StatusForTest() const {
  if (error_) return base::Fail(*error_);
  return {};
}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path, const base::Clock& clock,
                                                 Habits habits) {
  Config live;
  auto bytes = base::ReadFile(path);
  if (!bytes) {
    // Any read error other than a missing file fails Open, and no store is made.
    if (!base::Is(bytes.error(), base::kNotExist)) return base::Fail(bytes.error());
    live = Default(habits);
  } else if (auto loaded = Load(*bytes, habits); !loaded) {
    // The set-aside name ends with clock.Now().FileStamp(), so the tests' fake clock makes it
    // predictable.
    const std::string aside = path + ".broken-" + clock.Now().FileStamp();
    if (auto moved = base::Rename(path, aside); !moved) {
      // Writing the default deck now would destroy the only copy of the user's file.
      return base::Fail(base::Wrapf(
          moved.error(),
          "{} is damaged ({}) and could not be moved aside, so it was left as it is: {}",
          base::Quote(path), loaded.error().message(), moved.error().message()));
    }
    live = Default(habits);
  } else if (!loaded->changed) {
    // Returns without writing, so the file's exact bytes survive, even a trailing line feed the
    // encoder would not write.
    return std::unique_ptr<Store>(new Store(path, std::move(loaded->config)));
  } else {
    (void)base::WriteFile(path + ".bak", *bytes, 0600);  // best effort: the upgrade goes on
    live = std::move(loaded->config);
  }

  std::unique_ptr<Store> store(new Store(path, std::move(live)));
  {
    // No other thread can reach the store yet; the lock is taken because writeLocked requires
    // write_mu_.
    base::MutexLock lock(&store->write_mu_);
    // A failed first write fails Open, and the new store is dropped.
    if (auto saved = store->writeLocked(*store->Get()); !saved) return base::Fail(saved.error());
  }
  return store;
}

std::unique_ptr<Store> Store::InMemoryForTest(Config initial) {
  return std::unique_ptr<Store>(new Store("", std::move(initial)));
}

Snapshot Store::Get() const {
  base::MutexLock lock(&live_mu_);
  // Only the shared pointer is copied under the lock, so a reader's hold on live_mu_ is brief.
  return live_;
}

UpdateResult Store::Update(const std::function<base::Result<void>(Config&)>& change) {
  base::MutexLock lock(&write_mu_);
  // Only writers replace the live configuration, and this one holds the write lock: what Get
  // gives now stays live until this update makes its own copy live.
  Config next = *Get();
  // On refusal `next` is discarded and live_ is not touched, even if the change edited the copy
  // before failing.
  if (auto r = change(next); !r) return UpdateResult::Refused(r.error());
  Snapshot live = std::make_shared<const Config>(std::move(next));
  {
    // live_mu_ is taken while write_mu_ is held, the order that ACQUIRED_BEFORE declares.
    base::MutexLock swap(&live_mu_);
    live_ = live;
  }
  // The write comes after the swap and outside live_mu_, so readers already see the change, and it
  // stays live even if the write fails.
  if (auto r = writeLocked(*live); !r) return UpdateResult::Unsaved(std::move(live), r.error());
  return UpdateResult::Saved(std::move(live));
}

base::Result<void> Store::writeLocked(const Config& c) {
  // An in-memory store reports every write as successful without touching the disk.
  if (path_.empty()) return {};
  const std::string bytes = Encode(c);
  // The folder is made again with 0700 on every write, so a folder removed since the last write is
  // recreated.
  if (auto r = base::MakeDirs(base::DirName(path_), 0700); !r) return r;
  return base::WriteFileAtomic(path_, bytes, 0600);
}

}  // namespace emberslate::config
