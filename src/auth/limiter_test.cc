#include "auth/limiter.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_clock.h"

namespace emberslate::auth {
namespace {

using namespace std::chrono_literals;

// How many of `n` requests for `key` pass right now.
int passing(Limiter& l, const std::string& key, int n) {
  int ok = 0;
  for (int i = 0; i < n; ++i) ok += l.Allow(key) ? 1 : 0;
  return ok;
}

TEST(LimiterTest, BurstThenRefillRate) {
  struct Case {
    std::string name;
    LimiterOptions options;
    int burst;
    std::chrono::nanoseconds wait;
    int after_wait;
  } cases[] = {
      {"pairing", kPairLimit, 5, 5s, 1},
      {"pairing, almost 5 s", kPairLimit, 5, 4999ms, 0},
      {"api", kAPILimit, 60, 1s, 15},
      {"api, a fifteenth of a second", kAPILimit, 60, 67ms, 1},
      {"api, long idle refills only to the burst", kAPILimit, 60, 500s, 60},
  };
  for (const auto& c : cases) {
    testing::FakeClock clock;
    Limiter l(c.options, clock);
    EXPECT_EQ(passing(l, "192.168.1.20", c.burst + 10), c.burst) << c.name;
    clock.Advance(c.wait);
    EXPECT_EQ(passing(l, "192.168.1.20", c.after_wait + 10), c.after_wait) << c.name;
  }
}

TEST(LimiterTest, RefusalsCostNothing) {
  testing::FakeClock clock;
  Limiter l(kPairLimit, clock);
  ASSERT_EQ(passing(l, "k", 5), 5);
  // Retrying every second keeps the refill: after 5 s one request passes again.
  for (int i = 0; i < 4; ++i) {
    clock.Advance(1s);
    EXPECT_FALSE(l.Allow("k")) << i;
  }
  clock.Advance(1s);
  EXPECT_TRUE(l.Allow("k"));
  EXPECT_FALSE(l.Allow("k"));
}

TEST(LimiterTest, KeysAreIndependent) {
  testing::FakeClock clock;
  Limiter l(kPairLimit, clock);
  EXPECT_EQ(passing(l, "10.0.0.1", 6), 5);
  EXPECT_EQ(passing(l, "10.0.0.2", 6), 5);
  EXPECT_EQ(passing(l, "", 6), 5);
  EXPECT_EQ(l.SizeForTest(), 3u);
}

TEST(LimiterTest, IdleBucketsAreForgotten) {
  testing::FakeClock clock;
  Limiter l(kPairLimit, clock);
  ASSERT_EQ(passing(l, "idle", 5), 5);
  clock.Advance(30s);
  ASSERT_TRUE(l.Allow("busy"));
  // Exactly 600 s after its last request the idle bucket is kept (not more than 10 minutes).
  clock.Advance(570s);
  ASSERT_TRUE(l.Allow("busy"));
  EXPECT_EQ(l.SizeForTest(), 2u);
  // Past 10 minutes, the next clean-up drops it; it comes back with a full bucket.
  clock.Advance(61s);
  ASSERT_TRUE(l.Allow("busy"));
  EXPECT_EQ(l.SizeForTest(), 1u);
  EXPECT_EQ(passing(l, "idle", 6), 5);
}

TEST(LimiterTest, CleanUpRunsAtMostOnceAMinute) {
  testing::FakeClock clock;
  Limiter l(kAPILimit, clock);
  ASSERT_TRUE(l.Allow("a"));  // t0: the first call cleans up
  clock.Advance(50s);
  ASSERT_TRUE(l.Allow("b"));  // t0+50
  clock.Advance(600s);
  ASSERT_TRUE(l.Allow("c"));  // t0+650: cleans up, "a" goes, "b" (600 s idle) stays
  EXPECT_EQ(l.SizeForTest(), 2u);
  clock.Advance(50s);
  ASSERT_TRUE(l.Allow("d"));  // t0+700: "b" is idle long enough, but the last clean-up is recent
  EXPECT_EQ(l.SizeForTest(), 3u);
  clock.Advance(11s);
  ASSERT_TRUE(l.Allow("e"));  // t0+711: cleans up, "b" goes
  EXPECT_EQ(l.SizeForTest(), 3u);
}

TEST(LimiterTest, ClockSteppingBackDoesNotDrainTheBucket) {
  testing::FakeClock clock;
  Limiter l(kAPILimit, clock);
  ASSERT_EQ(passing(l, "k", 30), 30);
  clock.Advance(-1h);
  EXPECT_EQ(passing(l, "k", 40), 30);
}

}  // namespace
}  // namespace emberslate::auth
