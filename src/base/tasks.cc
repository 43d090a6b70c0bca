#include "base/tasks.h"

#include <thread>

namespace emberslate::base {

TaskGroup::TaskGroup() : root_(Context::WithCancel(Context::Background())) {}

void TaskGroup::Go(std::function<void(const ContextPtr&)> task) {
  {
    MutexLock lock(&mu_);
    if (stopped_) return;
    ++running_;
  }
  std::thread([this, task = std::move(task)] {
    task(root_);
    // The last touch of the group: once running_ reaches 0, Stop may return and the group go.
    MutexLock lock(&mu_);
    if (--running_ == 0) cv_.SignalAll();
  }).detach();
}

void TaskGroup::Stop() {
  {
    MutexLock lock(&mu_);
    stopped_ = true;
  }
  root_->Cancel();
  MutexLock lock(&mu_);
  while (running_ > 0) cv_.Wait();
}

}  // namespace emberslate::base
