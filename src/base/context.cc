/*
 * Builds context trees. A child takes its parent's clock and the earlier of the two deadlines. It
 * is registered in the parent's child list so that ending the parent ends it too, or it is born
 * ended when the parent already has. Cancellation is stored as err_. A deadline is never stored:
 * Err and Sleep compare it to the clock when they are called.
 */
#include "base/context.h"

#include <algorithm>

namespace emberslate::base {

const Error kDeadlineExceeded = Error::Sentinel("context deadline exceeded");
const Error kCanceled = Error::Sentinel("context canceled");

ContextPtr Context::Background(const Clock& clock) { return ContextPtr(new Context(clock)); }

ContextPtr Context::child(const ContextPtr& parent, std::optional<SteadyTime> deadline) {
  ContextPtr c(new Context(parent ? *parent->clock_ : RealClock()));
  c->deadline_ = deadline;
  // Example: a parent deadline of 1h and a requested 2h leave the child with 1h.
  if (parent && parent->deadline_ && (!c->deadline_ || *parent->deadline_ < *c->deadline_)) {
    c->deadline_ = parent->deadline_;
  }
  if (parent) {
    std::optional<Error> parent_err;
    {
      MutexLock lock(&parent->mu_);
      parent_err = parent->err_;
      if (!parent_err) {
        // Forget children that are gone, so a long-lived parent does not grow without bound.
        auto& kids = parent->children_;
        kids.erase(std::remove_if(kids.begin(), kids.end(), [](auto& w) { return w.expired(); }),
                   kids.end());
        kids.push_back(c);
      }
    }
    // Ends the child with the parent's error after the parent's lock is released, so the child is
    // born ended.
    if (parent_err) c->end(*parent_err);
  }
  return c;
}

ContextPtr Context::WithCancel(const ContextPtr& parent) { return child(parent, std::nullopt); }

ContextPtr Context::WithTimeout(const ContextPtr& parent, std::chrono::nanoseconds timeout) {
  const Clock& clock = parent ? *parent->clock_ : RealClock();
  return child(parent, clock.Steady() + std::chrono::duration_cast<SteadyTime::duration>(timeout));
}

void Context::Cancel() { end(kCanceled); }

void Context::end(const Error& err) {
  std::vector<std::weak_ptr<Context>> kids;
  {
    MutexLock lock(&mu_);
    // The first error wins, and later calls return here. Swapping the children out lets the
    // recursive end() calls run without holding this lock.
    if (err_) return;
    err_ = err;
    kids.swap(children_);
  }
  cv_.SignalAll();
  for (auto& w : kids) {
    if (auto c = w.lock()) c->end(err);
  }
}

std::optional<Error> Context::Err() const {
  {
    MutexLock lock(&mu_);
    if (err_) return err_;
  }
  // A passed deadline is reported here without ever setting err_.
  if (deadline_ && clock_->Steady() >= *deadline_) return kDeadlineExceeded;
  return std::nullopt;
}

Result<void> Context::Sleep(std::chrono::nanoseconds d) const {
  auto until = clock_->Steady() + std::chrono::duration_cast<SteadyTime::duration>(d);
  bool deadline_first = false;
  // When the deadline comes no later than the wake time, the wait stops at the deadline and
  // reports kDeadlineExceeded.
  if (deadline_ && *deadline_ <= until) {
    until = *deadline_;
    deadline_first = true;
  }
  {
    MutexLock lock(&mu_);
    while (!err_ && clock_->Steady() < until) clock_->WaitUntil(cv_, until);
    if (err_) return Fail(*err_);
  }
  if (deadline_first) return Fail(kDeadlineExceeded);
  return {};
}

}  // namespace emberslate::base
