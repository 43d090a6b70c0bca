// A Mac for the tests of everything that runs actions: it records each call as one line and
// fails or holds the calls a test names. The lines:
//   "launch <target>|<args>|<dir>"   "open <path>"   "url <url>"
//   "command <shell>|<command>|<dir>|hidden" (or "|shown")   "combo 17+16+27" (key codes)
//   "system <action>"   "tap <code> x<count>"   "type <text>"   "set volume <percent>"
// Typed text and the lock combination ("<ctrl+cmd+q>", as the Mac presses it without its session
// tool) go in one character at a time, yielding between characters, so two inputs that were not
// kept apart would mix in Typed(); MaxInputsAtOnce() tells how many inputs ever overlapped.
// Header-only, like the other fakes here: the tests that use it link the actions module anyway.
// Every method may be called from any thread.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "actions/engine.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace emberslate::testing {

// Lets a test hold a call open until it says so.
class Gate {
 public:
  // Called by the held call: counts it in, then waits until the gate opens.
  void Pass() {
    base::MutexLock lock(&mu_);
    ++entered_;
    cv_.SignalAll();
    while (!open_) cv_.Wait();
  }
  // Waits until a call has reached the gate.
  void WaitEntered() {
    base::MutexLock lock(&mu_);
    while (entered_ == 0) cv_.Wait();
  }
  void Open() {
    base::MutexLock lock(&mu_);
    open_ = true;
    cv_.SignalAll();
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_{&mu_};
  int entered_ GUARDED_BY(mu_) = 0;
  bool open_ GUARDED_BY(mu_) = false;
};

class FakePlatform : public actions::Platform {
 public:
  base::Result<void> Launch(const std::string& target, const std::string& args,
                            const std::string& dir) override {
    return call(fmt::format("launch {}|{}|{}", target, args, dir));
  }
  base::Result<void> OpenPath(const std::string& path) override { return call("open " + path); }
  base::Result<void> OpenURL(const std::string& url) override { return call("url " + url); }
  base::Result<void> RunCommand(const std::string& shell, const std::string& command,
                                const std::string& dir, actions::CommandWindow window) override {
    return call(fmt::format("command {}|{}|{}|{}", shell, command, dir,
                            window == actions::CommandWindow::kHidden ? "hidden" : "shown"));
  }
  base::Result<void> SendCombo(const actions::Combo& combo) override {
    return call(fmt::format("combo {}", fmt::join(combo.modifiers, "+")) +
                (combo.modifiers.empty() ? "" : "+") + std::to_string(combo.key));
  }
  base::Result<void> System(const std::string& action) override {
    if (action != "lock") return call("system " + action);
    return input([&] {
      keyByKey("<ctrl+cmd+q>");
      return call("system " + action);
    });
  }
  base::Result<void> TapKey(uint16_t code, int count) override {
    return input([&] { return call(fmt::format("tap {} x{}", code, count)); });
  }
  base::Result<void> TypeText(const std::string& text) override {
    return input([&] {
      keyByKey(text);
      return call("type " + text);
    });
  }

  // From now on the calls whose line begins with `prefix` ("" for every call) are recorded and
  // then fail with `message`; an empty message lets them succeed again.
  void FailWhen(std::string prefix, std::string message) {
    base::MutexLock lock(&mu_);
    std::erase_if(failures_, [&](const auto& f) { return f.first == prefix; });
    if (!message.empty()) failures_.emplace_back(std::move(prefix), std::move(message));
  }
  // Every call fails with `message` from now on (empty: succeeds again).
  void FailWith(std::string message) { FailWhen("", std::move(message)); }
  // The calls whose line begins with `prefix` are recorded and then wait at `gate`.
  void HoldAt(std::string prefix, Gate& gate) {
    base::MutexLock lock(&mu_);
    holds_.emplace_back(std::move(prefix), &gate);
  }

  std::vector<std::string> Calls() const {
    base::MutexLock lock(&mu_);
    return calls_;
  }
  // The calls so far, forgotten here.
  std::vector<std::string> TakeCalls() {
    base::MutexLock lock(&mu_);
    return std::exchange(calls_, {});
  }
  // Waits until `n` calls were made, for runs that go on after their answer; false when ten
  // seconds pass first.
  bool WaitForCalls(size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    base::MutexLock lock(&mu_);
    while (calls_.size() < n) {
      if (!called_.WaitUntil(give_up)) return calls_.size() >= n;
    }
    return true;
  }
  // Every character typed so far, the lock combination's included, in the order they went in.
  std::string Typed() const {
    base::MutexLock lock(&mu_);
    return typed_;
  }
  // The most keyboard and media inputs that were ever under way at the same time.
  int MaxInputsAtOnce() const {
    base::MutexLock lock(&mu_);
    return max_inputs_;
  }

 protected:
  // Records `line`, waits at its gate if it has one, and fails as the test asked.
  base::Result<void> call(std::string line) {
    Gate* gate = nullptr;
    std::string failure;
    {
      base::MutexLock lock(&mu_);
      for (const auto& [prefix, g] : holds_) {
        if (line.starts_with(prefix)) gate = g;
      }
      for (const auto& [prefix, message] : failures_) {
        if (line.starts_with(prefix)) failure = message;
      }
      calls_.push_back(std::move(line));
      called_.SignalAll();
    }
    if (gate != nullptr) gate->Pass();
    if (!failure.empty()) return base::Fail(failure);
    return {};
  }

 private:
  template <class F>
  base::Result<void> input(F&& f) {
    {
      base::MutexLock lock(&mu_);
      max_inputs_ = std::max(max_inputs_, ++inputs_);
    }
    base::Result<void> r = f();
    base::MutexLock lock(&mu_);
    --inputs_;
    return r;
  }

  void keyByKey(const std::string& keys) {
    for (char c : keys) {
      {
        base::MutexLock lock(&mu_);
        typed_ += c;
      }
      std::this_thread::yield();
    }
  }

  mutable base::Mutex mu_;
  base::CondVar called_{&mu_};
  std::vector<std::string> calls_ GUARDED_BY(mu_);
  std::vector<std::pair<std::string, std::string>> failures_ GUARDED_BY(mu_);
  std::vector<std::pair<std::string, Gate*>> holds_ GUARDED_BY(mu_);
  std::string typed_ GUARDED_BY(mu_);
  int inputs_ GUARDED_BY(mu_) = 0;
  int max_inputs_ GUARDED_BY(mu_) = 0;
};

// The same Mac with a way to set the volume directly, which the engine then uses instead of the
// volume keys, until LoseVolumeControl takes the way away (a sound server that went away).
class FakePlatformWithVolume : public FakePlatform {
 public:
  bool CanSetVolume() override { return can_set_volume_.load(); }
  base::Result<void> SetVolume(int percent) override {
    return call(fmt::format("set volume {}", percent));
  }
  void LoseVolumeControl() { can_set_volume_.store(false); }

 private:
  std::atomic<bool> can_set_volume_{true};
};

}  // namespace emberslate::testing
