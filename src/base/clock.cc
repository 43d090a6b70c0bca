/*
 * Implements Clock's plain wait on its own virtual methods, and the single process-wide machine
 * clock.
 */
#include "base/clock.h"

namespace emberslate::base {

void Clock::Sleep(std::chrono::nanoseconds d) const {
  const SteadyTime until = Steady() + std::chrono::duration_cast<SteadyTime::duration>(d);
  Mutex mu;
  CondVar cv(&mu);
  MutexLock lock(&mu);
  while (Steady() < until) WaitUntil(cv, until);
}

const Clock& RealClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace emberslate::base
