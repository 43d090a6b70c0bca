#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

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

// What a task captured may refer to its owner's members: it must be gone, with the task's thread,
// by the time Stop returns and the owner goes on to destroy them.
TEST(TaskGroupTest, NothingOfATaskOutlivesStop) {
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  TaskGroup group;
  for (int i = 0; i < 20; ++i) {
    group.Go([token, &ran](const ContextPtr&) { ++ran; });
  }
  group.Stop();
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(token.use_count(), 1) << "a task's capture outlived Stop";
}

// A long-lived group starts tasks again and again; ended ones are joined on the way, and each Stop,
// whichever returns first, returns only once every task has.
TEST(TaskGroupTest, ManyTasksAndConcurrentStops) {
  std::atomic<int> finished{0};
  TaskGroup group;
  for (int i = 0; i < 50; ++i) {
    group.Go([&](const ContextPtr&) { ++finished; });
  }
  std::promise<void> started;
  group.Go([&](const ContextPtr& ctx) {
    started.set_value();
    (void)ctx->Sleep(1h);
    ++finished;
  });
  started.get_future().wait();
  std::vector<std::thread> stoppers;
  std::atomic<int> early{0};
  for (int i = 0; i < 3; ++i) {
    stoppers.emplace_back([&] {
      group.Stop();
      if (finished.load() != 51) ++early;
    });
  }
  for (auto& t : stoppers) t.join();
  EXPECT_EQ(early.load(), 0) << "a Stop returned before every task had";
  EXPECT_EQ(finished.load(), 51);
}

}  // namespace
}  // namespace emberslate::base
