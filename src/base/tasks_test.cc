#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "testing/status.h"

namespace emberslate::base {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroupTest, StopCancelsAndWaitsForEveryTask) {
  std::atomic<int> finished{0};
  std::atomic<int> canceled{0};
  {
    TaskGroup group;
    for (int i = 0; i < 4; ++i) {
      group.Go([&](const ContextPtr& ctx) {
        // Would sleep an hour; the group's stop ends it.
        auto ctx2 = Context::WithTimeout(ctx, 1h);
        if (auto r = ctx2->Sleep(1h); !r && Is(r.error(), kCanceled)) ++canceled;
        ++finished;
      });
    }
    group.Stop();
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(canceled.load(), 4);
    // After Stop nothing starts.
    group.Go([&](const ContextPtr&) { ++finished; });
  }
  EXPECT_EQ(finished.load(), 4);
}

TEST(TaskGroupTest, TasksSeeALiveContextUntilStop) {
  std::promise<bool> live;
  TaskGroup group;
  group.Go([&](const ContextPtr& ctx) { live.set_value(!ctx->Done()); });
  EXPECT_TRUE(live.get_future().get());
  group.Stop();
}

}  // namespace
}  // namespace emberslate::base
