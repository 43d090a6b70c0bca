// The output volume of the Linux desktop: the level and mute state of the sound server's default
// sink, spoken over the PulseAudio protocol (libpulse), which PipeWire's pulse server answers too.
// Every call looks the default sink up again by the server's default-sink name, so a change of
// output (headphones plugged in, another device picked in the desktop's settings) is followed.
//
// A SinkVolume owns one libpulse connection served by its own thread (a threaded main loop). When
// the server goes away (a restarted pulseaudio or pipewire-pulse) the next call connects again,
// and while a change handler is set the sound thread keeps trying on its own, so notifications
// resume once the server is back. Every call waits for the server at most the options' time-out,
// so a hung server never blocks a caller for longer.
//
// Every public method may be called from any thread, except from the change handler, which runs
// on the sound thread (see OnChange).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "logx/logger.h"

namespace emberslate::platform::linux_desktop {

// The sound server could not be reached, dropped the connection, or did not answer in time. The
// message says why: "can’t reach the sound server: Connection refused".
extern const base::Error kNoSoundServer;
// The server has no default output (no sink at all, or its default names a sink that is gone):
// "the sound server has no default output".
extern const base::Error kNoDefaultSink;

// The default sink's level as users see it.
struct VolumeState {
  int percent = 0;  // 0..100: the average of the channels, rounded; louder than 100 % reads 100
  bool muted = false;
  bool operator==(const VolumeState&) const = default;
};

// Told the default sink's new state; runs on the sound thread (see OnChange).
using VolumeChangeFunc = std::function<void(const VolumeState&)>;

struct SinkVolumeOptions {
  // The server, in libpulse's syntax ("unix:/run/user/1000/pulse/native"); empty: libpulse's
  // default (PULSE_SERVER, client.conf, then the user's runtime socket). No server is ever started.
  std::string server;
  // The name the server shows for this client.
  std::string app_name = "EmberSlate";
  // The authentication cookie; empty: libpulse's own (PULSE_COOKIE, client.conf,
  // ~/.config/pulse/cookie).
  std::string cookie_file;
  // How long one call waits for the server, connecting included.
  std::chrono::milliseconds timeout = std::chrono::seconds(5);
  // Where connections and losses are logged; unset: nothing is logged.
  logx::LogFunc logf;
  // The clock of the waits; null: the machine's.
  const base::Clock* clock = nullptr;
};

class SinkVolume {
 public:
  // Starts the sound thread and connects to the server. Fails with kNoSoundServer ("can’t reach
  // the sound server: …") when the server cannot be reached within the time-out, or when the
  // sound thread cannot start.
  static base::Result<std::unique_ptr<SinkVolume>> Open(const SinkVolumeOptions& options);

  // Disconnects and stops the sound thread; a change handler is not called once this returns.
  // Must not run on the sound thread (from the change handler).
  ~SinkVolume();
  SinkVolume(const SinkVolume&) = delete;
  SinkVolume& operator=(const SinkVolume&) = delete;

  // The default sink's level and mute state. Fails with kNoSoundServer or kNoDefaultSink.
  base::Result<VolumeState> Get();
  // Sets every channel of the default sink to `percent` (clamped to 0..100) and, above 0, unmutes
  // it; 0 leaves the mute state as it is. Gives the state it set; fails as Get does, or with the
  // server's refusal ("the sound server refused the change: …").
  base::Result<VolumeState> Set(int percent);
  // Moves the level by `delta_percent` from where it is (the result clamped to 0..100); a positive
  // step that ends above 0 unmutes. Gives the state it set; fails as Set does. Changes asked from
  // several threads at once take turns, so two steps of 5 make 10.
  base::Result<VolumeState> Step(int delta_percent);
  // Mutes the default sink when it is not muted, else unmutes it. Gives the state it set; fails as
  // Set does.
  base::Result<VolumeState> ToggleMute();

  // Makes `on_change` the one handler told of the default sink's state whenever the server reports
  // a change of a sink or of the server (the default output switched), and when a lost connection
  // comes back; repeated reports of an unchanged state are told once. An empty function stops the
  // notifications. The handler runs on the sound thread, one call at a time: it must return
  // quickly and must not call this object's other methods (they fail there, since their answers
  // would arrive on the very thread that waits for them). Once OnChange returns, the previous
  // handler is not running and is never called again.
  void OnChange(VolumeChangeFunc on_change);

 private:
  class Impl;
  explicit SinkVolume(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace emberslate::platform::linux_desktop
