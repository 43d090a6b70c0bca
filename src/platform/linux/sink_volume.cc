#include "platform/linux/sink_volume.h"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace emberslate::platform::linux_desktop {

const base::Error kNoSoundServer = base::Error::Sentinel("can’t reach the sound server");
const base::Error kNoDefaultSink = base::Error::Sentinel("the sound server has no default output");

// The threaded main loop's lock as a capability, so that the analysis checks what only a holder
// may touch. libpulse runs every callback on the sound thread with this lock held, and the lock is
// recursive, so a handler that takes it again does not deadlock. (Not in the unnamed namespace:
// SinkVolume::Impl, a class with linkage, holds one.)
class CAPABILITY("mutex") LoopMutex {
 public:
  explicit LoopMutex(pa_threaded_mainloop* loop) : loop_(loop) {}
  void Lock() ACQUIRE() { pa_threaded_mainloop_lock(loop_); }
  void Unlock() RELEASE() { pa_threaded_mainloop_unlock(loop_); }
  // Says that the caller is a libpulse callback, which runs with the lock held.
  void AssertHeld() ASSERT_CAPABILITY(this) {}
  pa_threaded_mainloop* get() const { return loop_; }

 private:
  pa_threaded_mainloop* const loop_;
};

class SCOPED_CAPABILITY LoopLock {
 public:
  explicit LoopLock(LoopMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~LoopLock() RELEASE() { mu_->Unlock(); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  LoopMutex* const mu_;
};

namespace {

base::Error noServer(std::string_view why) {
  return base::Error::Wrapping(fmt::format("can’t reach the sound server: {}", why),
                               kNoSoundServer);
}

base::Error noDefaultSink() { return kNoDefaultSink; }

// The mean of the channels, rounded once at the end (pa_cvolume_avg truncates first), so that
// a level set from a percentage reads back as that percentage.
int toPercent(const pa_cvolume& volume) {
  if (volume.channels == 0) return 0;
  double sum = 0;
  for (unsigned i = 0; i < volume.channels; ++i) sum += volume.values[i];
  const double percent = sum / volume.channels * 100.0 / PA_VOLUME_NORM;
  return static_cast<int>(std::clamp(std::lround(percent), 0L, 100L));
}

pa_volume_t fromPercent(int percent) {
  return static_cast<pa_volume_t>(std::lround(percent * static_cast<double>(PA_VOLUME_NORM) / 100));
}

int clampPercent(long percent) { return static_cast<int>(std::clamp(percent, 0L, 100L)); }

// How long the sound thread waits before it tries a lost server again, doubling up to the last.
constexpr pa_usec_t kFirstRetry = 500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLastRetry = 10 * PA_USEC_PER_SEC;

}  // namespace

class SinkVolume::Impl {
 public:
  // Takes a started main loop, which the destructor stops and frees.
  Impl(const SinkVolumeOptions& options, pa_threaded_mainloop* loop)
      : opt_(options), clock_(options.clock ? options.clock : &base::RealClock()), loop_(loop) {}

  ~Impl() {
    {
      LoopLock lock(&loop_);
      closing_ = true;
      on_change_ = nullptr;
      if (retry_timer_) {
        api()->time_free(retry_timer_);
        retry_timer_ = nullptr;
      }
      dropContextLocked();
    }
    pa_threaded_mainloop_stop(loop_.get());
    pa_threaded_mainloop_free(loop_.get());
  }

  base::Result<void> Connect() { return connect(deadline()); }

  base::Result<VolumeState> Get() {
    auto sink = readDefaultSink(deadline());
    if (!sink) return base::Fail(sink.error());
    return sink->state;
  }

  base::Result<VolumeState> Set(int percent) {
    base::MutexLock serial(&change_mu_);
    const auto until = deadline();
    auto sink = readDefaultSink(until);
    if (!sink) return base::Fail(sink.error());
    const int p = clampPercent(percent);
    return apply(*sink, {.percent = p, .muted = p > 0 ? false : sink->state.muted}, until);
  }

  base::Result<VolumeState> Step(int delta) {
    base::MutexLock serial(&change_mu_);
    const auto until = deadline();
    auto sink = readDefaultSink(until);
    if (!sink) return base::Fail(sink.error());
    const int p = clampPercent(static_cast<long>(sink->state.percent) + delta);
    const bool unmute = p > 0 && delta > 0;
    return apply(*sink, {.percent = p, .muted = unmute ? false : sink->state.muted}, until);
  }

  base::Result<VolumeState> ToggleMute() {
    base::MutexLock serial(&change_mu_);
    const auto until = deadline();
    auto sink = readDefaultSink(until);
    if (!sink) return base::Fail(sink.error());
    VolumeState want = sink->state;
    want.muted = !want.muted;
    if (auto r = runSimple(until,
                           [&](pa_context* c, Call* call) {
                             return pa_context_set_sink_mute_by_index(c, sink->index, want.muted,
                                                                      onSuccess, call);
                           });
        !r) {
      return base::Fail(r.error());
    }
    return want;
  }

  void OnChange(VolumeChangeFunc on_change) {
    LoopLock lock(&loop_);
    on_change_ = std::move(on_change);
    told_.reset();
    if (!on_change_ || closing_) return;
    if (contextState() == PA_CONTEXT_READY) {
      refreshLocked();
    } else if (!PA_CONTEXT_IS_GOOD(contextState())) {
      armRetryLocked();
    }
  }

 private:
  using SteadyTime = base::Clock::SteadyTime;

  // The default sink as one reading found it.
  struct Sink {
    uint32_t index = PA_INVALID_INDEX;
    VolumeState state;
    unsigned channels = 0;
  };

  // One request to the server and its answer, filled in on the sound thread. `done` is written
  // with both locks held, so either suffices to read it; the rest only with the loop lock.
  struct Call {
    Impl* self = nullptr;
    bool done = false;
    bool ok = false;
    bool cancelled = false;  // the connection went down before the answer
    std::string error;       // the server's reason when not ok
    std::string default_sink;
    std::optional<Sink> sink;
  };

  SteadyTime deadline() const { return clock_->Steady() + opt_.timeout; }
  pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop_.get()); }

  void log(std::string_view message) {
    if (opt_.logf) opt_.logf(message);
  }

  pa_context_state_t contextState() REQUIRES(loop_) {
    return context_ ? pa_context_get_state(context_) : PA_CONTEXT_UNCONNECTED;
  }

  std::string contextError() REQUIRES(loop_) {
    return context_ ? pa_strerror(pa_context_errno(context_)) : "not connected";
  }

  // A caller on the sound thread would wait for answers that only this very thread can deliver.
  base::Result<void> checkThread() {
    if (pa_threaded_mainloop_in_thread(loop_.get())) {
      return base::Fail("the volume can’t be read or changed from its change handler");
    }
    return {};
  }

  // --- Connecting ---

  base::Result<void> connect(SteadyTime until) {
    if (auto r = checkThread(); !r) return r;
    {
      LoopLock lock(&loop_);
      const pa_context_state_t state = contextState();
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) {
        if (auto r = startConnectLocked(); !r) return r;
      }
    }
    {
      base::MutexLock lock(&mu_);
      while (connecting_ && clock_->Steady() < until) clock_->WaitUntil(cv_, until);
    }
    LoopLock lock(&loop_);
    const pa_context_state_t state = contextState();
    if (state == PA_CONTEXT_READY) return {};
    if (PA_CONTEXT_IS_GOOD(state)) return base::Fail(noServer("it did not answer in time"));
    return base::Fail(noServer(contextError()));
  }

  // Replaces a context that is gone (or none) with a new one that starts connecting. Fails when
  // libpulse refuses at once (a malformed server address, no server to be found).
  base::Result<void> startConnectLocked() REQUIRES(loop_) {
    dropContextLocked();
    refreshing_ = false;
    refresh_again_ = false;
    context_ = pa_context_new(api(), opt_.app_name.c_str());
    if (!context_) return base::Fail(noServer("libpulse could not make a connection"));
    if (!opt_.cookie_file.empty()) {
      (void)pa_context_load_cookie_from_file(context_, opt_.cookie_file.c_str());
    }
    pa_context_set_state_callback(context_, onContextState, this);
    pa_context_set_subscribe_callback(context_, onSubscription, this);
    {
      base::MutexLock lock(&mu_);
      connecting_ = true;
    }
    // Never start a server: the desktop session owns it.
    if (pa_context_connect(context_, opt_.server.empty() ? nullptr : opt_.server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      const std::string why = contextError();
      settle();
      return base::Fail(noServer(why));
    }
    return {};
  }

  void dropContextLocked() REQUIRES(loop_) {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // Wakes the callers waiting for a connection attempt to end.
  void settle() {
    base::MutexLock lock(&mu_);
    connecting_ = false;
    cv_.SignalAll();
  }

  static void onContextState(pa_context* c, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->loop_.AssertHeld();
    if (c != self->context_) return;
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        self->retry_delay_ = kFirstRetry;
        if (!self->up_) {
          self->up_ = true;
          self->log(fmt::format("sound server: connected to {}", pa_context_get_server(c)));
        }
        pa_operation* op =
            pa_context_subscribe(c,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SERVER),
                                 nullptr, nullptr);
        if (op) pa_operation_unref(op);
        self->settle();
        // Whatever changed while the server was away is news to the handler.
        if (self->on_change_) self->refreshLocked();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        if (self->up_) {
          self->up_ = false;
          self->log(fmt::format("sound server: lost: {}", pa_strerror(pa_context_errno(c))));
        }
        self->settle();
        self->armRetryLocked();
        break;
      default:
        break;
    }
  }

  // Tries the server again later, but only for a handler: callers reconnect on their own.
  void armRetryLocked() REQUIRES(loop_) {
    if (retry_timer_ || closing_ || !on_change_) return;
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), retry_delay_);
    retry_delay_ = std::min(retry_delay_ * 2, kLastRetry);
    retry_timer_ = api()->time_new(api(), &when, onRetry, this);
  }

  static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->loop_.AssertHeld();
    api->time_free(event);
    self->retry_timer_ = nullptr;
    if (self->closing_ || !self->on_change_ || PA_CONTEXT_IS_GOOD(self->contextState())) return;
    if (!self->startConnectLocked()) self->armRetryLocked();
  }

  // --- Requests ---

  static void finish(Call* call) {
    base::MutexLock lock(&call->self->mu_);
    call->done = true;
    call->self->cv_.SignalAll();
  }

  static void onOperationState(pa_operation* op, void* userdata) {
    auto* call = static_cast<Call*>(userdata);
    call->self->loop_.AssertHeld();
    if (pa_operation_get_state(op) != PA_OPERATION_CANCELLED || call->done) return;
    call->cancelled = true;
    finish(call);
  }

  static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* call = static_cast<Call*>(userdata);
    call->self->loop_.AssertHeld();
    call->ok = info != nullptr;
    if (info && info->default_sink_name) call->default_sink = info->default_sink_name;
    finish(call);
  }

  static void onSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
    auto* call = static_cast<Call*>(userdata);
    call->self->loop_.AssertHeld();
    if (eol == 0) {
      if (info) call->sink = sinkOf(*info);
      return;
    }
    // A default that names a sink that is gone reads as no default at all.
    call->ok = eol > 0 || pa_context_errno(c) == PA_ERR_NOENTITY;
    if (!call->ok) call->error = pa_strerror(pa_context_errno(c));
    finish(call);
  }

  static void onSuccess(pa_context* c, int success, void* userdata) {
    auto* call = static_cast<Call*>(userdata);
    call->self->loop_.AssertHeld();
    call->ok = success != 0;
    if (!call->ok) call->error = pa_strerror(pa_context_errno(c));
    finish(call);
  }

  static Sink sinkOf(const pa_sink_info& info) {
    return {.index = info.index,
            .state = {.percent = toPercent(info.volume), .muted = info.mute != 0},
            .channels = info.volume.channels};
  }

  // Sends one request (made by `start` with the call as its userdata) and waits for its answer
  // until `until`. On time-out the request is cancelled, so its callback never sees the call again.
  // Gives the call's own outcome in `call`; fails only when there was no answer.
  template <class Start>
  base::Result<void> run(Call& call, SteadyTime until, Start start) {
    call.self = this;
    pa_operation* op = nullptr;
    {
      LoopLock lock(&loop_);
      if (contextState() != PA_CONTEXT_READY) return base::Fail(noServer(contextError()));
      op = start(context_, &call);
      if (!op) return base::Fail(noServer(contextError()));
      pa_operation_set_state_callback(op, onOperationState, &call);
    }
    {
      base::MutexLock lock(&mu_);
      while (!call.done && clock_->Steady() < until) clock_->WaitUntil(cv_, until);
    }
    LoopLock lock(&loop_);
    const bool answered = call.done;
    if (!answered) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!answered) return base::Fail(noServer("it did not answer in time"));
    if (call.cancelled) return base::Fail(noServer(contextError()));
    return {};
  }

  // A request whose answer is success or the server's refusal.
  template <class Start>
  base::Result<void> runSimple(SteadyTime until, Start start) {
    Call call;
    if (auto r = run(call, until, start); !r) return r;
    if (!call.ok)
      return base::Fail(base::Errorf("the sound server refused the change: {}", call.error));
    return {};
  }

  base::Result<Sink> readDefaultSink(SteadyTime until) {
    if (auto r = connect(until); !r) return base::Fail(r.error());
    Call server;
    if (auto r = run(server, until,
                     [](pa_context* c, Call* call) {
                       return pa_context_get_server_info(c, onServerInfo, call);
                     });
        !r) {
      return base::Fail(r.error());
    }
    if (!server.ok) return base::Fail(noServer(server.error));
    if (server.default_sink.empty()) return base::Fail(noDefaultSink());
    Call sink;
    if (auto r = run(sink, until,
                     [&](pa_context* c, Call* call) {
                       return pa_context_get_sink_info_by_name(c, server.default_sink.c_str(),
                                                               onSinkInfo, call);
                     });
        !r) {
      return base::Fail(r.error());
    }
    if (!sink.ok) return base::Fail(noServer(sink.error));
    if (!sink.sink) return base::Fail(noDefaultSink());
    return *sink.sink;
  }

  // Sets the sink's level, then its mute state when that changes: unmuting after the level is
  // set, so that a muted sink never plays for a moment at its old level.
  base::Result<VolumeState> apply(const Sink& sink, VolumeState want, SteadyTime until) {
    pa_cvolume volume;
    pa_cvolume_set(&volume, sink.channels, fromPercent(want.percent));
    if (auto r = runSimple(until,
                           [&](pa_context* c, Call* call) {
                             return pa_context_set_sink_volume_by_index(c, sink.index, &volume,
                                                                        onSuccess, call);
                           });
        !r) {
      return base::Fail(r.error());
    }
    if (want.muted != sink.state.muted) {
      if (auto r = runSimple(until,
                             [&](pa_context* c, Call* call) {
                               return pa_context_set_sink_mute_by_index(c, sink.index, want.muted,
                                                                        onSuccess, call);
                             });
          !r) {
        return base::Fail(r.error());
      }
    }
    return want;
  }

  // --- Notifications ---

  static void onSubscription(pa_context* c, pa_subscription_event_type_t, uint32_t,
                             void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->loop_.AssertHeld();
    if (c == self->context_ && self->on_change_) self->refreshLocked();
  }

  // Reads the default sink for the handler. A burst of events (a slider being dragged) costs one
  // reading in flight and at most one more after it.
  void refreshLocked() REQUIRES(loop_) {
    if (refreshing_) {
      refresh_again_ = true;
      return;
    }
    if (contextState() != PA_CONTEXT_READY) return;
    pa_operation* op = pa_context_get_server_info(context_, onRefreshServer, this);
    if (!op) return;
    refreshing_ = true;
    pa_operation_unref(op);
  }

  void refreshDoneLocked() REQUIRES(loop_) {
    refreshing_ = false;
    if (refresh_again_) {
      refresh_again_ = false;
      if (on_change_) refreshLocked();
    }
  }

  static void onRefreshServer(pa_context* c, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->loop_.AssertHeld();
    pa_operation* op = nullptr;
    if (info && info->default_sink_name) {
      op = pa_context_get_sink_info_by_name(c, info->default_sink_name, onRefreshSink, self);
    }
    if (op) {
      pa_operation_unref(op);
    } else {
      self->refreshDoneLocked();
    }
  }

  static void onRefreshSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->loop_.AssertHeld();
    if (eol == 0) {
      if (info) self->tellLocked(sinkOf(*info).state);
      return;
    }
    self->refreshDoneLocked();
  }

  void tellLocked(const VolumeState& state) REQUIRES(loop_) {
    if (!on_change_ || told_ == state) return;
    told_ = state;
    // A copy, so that a handler that replaces itself does not destroy the function it runs in.
    const VolumeChangeFunc handler = on_change_;
    handler(state);
  }

  const SinkVolumeOptions opt_;
  const base::Clock* const clock_;
  // Held by each change from its reading to its last request, so that changes from several
  // threads take turns and two steps at once add up instead of both starting from one level. Held
  // across the waits for the server, which the time-out bounds. Taken before the loop lock.
  base::Mutex change_mu_ ACQUIRED_BEFORE(loop_);
  LoopMutex loop_;

  pa_context* context_ GUARDED_BY(loop_) = nullptr;
  bool up_ GUARDED_BY(loop_) = false;  // the last context reached READY and has not failed since
  bool closing_ GUARDED_BY(loop_) = false;
  pa_time_event* retry_timer_ GUARDED_BY(loop_) = nullptr;
  pa_usec_t retry_delay_ GUARDED_BY(loop_) = kFirstRetry;
  VolumeChangeFunc on_change_ GUARDED_BY(loop_);
  std::optional<VolumeState> told_ GUARDED_BY(loop_);  // what the handler was told last
  bool refreshing_ GUARDED_BY(loop_) = false;
  bool refresh_again_ GUARDED_BY(loop_) = false;

  // Wakes callers waiting for an answer or for a connection attempt. Taken after the loop lock,
  // never before it.
  base::Mutex mu_;
  base::CondVar cv_{&mu_};
  bool connecting_ GUARDED_BY(mu_) = false;  // a connection attempt has not ended yet
};

base::Result<std::unique_ptr<SinkVolume>> SinkVolume::Open(const SinkVolumeOptions& options) {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (!loop) return base::Fail(noServer("libpulse could not start its thread"));
  pa_threaded_mainloop_set_name(loop, "es-sound");
  if (pa_threaded_mainloop_start(loop) < 0) {
    pa_threaded_mainloop_free(loop);
    return base::Fail(noServer("libpulse could not start its thread"));
  }
  auto impl = std::make_unique<Impl>(options, loop);
  if (auto r = impl->Connect(); !r) return base::Fail(r.error());
  return std::unique_ptr<SinkVolume>(new SinkVolume(std::move(impl)));
}

SinkVolume::SinkVolume(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SinkVolume::~SinkVolume() = default;

base::Result<VolumeState> SinkVolume::Get() { return impl_->Get(); }
base::Result<VolumeState> SinkVolume::Set(int percent) { return impl_->Set(percent); }
base::Result<VolumeState> SinkVolume::Step(int delta_percent) { return impl_->Step(delta_percent); }
base::Result<VolumeState> SinkVolume::ToggleMute() { return impl_->ToggleMute(); }
void SinkVolume::OnChange(VolumeChangeFunc on_change) { impl_->OnChange(std::move(on_change)); }

}  // namespace emberslate::platform::linux_desktop
