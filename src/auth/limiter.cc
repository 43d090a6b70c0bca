#include "auth/limiter.h"

#include <algorithm>

namespace emberslate::auth {

Limiter::Limiter(LimiterOptions options, const base::Clock& clock)
    : options_(options), clock_(clock) {}

bool Limiter::Allow(std::string_view key) {
  base::MutexLock lock(&mu_);
  const base::Time now = clock_.Now();

  if (last_gc_.IsZero() || now.After(last_gc_.Add(kGCInterval))) {
    const base::Time idle_before = now.Add(-kIdleTimeout);
    std::erase_if(buckets_, [&](const auto& kv) { return kv.second.last.Before(idle_before); });
    last_gc_ = now;
  }

  auto [it, inserted] = buckets_.try_emplace(std::string(key));
  bucket& b = it->second;
  if (inserted) b = bucket{.tokens = options_.burst, .last = now};

  // The wall clock can step backwards; time running backwards must not drain a bucket.
  double elapsed = 0;
  if (now.After(b.last)) {
    // Whole seconds first: a nanosecond difference overflows for instants centuries apart.
    elapsed = static_cast<double>(now.UnixSeconds() - b.last.UnixSeconds()) +
              (now.Nanos() - b.last.Nanos()) / 1e9;
  }
  b.tokens = std::min(options_.burst, b.tokens + elapsed * options_.rate);
  b.last = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

size_t Limiter::SizeForTest() const {
  base::MutexLock lock(&mu_);
  return buckets_.size();
}

}  // namespace emberslate::auth
