#include "base/tasks.h"

#include <utility>

namespace emberslate::base {

TaskGroup::TaskGroup() : root_(Context::WithCancel(Context::Background())) {}

std::list<TaskGroup::Task> TaskGroup::takeDoneLocked() {
  std::list<Task> done;
  for (auto it = running_.begin(); it != running_.end();) {
    const auto next = std::next(it);
    if (it->done) done.splice(done.end(), running_, it);
    it = next;
  }
  return done;
}

void TaskGroup::Go(std::function<void(const ContextPtr&)> task) {
  std::list<Task> finished;
  {
    MutexLock lock(&mu_);
    if (stopped_) return;
    finished = takeDoneLocked();
    // List entries never move, even when spliced into another list, so the thread may keep a
    // reference to its own until it is joined.
    Task& entry = running_.emplace_back();
    try {
      entry.thread = std::jthread([this, &entry, task = std::move(task)]() mutable {
        task(root_);
        // What the task captured goes before the entry says it is done: once Stop has joined
        // every thread, nothing of any task is left.
        task = nullptr;
        MutexLock done(&mu_);
        entry.done = true;
      });
    } catch (...) {
      running_.pop_back();
      throw;
    }
  }
  // Joined outside the lock: a task that has returned may still be on its way out of its thread.
  finished.clear();
}

void TaskGroup::Stop() {
  MutexLock stopping(&stop_mu_);
  std::list<Task> all;
  {
    MutexLock lock(&mu_);
    stopped_ = true;
    all.splice(all.end(), running_);
  }
  root_->Cancel();
  all.clear();  // each entry's thread is joined as it goes
}

}  // namespace emberslate::base
