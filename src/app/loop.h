// The application's background loop: one thread that runs periodic jobs (the address check every
// 30 seconds, the update round every six hours) one after another, each when the clock reaches its
// time. Waiting is on the application's clock, so tests move time instead of sleeping. Each run
// gets a context with the job's time limit that Stop also ends.
//
// Start and Stop may be called from any thread but the loop's own; a job must not call Stop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"

namespace emberslate::app {

struct LoopJob {
  std::string name;
  // The first run comes `first` after Start, the next ones `period` after the end of the last.
  std::chrono::milliseconds first{0};
  std::chrono::milliseconds period{0};
  // The time limit of one run.
  std::chrono::milliseconds limit{0};
  std::function<void(const base::ContextPtr& ctx)> run;
};

class Loop {
 public:
  explicit Loop(const base::Clock& clock) : clock_(clock) {}
  ~Loop() { Stop(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Schedules `jobs` from the clock's present time, then starts the loop's thread. Call once.
  void Start(std::vector<LoopJob> jobs);
  // Ends the run under way (its context ends) and the loop, and waits for its thread. Later calls
  // do nothing.
  void Stop();

 private:
  struct Scheduled {
    LoopJob job;
    base::Clock::SteadyTime due;
  };
  void run(std::vector<Scheduled> jobs);

  const base::Clock& clock_;
  const base::ContextPtr stop_ctx_ = base::Context::WithCancel(base::Context::Background(clock_));
  base::Mutex mu_;  // guards stopping_
  base::CondVar cv_{&mu_};
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace emberslate::app
