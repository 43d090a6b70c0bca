// A keyed token-bucket rate limiter. The HTTP service keys it by the caller's IP address: one
// limiter throttles every API request, a much stricter one the attempts to pair, so the six-digit
// PIN cannot be guessed quickly from one address. Each key's bucket starts full, refills at a fixed
// rate up to its size, and is forgotten after 10 minutes without a request. Refused requests cost
// nothing, so a caller that keeps retrying regains access at the refill rate.
//
// Allow may be called from any thread; calls run one at a time under the limiter's lock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace emberslate::auth {

struct LimiterOptions {
  double rate = 0;   // tokens added to a bucket per second
  double burst = 0;  // the most tokens a bucket holds; a new bucket starts full
};

// The service's two limiters: every /api/ request (60 at once, then 15 a second), and pairing
// attempts (5 at once, then one every 5 seconds).
inline constexpr LimiterOptions kAPILimit{.rate = 15, .burst = 60};
inline constexpr LimiterOptions kPairLimit{.rate = 0.2, .burst = 5};

class Limiter {
 public:
  // A limiter on `clock`, which must outlive it.
  Limiter(LimiterOptions options, const base::Clock& clock);

  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // True when a request for `key` may proceed, spending one token; false when it must be refused.
  bool Allow(std::string_view key);

  // How many keys have a bucket.
  size_t SizeForTest() const;

 private:
  struct bucket {
    double tokens = 0;  // between 0 and burst, fractional
    base::Time last;    // when tokens was last brought up to date
  };

  static constexpr std::chrono::seconds kGCInterval{60};
  static constexpr std::chrono::seconds kIdleTimeout{600};

  const LimiterOptions options_;
  const base::Clock& clock_;

  mutable base::Mutex mu_;  // guards buckets_ and last_gc_
  std::unordered_map<std::string, bucket> buckets_ GUARDED_BY(mu_);
  base::Time last_gc_ GUARDED_BY(mu_);  // the zero time until the first clean-up
};

}  // namespace emberslate::auth
