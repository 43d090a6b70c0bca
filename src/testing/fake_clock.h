// A clock that stands still until the test moves it.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "base/mutex.h"

namespace emberslate::testing {

class FakeClock final : public base::Clock {
 public:
  explicit FakeClock(base::Time start = base::Time::FromUnix(1'773'480'605, 0, 3600))
      : now_(start) {}

  base::Time Now() const override {
    base::MutexLock lock(&mu_);
    return now_;
  }
  void Set(base::Time t) {
    base::MutexLock lock(&mu_);
    now_ = t;
  }
  void Advance(std::chrono::nanoseconds d) {
    base::MutexLock lock(&mu_);
    now_ = now_.Add(d);
  }

 private:
  mutable base::Mutex mu_;
  base::Time now_;
};

}  // namespace emberslate::testing
