#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/fake_clock.h"
#include "testing/status.h"

namespace emberslate::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, DeadlinePassedReadsDeadlineExceeded) {
  auto ctx = Context::WithTimeout(Context::Background(), -1ms);
  ASSERT_TRUE(ctx->Err());
  EXPECT_EQ(ctx->Err()->message(), "context deadline exceeded");
  EXPECT_TRUE(Is(*ctx->Err(), kDeadlineExceeded));
  // Sleeping on an ended context returns at once with its error.
  EXPECT_ERROR(ctx->Sleep(1h), "context deadline exceeded");
}

TEST(ContextTest, SleepEndsAtTheDeadlineNotAfterTheFullDelay) {
  auto ctx = Context::WithTimeout(Context::Background(), 20ms);
  const auto start = std::chrono::steady_clock::now();
  auto r = ctx->Sleep(1h);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kDeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10min);
}

// Deadlines and sleeps run on the root's clock: nothing ends before the clock is moved, and
// moving it ends exactly the waits whose time has come.
TEST(ContextTest, DeadlinesAndSleepsFollowTheRootsClock) {
  testing::FakeClock clock;
  auto root = Context::Background(clock);
  auto ctx = Context::WithTimeout(root, 10s);
  EXPECT_FALSE(ctx->Err());
  EXPECT_EQ(&Context::WithCancel(ctx)->GetClock(), &clock);

  std::optional<Result<void>> short_sleep, long_sleep;
  std::thread a([&] { short_sleep = root->Sleep(3s); });
  std::thread b([&] { long_sleep = ctx->Sleep(1h); });
  // Move the clock only once both wait, or a sleep could start after the move.
  while (clock.Waiting() < 2) std::this_thread::yield();
  clock.Advance(3s);
  a.join();
  ASSERT_TRUE(short_sleep.has_value());
  EXPECT_OK(*short_sleep);
  EXPECT_FALSE(ctx->Err());
  clock.Advance(7s);
  b.join();
  ASSERT_TRUE(long_sleep.has_value());
  EXPECT_ERROR(*long_sleep, "context deadline exceeded");
  EXPECT_TRUE(Is(*ctx->Err(), kDeadlineExceeded));
}

TEST(ContextTest, AutoAdvancingClockRunsSleepsAtOnceAndRecordsThem) {
  testing::FakeClock clock({}, testing::FakeClock::Mode::kAutoAdvance);
  auto ctx = Context::WithTimeout(Context::Background(clock), 5s);
  EXPECT_OK(ctx->Sleep(2s));
  EXPECT_ERROR(ctx->Sleep(1h), "context deadline exceeded");  // cut at the deadline
  clock.Sleep(40ms);
  EXPECT_EQ(clock.Waits(), (std::vector<std::chrono::milliseconds>{2s, 3s, 40ms}));
}

TEST(ContextTest, CancelReachesChildrenAndWakesSleepers) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithTimeout(parent, 1h);
  std::optional<Result<void>> slept;
  std::thread sleeper([&] { slept = child->Sleep(1h); });
  parent->Cancel();
  sleeper.join();
  ASSERT_TRUE(slept.has_value());
  EXPECT_ERROR(*slept, "context canceled");
  EXPECT_TRUE(Is(*child->Err(), kCanceled));
  // A child made after the parent ended is born ended.
  EXPECT_TRUE(Context::WithCancel(parent)->Done());
}

TEST(ContextTest, ChildKeepsTheEarlierDeadlineAndLiveContextSleeps) {
  auto parent = Context::WithTimeout(Context::Background(), 1h);
  auto child = Context::WithTimeout(parent, 2h);
  EXPECT_EQ(child->Deadline(), parent->Deadline());
  EXPECT_FALSE(child->Done());
  EXPECT_OK(child->Sleep(1ms));
  EXPECT_FALSE(Context::Background()->Deadline());
}

}  // namespace
}  // namespace emberslate::base
