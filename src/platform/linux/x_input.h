// Keys and typing on an X11 desktop, and the screen's power. XInput holds its own connection to
// the X server and presses keys through the XTEST extension, as if the user did. Key combinations
// and typed text are translated to key codes of the server's keyboard mapping as it is at the
// moment of the press; a keysym that no key carries (an emoji, a letter of another layout, a media
// key missing from the keymap) is bound for the moment to a spare key code (one the mapping leaves
// empty), then the key code is emptied again. The screen is turned off through DPMS.
//
// Every method may be called from any thread: one mutex serialises every use of the connection,
// so a text typed from one thread is never interleaved with keys pressed from another. Typing a
// long text holds that mutex for the whole text (its pauses included).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "actions/keys.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "logx/logger.h"
#include "platform/linux/x_keysyms.h"

// Xlib's connection type, so that this header needs no X header (whose macros, None, Bool, Status
// and the like, would leak into every file including it).
struct _XDisplay;

namespace emberslate::platform::linux_desktop {

// The X server lacks the XTEST extension, so no key can be pressed.
extern const base::Error kNoXTest;
// The X server cannot power the screen down (no DPMS extension, or a display that is not DPMS
// capable, as on a virtual server).
extern const base::Error kNoDPMS;
// The connection to the X server broke (the server went away); the object stays unusable.
extern const base::Error kXConnectionLost;

struct XInputOptions {
  // The X display to open (":0"); empty: $DISPLAY.
  std::string display;
  // The clock of the pauses between typed characters and before a spare key code is rebound;
  // null: the machine's.
  const base::Clock* clock = nullptr;
  // Where the module writes its log lines; unset: nothing is logged.
  logx::LogFunc logf;
};

class XInput {
 public:
  // Connects to the X server. Fails with "can’t open the X display %s", "no X display is set
  // (DISPLAY is empty)", or kNoXTest ("the X server has no XTEST extension").
  static base::Result<std::unique_ptr<XInput>> Open(const XInputOptions& options);
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  // Presses `combo`: the modifiers down in their order, the key down and up, the modifiers up in
  // the reverse order. Fails with KeysymOfKey's error naming a key that has no X equivalent, "the
  // keyboard has no free key code for %s" when a keysym is on no key and no key code is spare, or
  // kXConnectionLost. Nothing is pressed when a key of the combo has no keysym.
  base::Result<void> SendCombo(const actions::Combo& combo) EXCLUDES(mu_);

  // Presses and releases the key carrying `keysym` `count` times (at least once), e.g. a media
  // key when no media player can be asked. Fails like SendCombo.
  base::Result<void> TapKeysym(Keysym keysym, int count) EXCLUDES(mu_);

  // Types `utf8` as the user would: any Unicode text, including characters that the layout lacks.
  // Tab presses Tab; a line feed (or CR LF, or a lone CR) presses Return. Pauses briefly every 16
  // characters so that the receiving program keeps up. Fails, having typed nothing, with "the
  // text to type is not valid UTF-8" or "can’t type the control character U+%04X"; while typing,
  // with "the keyboard has no free key code for %s" or kXConnectionLost.
  base::Result<void> TypeText(std::string_view utf8) EXCLUDES(mu_);

  // Turns the screen off now (DPMS force off, enabling DPMS first). Fails with kNoDPMS or
  // kXConnectionLost.
  base::Result<void> ScreenOff() EXCLUDES(mu_);

  // Whether the server offers XTEST (false too once the connection is lost).
  bool HasXTest();
  // Whether the server can turn the screen off through DPMS.
  bool HasDPMS() EXCLUDES(mu_);

 private:
  XInput(const XInputOptions& options, _XDisplay* display);

  base::Result<void> connected() const;
  void log(std::string_view message) const;
  static void onConnectionLost(_XDisplay* display, void* self);

  const base::Clock* const clock_;
  const logx::LogFunc logf_;
  base::Mutex mu_;  // guards every use of the connection
  _XDisplay* const display_ GUARDED_BY(mu_);
  std::atomic<bool> lost_{false};  // set from inside an Xlib call when the connection breaks
};

}  // namespace emberslate::platform::linux_desktop
