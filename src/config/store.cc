#include "config/store.h"

#include "base/files.h"
#include "base/text.h"
#include "config/defaults.h"
#include "config/migrate.h"

namespace emberslate::config {

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  const base::SystemClock clock;
  return Open(path, clock);
}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& path,
                                                 const base::Clock& clock) {
  Config live;
  auto bytes = base::ReadFile(path);
  if (!bytes) {
    if (!base::Is(bytes.error(), base::kNotExist)) return base::Fail(bytes.error());
    live = Default();
  } else if (auto loaded = Load(*bytes); !loaded) {
    const std::string aside = path + ".broken-" + clock.Now().FileStamp();
    if (auto moved = base::Rename(path, aside); !moved) {
      // Writing the default deck now would destroy the only copy of the user's file.
      return base::Fail(base::Wrapf(
          moved.error(),
          "{} is damaged ({}) and could not be moved aside, so it was left as it is: {}",
          base::Quote(path), loaded.error().message(), moved.error().message()));
    }
    live = Default();
  } else if (!loaded->changed) {
    return std::unique_ptr<Store>(new Store(path, std::move(loaded->config)));
  } else {
    (void)base::WriteFile(path + ".bak", *bytes, 0600);  // best effort: the upgrade goes on
    live = std::move(loaded->config);
  }

  std::unique_ptr<Store> store(new Store(path, std::move(live)));
  {
    base::WriterLock lock(&store->mu_);
    if (auto saved = store->saveLocked(); !saved) return base::Fail(saved.error());
  }
  return store;
}

std::unique_ptr<Store> Store::InMemory(Config initial) {
  return std::unique_ptr<Store>(new Store("", std::move(initial)));
}

Config Store::Get() const {
  base::ReaderLock lock(&mu_);
  return cfg_;
}

base::Result<void> Store::Update(const std::function<base::Result<void>(Config&)>& change) {
  base::WriterLock lock(&mu_);
  Config next = cfg_;
  if (auto r = change(next); !r) return r;
  cfg_ = std::move(next);
  return saveLocked();
}

base::Result<void> Store::saveLocked() {
  if (path_.empty()) return {};
  const std::string bytes = Encode(cfg_);
  if (auto r = base::MakeDirs(base::DirName(path_), 0700); !r) return r;
  return base::WriteFileAtomic(path_, bytes, 0600);
}

}  // namespace emberslate::config
