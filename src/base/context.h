// Context carries a deadline and cancellation to long operations (running a macro, waiting for a
// program, downloading). Contexts form a tree: cancelling one, or passing its deadline, ends it and
// every context made from it. Deadlines run on the Clock of the root (the machine's unless a test
// gives its own), which children inherit. Every operation is safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"

namespace emberslate::base {

// The error of a context whose deadline passed: "context deadline exceeded".
extern const Error kDeadlineExceeded;
// The error of a cancelled context: "context canceled".
extern const Error kCanceled;

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using SteadyTime = Clock::SteadyTime;

  // A new root that is never cancelled and has no deadline, on `clock` (which must outlive it and
  // every context made from it).
  static ContextPtr Background(const Clock& clock = RealClock());
  // A child of `parent` that Cancel() ends.
  static ContextPtr WithCancel(const ContextPtr& parent);
  // A child of `parent` that ends `timeout` from now on its clock (or earlier with its parent).
  static ContextPtr WithTimeout(const ContextPtr& parent, std::chrono::nanoseconds timeout);

  // Ends this context and its children with kCanceled; later calls do nothing.
  void Cancel();

  // Why the context ended (kDeadlineExceeded or kCanceled), or nothing while it is live.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  std::optional<SteadyTime> Deadline() const { return deadline_; }
  const Clock& GetClock() const { return *clock_; }

  // Waits for `d` or until the context ends, whichever comes first. Gives the context's error when
  // it ended first (or had already ended), else success.
  Result<void> Sleep(std::chrono::nanoseconds d) const;

 private:
  explicit Context(const Clock& clock) : clock_(&clock) {}
  static ContextPtr child(const ContextPtr& parent, std::optional<SteadyTime> deadline);
  void end(const Error& err);

  const Clock* const clock_;
  std::optional<SteadyTime> deadline_;  // the earlier of its own and its parent's; fixed at birth
  mutable Mutex mu_;                    // guards err_ and children_
  mutable CondVar cv_{&mu_};
  std::optional<Error> err_ GUARDED_BY(mu_);
  std::vector<std::weak_ptr<Context>> children_ GUARDED_BY(mu_);
};

}  // namespace emberslate::base
