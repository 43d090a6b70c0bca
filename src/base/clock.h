// The one clock of the program: wall time (for what users and files see), steady time (for
// deadlines and periods) and a wait that a signal or the clock itself ends. Code that needs the
// time takes a `const Clock&`, and Context deadlines run on it too, so tests hand everything a
// clock they move by hand (src/testing/fake_clock.h) instead of sleeping. Every operation is safe
// from any thread.
#pragma once

#include <chrono>

#include "base/mutex.h"
#include "base/time.h"

namespace emberslate::base {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // The current instant in the local time zone.
  virtual Time Now() const = 0;
  // A time that only moves forward, for deadlines and periods.
  virtual SteadyTime Steady() const = 0;
  // Waits on `cv`, whose mutex the caller holds, until it is signalled or Steady() reaches
  // `deadline`. May return early for no reason, so callers wait in a loop that checks what they
  // wait for. A clock moved by hand wakes its waiters whenever it moves.
  virtual void WaitUntil(CondVar& cv, SteadyTime deadline) const = 0;

  // Waits `d` on this clock; nothing ends the wait early. For short pauses only: longer waits go
  // through a Context (Context::Sleep), which a stop can end.
  void Sleep(std::chrono::nanoseconds d) const;
};

// The machine's clock.
class SystemClock final : public Clock {
 public:
  Time Now() const override { return Time::Now(); }
  SteadyTime Steady() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(CondVar& cv, SteadyTime deadline) const override { cv.WaitUntil(deadline); }
};

// The machine's clock, for code given none (a stateless object shared by everyone).
const Clock& RealClock();

}  // namespace emberslate::base
