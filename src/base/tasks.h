// A group of background tasks that outlive the request that started them but not the object that
// owns the group: each task runs on its own thread with a context that the group cancels when it
// stops, and stopping waits until every task has returned. Go and Stop may be called from any
// thread; a task must not call Stop of its own group.
#pragma once

#include <functional>

#include "base/context.h"
#include "base/mutex.h"

namespace emberslate::base {

class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup() { Stop(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a new thread with a context that ends when the group stops (tasks derive
  // their deadlines from it). After Stop, the task is not started.
  void Go(std::function<void(const ContextPtr&)> task);

  // Cancels every task's context and waits until all have returned.
  void Stop();

 private:
  const ContextPtr root_;
  Mutex mu_;  // guards running_ and stopped_
  CondVar cv_{&mu_};
  int running_ GUARDED_BY(mu_) = 0;
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace emberslate::base
