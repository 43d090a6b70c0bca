// A group of background tasks that outlive the request that started them but not the object that
// owns the group: each task runs on its own thread with a context that the group cancels when it
// stops, and stopping joins every task's thread. Threads of tasks that have ended are joined by
// the next Go, so a long-lived group does not gather them. Go and Stop may be called from any
// thread; a task must not call Stop of its own group (it would wait for itself), and must not
// outlast its context by long: Stop waits for it.
#pragma once

#include <functional>
#include <list>
#include <thread>

#include "base/context.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace emberslate::base {

class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup() { Stop(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a new thread with a context that ends when the group stops (tasks derive
  // their deadlines from it). After Stop, the task is not started.
  void Go(std::function<void(const ContextPtr&)> task) EXCLUDES(stop_mu_, mu_);

  // Cancels every task's context and waits until all have returned and their threads are joined.
  // Calls after the first wait for the same.
  void Stop() EXCLUDES(stop_mu_, mu_);

 private:
  struct Task {
    std::jthread thread;
    bool done = false;  // the task has returned; its thread only has to end
  };

  // The entries of tasks that have returned, taken out of running_ to be joined.
  std::list<Task> takeDoneLocked() REQUIRES(mu_);

  const ContextPtr root_;
  // Held by Stop while it joins, so that a second Stop returns only once every thread is joined.
  Mutex stop_mu_ ACQUIRED_BEFORE(mu_);
  Mutex mu_;  // guards running_ and stopped_
  std::list<Task> running_ GUARDED_BY(mu_);
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace emberslate::base
