#include "base/tasks.h"

#include <thread>

namespace emberslate::base {

TaskGroup::TaskGroup() : root_(Context::WithCancel(Context::Background())) {}

void TaskGroup::Go(std::function<void(const ContextPtr&)> task) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    ++running_;
  }
  std::thread([this, task = std::move(task)] {
    task(root_);
    // The last touch of the group: once running_ reaches 0, Stop may return and the group go.
    std::lock_guard lock(mu_);
    if (--running_ == 0) cv_.notify_all();
  }).detach();
}

void TaskGroup::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  root_->Cancel();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace emberslate::base
