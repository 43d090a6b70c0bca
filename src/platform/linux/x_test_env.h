// An X server for tests and a window that records the keys it receives. XvfbServer starts a
// private Xvfb on a display number the server picks itself (-displayfd), so parallel test runs
// never collide, and stops it when destroyed. KeyRecorder is a small Xlib client on that display:
// a mapped window holding the input focus (Xvfb has no window manager to give it) that records
// every key press and release and the text a text field would get from it. CatchUpClock is the
// clock to hand XInput: each pause first lets the recorder read everything the server sent it, as
// a live program does within the real pause, then moves the clock past the pause.
//
// KeyRecorder and CatchUpClock may be used from any thread (a mutex guards the recorder's
// connection). Destroy every client before its server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "platform/linux/x_keysyms.h"

struct _XDisplay;
struct _XIC;
struct _XIM;

namespace emberslate::platform::linux_desktop {

class XvfbServer {
 public:
  // Starts `Xvfb -displayfd <fd> -screen 0 640x480x24 -nolisten tcp` followed by `extra_args`
  // and waits up to 20 s for it to tell its display number. Fails with "Xvfb could not be started
  // (is the xvfb package installed?)", "Xvfb stopped before it was ready: %s" (its last output)
  // or "Xvfb did not tell its display number within 20 s".
  static base::Result<std::unique_ptr<XvfbServer>> Start(
      const std::vector<std::string>& extra_args = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }

 private:
  XvfbServer(pid_t pid, std::string display);

  pid_t pid_;
  std::string display_;
};

// One key event as the recorder's window received it.
struct RecordedKey {
  bool press = false;
  // The keysym of the key's first level, as a program matching shortcuts reads it.
  Keysym keysym = 0;
  // The modifier mask of the event (the modifiers held before it).
  unsigned state = 0;
  // What a text field gets from a press: UTF-8, with Return as "\n"; empty for releases.
  std::string text;

  friend bool operator==(const RecordedKey&, const RecordedKey&) = default;
};

class KeyRecorder {
 public:
  // Connects to `display`, maps a window and gives it the input focus. Fails with "can't open
  // the X display %s", "the recorder's window was not mapped within 20 s", "the recorder's window
  // did not get the input focus" or "no input method for the recorder".
  static base::Result<std::unique_ptr<KeyRecorder>> Open(const std::string& display);
  ~KeyRecorder();
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;

  // Reads every event the server sent so far (mapping changes apply from where they come).
  void Drain() EXCLUDES(mu_);
  // Reads events until `count` key events arrived in all, or 20 s passed; gives every key event.
  std::vector<RecordedKey> WaitForKeys(size_t count) EXCLUDES(mu_);
  // Reads events until the text of the presses is at least as long as `want` (in bytes), or 20 s
  // passed; gives the text.
  std::string WaitForText(const std::string& want) EXCLUDES(mu_);
  // The events read so far.
  std::vector<RecordedKey> Keys() EXCLUDES(mu_);

  // The modifier bit (ShiftMask, ControlMask, Mod1Mask...) that `keysym`'s key sets in the
  // server's modifier mapping; 0 when it sets none.
  unsigned ModifierMask(Keysym keysym) EXCLUDES(mu_);
  // The key codes that carry no keysym in the server's mapping now.
  std::vector<int> EmptyKeyCodes() EXCLUDES(mu_);
  // Whether the server's DPMS extension reports the monitor off. Fails with "no DPMS" when the
  // server lacks DPMS.
  base::Result<bool> ScreenIsOff() EXCLUDES(mu_);
  // Whether the server can turn the screen off through DPMS.
  bool HasDPMS() EXCLUDES(mu_);

 private:
  KeyRecorder(_XDisplay* display, unsigned long window, _XIM* im, _XIC* ic);
  void drain() REQUIRES(mu_);
  bool waitReadable(std::chrono::steady_clock::time_point deadline) REQUIRES(mu_);

  base::Mutex mu_;  // guards the connection and the events
  _XDisplay* const display_ GUARDED_BY(mu_);
  const unsigned long window_;
  _XIM* const im_ GUARDED_BY(mu_);
  _XIC* const ic_ GUARDED_BY(mu_);
  std::vector<RecordedKey> keys_ GUARDED_BY(mu_);
};

class CatchUpClock final : public base::Clock {
 public:
  explicit CatchUpClock(KeyRecorder* recorder) : recorder_(recorder) {}

  base::Time Now() const override;
  SteadyTime Steady() const override;
  // Lets the recorder read everything sent so far, then moves the clock to `deadline`.
  void WaitUntil(base::CondVar& cv, SteadyTime deadline) const override;

  // The pauses taken so far, in order.
  std::vector<std::chrono::milliseconds> Pauses() const EXCLUDES(mu_);

 private:
  KeyRecorder* const recorder_;
  mutable base::Mutex mu_;  // guards the time
  mutable SteadyTime steady_ GUARDED_BY(mu_){std::chrono::hours(1000)};
  mutable std::vector<std::chrono::milliseconds> pauses_ GUARDED_BY(mu_);
};

}  // namespace emberslate::platform::linux_desktop
