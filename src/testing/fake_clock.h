// A clock that stands still until the test moves it. Waits on it end when Advance (or Set of the
// steady time) passes their deadline. In the auto-advancing mode every wait instead moves the
// clock to its deadline at once and is recorded, so code that pauses (a macro's waits, the pauses
// between typed characters) runs without waiting and the test reads back the pauses.
#pragma once

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"

namespace emberslate::testing {

class FakeClock final : public base::Clock {
 public:
  enum class Mode { kManual, kAutoAdvance };

  explicit FakeClock(base::Time start = base::Time::FromUnix(1'773'480'605, 0, 3600),
                     Mode mode = Mode::kManual)
      : mode_(mode), now_(start) {}

  base::Time Now() const override {
    base::MutexLock lock(&mu_);
    return now_;
  }
  SteadyTime Steady() const override {
    base::MutexLock lock(&mu_);
    return steady_;
  }
  void WaitUntil(base::CondVar& cv, SteadyTime deadline) const override {
    {
      base::MutexLock lock(&mu_);
      if (steady_ >= deadline) return;
      if (mode_ == Mode::kAutoAdvance) {
        const auto d = deadline - steady_;
        waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
        steady_ = deadline;
        now_ = now_.Add(d);
        return;
      }
      waiters_[&cv] = deadline;
    }
    // Advance signals without the caller's mutex, so a move between the caller's check and this
    // wait could go unseen; the short real-time bound makes the caller look again.
    cv.WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    base::MutexLock lock(&mu_);
    waiters_.erase(&cv);
  }

  void Set(base::Time t) {
    base::MutexLock lock(&mu_);
    now_ = t;
  }
  // Moves wall and steady time forward by `d` and wakes every wait.
  void Advance(std::chrono::nanoseconds d) {
    base::MutexLock lock(&mu_);
    now_ = now_.Add(d);
    steady_ += std::chrono::duration_cast<SteadyTime::duration>(d);
    // Under mu_: a waiter leaves the set (and may destroy its condition variable) only under it.
    for (const auto& [cv, deadline] : waiters_) cv->SignalAll();
  }
  // How many waits are under way (so a test can move the clock once the code waits).
  size_t Waiting() const {
    base::MutexLock lock(&mu_);
    return waiters_.size();
  }
  // Waits (in real time, up to `limit`) until some wait on this clock has its deadline past the
  // clock's present time: the waiting code has dealt with everything that was due and waits for
  // the future. False when that does not happen within `limit`.
  bool AwaitIdleWaiter(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        base::MutexLock lock(&mu_);
        for (const auto& [cv, deadline] : waiters_) {
          if (deadline > steady_) return true;
        }
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The waits of the auto-advancing mode, in order.
  std::vector<std::chrono::milliseconds> Waits() const {
    base::MutexLock lock(&mu_);
    return waits_;
  }

 private:
  const Mode mode_;
  mutable base::Mutex mu_;                  // guards everything below
  mutable base::Time now_ GUARDED_BY(mu_);  // mutable: an auto-advancing wait moves it
  mutable SteadyTime steady_ GUARDED_BY(mu_){std::chrono::hours(1000)};
  mutable std::map<base::CondVar*, SteadyTime> waiters_ GUARDED_BY(mu_);
  mutable std::vector<std::chrono::milliseconds> waits_ GUARDED_BY(mu_);
};

}  // namespace emberslate::testing
