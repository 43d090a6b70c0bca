// The clock seam: code that needs the time takes a `const Clock&` so tests can hand it a clock
// they advance by hand (src/testing/fake_clock.h).
#pragma once

#include "base/time.h"

namespace emberslate::base {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current instant in the local time zone. Safe from any thread.
  virtual Time Now() const = 0;
};

// The machine's clock.
class SystemClock final : public Clock {
 public:
  Time Now() const override { return Time::Now(); }
};

}  // namespace emberslate::base
