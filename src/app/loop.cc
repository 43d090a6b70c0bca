#include "app/loop.h"

#include <algorithm>

namespace emberslate::app {

void Loop::Start(std::vector<LoopJob> jobs) {
  // The schedule is fixed here, before the thread starts, so time moved right after Start counts.
  const base::Clock::SteadyTime now = clock_.Steady();
  std::vector<Scheduled> scheduled;
  for (LoopJob& j : jobs) {
    const auto first = j.first;
    scheduled.push_back({.job = std::move(j), .due = now + first});
  }
  thread_ = std::thread([this, s = std::move(scheduled)]() mutable { run(std::move(s)); });
}

void Loop::Stop() {
  {
    base::MutexLock lock(&mu_);
    stopping_ = true;
  }
  stop_ctx_->Cancel();
  cv_.SignalAll();
  if (thread_.joinable()) thread_.join();
}

void Loop::run(std::vector<Scheduled> jobs) {
  if (jobs.empty()) return;
  for (;;) {
    // The earliest due job; among equals, the one listed first.
    auto next =
        std::min_element(jobs.begin(), jobs.end(),
                         [](const Scheduled& a, const Scheduled& b) { return a.due < b.due; });
    {
      base::MutexLock lock(&mu_);
      while (!stopping_ && clock_.Steady() < next->due) clock_.WaitUntil(cv_, next->due);
      if (stopping_) return;
    }
    auto ctx = base::Context::WithTimeout(stop_ctx_, next->job.limit);
    next->job.run(ctx);
    ctx->Cancel();
    next->due = clock_.Steady() + next->job.period;
  }
}

}  // namespace emberslate::app
