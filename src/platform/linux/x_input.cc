#include "platform/linux/x_input.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"

// Xlib last: its macros (None, Bool, Status) break C++ headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include <X11/keysym.h>

namespace emberslate::platform::linux_desktop {

const base::Error kNoXTest = base::Error::Sentinel("the X server has no XTEST extension");
const base::Error kNoDPMS =
    base::Error::Sentinel("the X server can’t turn the screen off (it has no DPMS support)");
const base::Error kXConnectionLost =
    base::Error::Sentinel("the connection to the X display was lost");

namespace {

using std::chrono::milliseconds;

// Long texts sent in one burst can outrun the receiving program; a breath every 16 keys keeps up.
constexpr int kPaceEvery = 16;
constexpr milliseconds kPace(3);
constexpr milliseconds kRepeatPause(4);
// Programs read a changed keyboard mapping when they handle the notice of the change, not when
// the change happens. The mapping changes only this long after the last press, so that the
// programs have read the presses with the bindings they were made under.
constexpr milliseconds kSettle(30);
// Spare key codes taken at once. A text with up to this many characters off the layout binds
// each once; more are rebound in turn, each change making every program on the display read the
// keymap again. The other empty key codes stay free for other tools that do the same.
constexpr size_t kSparePool = 4;
constexpr size_t kNever = SIZE_MAX;

std::string keysymName(KeySym keysym) {
  // (Xlib makes up the names of Unicode keysyms in memory it never frees.)
  if ((keysym & 0xff000000) == 0x01000000) return fmt::format("U+{:04X}", keysym & 0xffffff);
  const char* name = XKeysymToString(keysym);
  return name != nullptr ? name : fmt::format("{:#x}", keysym);
}

// Where a keysym sits on the keyboard: a key code and the level (0: plain, 1: with Shift).
struct Place {
  KeyCode code;
  int level;
};

// The server's keyboard mapping, read once per operation: the user may switch layouts between
// two operations, not usefully within one.
class KeyboardMap {
 public:
  explicit KeyboardMap(Display* display) {
    XDisplayKeycodes(display, &min_, &max_);
    const int count = max_ - min_ + 1;
    KeySym* syms = count > 0
                       ? XGetKeyboardMapping(display, static_cast<KeyCode>(min_), count, &per_)
                       : nullptr;
    if (syms != nullptr) {
      syms_.assign(syms, syms + static_cast<size_t>(count) * per_);
      XFree(syms);
    } else {
      per_ = 0;
    }
  }

  // The key code carrying `keysym` in one of its first `columns` columns, the earlier column
  // first (a key that types it plainly beats one that needs Shift).
  std::optional<Place> Find(KeySym keysym, int columns) const {
    for (int col = 0; col < std::min(columns, per_); ++col) {
      for (int code = min_; code <= max_; ++code) {
        if (at(code, col) == keysym) return Place{static_cast<KeyCode>(code), col};
      }
    }
    return std::nullopt;
  }
  int Columns() const { return per_; }

  // Key codes without any keysym, the highest first (the end of the range is where keymaps
  // leave room). The lowest key code stands for no key at all in the evdev numbering.
  std::vector<KeyCode> Empty() const {
    std::vector<KeyCode> out;
    for (int code = max_; code > min_; --code) {
      bool empty = true;
      for (int col = 0; col < per_ && empty; ++col) empty = at(code, col) == NoSymbol;
      if (empty && per_ > 0) out.push_back(static_cast<KeyCode>(code));
    }
    return out;
  }

 private:
  KeySym at(int code, int col) const {
    return syms_[static_cast<size_t>(code - min_) * per_ + col];
  }

  int min_ = 0;
  int max_ = -1;
  int per_ = 0;
  std::vector<KeySym> syms_;
};

// One operation on the connection, under XInput's mutex: reads the mapping, presses keys, binds
// keysyms that no key carries to spare key codes and empties them again at the end (Finish).
class Session {
 public:
  Session(Display* display, const base::Clock& clock)
      : display_(display), clock_(clock), map_(display) {
    for (KeyCode code : map_.Empty()) {
      if (spares_.size() == kSparePool) break;
      spares_.push_back(Spare{.code = code});
    }
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) group_ = state.group;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const KeyboardMap& map() const { return map_; }
  // The keyboard group in use; the columns of the mapping describe the first group only.
  int group() const { return group_; }

  // The key code of `keysym`: a key carrying it in the mapping (at any level: a key combination
  // names a key, not a character), else a spare key code bound to it until the end of the
  // operation.
  base::Result<KeyCode> CodeOf(KeySym keysym) {
    if (auto place = map_.Find(keysym, map_.Columns())) return place->code;
    return Bind(keysym, 0, 0);
  }

  // A spare key code carrying `keysym` alone, bound now unless one already does. `now` is the
  // step of the operation that needs it and `next` the step that needs it again (kNever: none).
  // Knowing the whole text, the binding given up is the one needed again the latest, so each
  // character is bound as few times as the spare key codes allow.
  base::Result<KeyCode> Bind(KeySym keysym, size_t now, size_t next) {
    for (Spare& s : spares_) {
      if (s.bound == keysym) {
        s.next = next;
        return s.code;
      }
    }
    Spare* victim = nullptr;
    for (Spare& s : spares_) {
      if (s.bound == NoSymbol) {
        victim = &s;
        break;
      }
      if (s.next > now && (victim == nullptr || s.next > victim->next)) victim = &s;
    }
    if (victim == nullptr) {
      return base::Fail(
          base::Errorf("the keyboard has no free key code for {}", keysymName(keysym)));
    }
    // Even for a key code that was empty: a program (Xlib's XKB clients) that is still reading
    // the earlier presses when the notice of this change arrives can miss the change, and then
    // reads the new key as an empty one.
    if (pressed_) Pause(kSettle);
    KeySym sym = keysym;
    XChangeKeyboardMapping(display_, victim->code, 1, &sym, 1);
    // The server applies the change before it reads the key events that follow on this
    // connection; the sync makes every program's notice of it precede the press.
    Sync();
    victim->bound = keysym;
    victim->next = next;
    return victim->code;
  }

  void Key(KeyCode code, bool down) {
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    pressed_ = true;
  }
  void Tap(KeyCode code, std::optional<KeyCode> shift) {
    if (shift) Key(*shift, true);
    Key(code, true);
    Key(code, false);
    if (shift) Key(*shift, false);
  }

  // Lets the server and the programs catch up, then waits `d`.
  void Pause(milliseconds d) {
    Sync();
    pressed_ = false;
    clock_.Sleep(d);
  }

  // Waits until the server has handled everything sent, and reads what it sent back.
  void Sync() {
    XSync(display_, False);
    // Every client gets the mapping notices, wanted or not; left unread they pile up.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  // Empties the spare key codes this operation bound, once the programs had time to read the
  // presses made with them.
  void Finish() {
    bool bound = false;
    for (const Spare& s : spares_) bound = bound || s.bound != NoSymbol;
    if (!bound) {
      Sync();
      return;
    }
    if (pressed_) Pause(kSettle);
    for (Spare& s : spares_) {
      if (s.bound == NoSymbol) continue;
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_, s.code, 1, &none, 1);
      s.bound = NoSymbol;
    }
    Sync();
  }

 private:
  struct Spare {
    KeyCode code;
    KeySym bound = NoSymbol;
    size_t next = 0;  // the step that needs the binding again
  };

  Display* const display_;
  const base::Clock& clock_;
  const KeyboardMap map_;
  int group_ = 0;
  std::vector<Spare> spares_;
  bool pressed_ = false;  // a key was pressed since the last pause
};

// Decodes `text` for typing, a line break of any convention becoming one '\n'. Fails on invalid
// UTF-8 and on control characters other than tab and line breaks.
base::Result<std::vector<char32_t>> runesToType(std::string_view text) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    const base::DecodedRune d = base::DecodeRune(text.substr(i));
    // A U+FFFD written in the text takes three bytes; one byte is an undecodable one.
    if (d.rune == base::kRuneError && d.size != 3) {
      return base::Fail("the text to type is not valid UTF-8");
    }
    i += d.size;
    if (d.rune == '\r') {
      if (i < text.size() && text[i] == '\n') continue;
      out.push_back('\n');
      continue;
    }
    if (d.rune != '\t' && d.rune != '\n' && KeysymOfRune(d.rune) == 0) {
      return base::Fail(
          base::Errorf("can’t type the control character U+{:04X}", static_cast<uint32_t>(d.rune)));
    }
    out.push_back(d.rune);
  }
  return out;
}

// Xlib's own handler of a broken connection ends the program. This one leaves the ending to the
// connection's exit handler, which for XInput's connection only marks it lost (and for any other
// connection is still Xlib's, which ends the program).
int leaveItToTheExitHandler(Display* /*display*/) { return 0; }

// Xlib keeps one handler for the whole process. Ours replaces only Xlib's default, never a
// handler some other part of the program chose.
void installIOErrorHandler() {
  const XIOErrorHandler current = XSetIOErrorHandler(nullptr);
  const XIOErrorHandler xlib_default = XSetIOErrorHandler(current);
  if (current == xlib_default || current == &leaveItToTheExitHandler) {
    XSetIOErrorHandler(&leaveItToTheExitHandler);
  }
}

}  // namespace

XInput::XInput(const XInputOptions& options, Display* display)
    : clock_(options.clock != nullptr ? options.clock : &base::RealClock()),
      logf_(options.logf),
      display_(display) {}

XInput::~XInput() { XCloseDisplay(display_); }

base::Result<std::unique_ptr<XInput>> XInput::Open(const XInputOptions& options) {
  // Harmless when Xlib already made itself thread-safe; the mutex below is what this object
  // relies on.
  XInitThreads();
  const char* requested = options.display.empty() ? nullptr : options.display.c_str();
  const std::string name = XDisplayName(requested);
  if (name.empty()) return base::Fail("no X display is set (DISPLAY is empty)");
  Display* display = XOpenDisplay(requested);
  if (display == nullptr) return base::Fail(base::Errorf("can’t open the X display {}", name));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return base::Fail(kNoXTest);
  }
  std::unique_ptr<XInput> input(new XInput(options, display));
  // Without these, Xlib ends the whole program when the server goes away.
  installIOErrorHandler();
  XSetIOErrorExitHandler(display, &XInput::onConnectionLost, input.get());
  // Keys still arrive while another program holds the server grabbed.
  XTestGrabControl(display, True);
  input->log(fmt::format("x11: keys go to display {} (XTEST {}.{})", name, major, minor));
  return input;
}

void XInput::onConnectionLost(Display* /*display*/, void* self) {
  auto* input = static_cast<XInput*>(self);
  if (!input->lost_.exchange(true)) input->log("x11: the connection to the X display was lost");
}

base::Result<void> XInput::connected() const {
  if (lost_.load()) return base::Fail(kXConnectionLost);
  return {};
}

void XInput::log(std::string_view message) const {
  if (logf_) logf_(message);
}

base::Result<void> XInput::SendCombo(const actions::Combo& combo) {
  std::vector<KeySym> modifiers;
  for (uint16_t code : combo.modifiers) {
    auto keysym = KeysymOfKey(code);
    if (!keysym) return base::Fail(keysym.error());
    modifiers.push_back(*keysym);
  }
  auto key = KeysymOfKey(combo.key);
  if (!key) return base::Fail(key.error());

  base::MutexLock lock(&mu_);
  if (auto r = connected(); !r) return r;
  Session session(display_, *clock_);
  base::Result<void> result = [&]() -> base::Result<void> {
    std::vector<KeyCode> held;
    for (KeySym m : modifiers) {
      auto code = session.CodeOf(m);
      if (!code) return base::Fail(code.error());
      held.push_back(*code);
    }
    auto code = session.CodeOf(*key);
    if (!code) return base::Fail(code.error());
    for (KeyCode m : held) session.Key(m, true);
    session.Key(*code, true);
    session.Key(*code, false);
    for (auto it = held.rbegin(); it != held.rend(); ++it) session.Key(*it, false);
    return {};
  }();
  session.Finish();
  if (auto r = connected(); !r) return r;
  return result;
}

base::Result<void> XInput::TapKeysym(Keysym keysym, int count) {
  const int n = count <= 0 ? 1 : count;
  base::MutexLock lock(&mu_);
  if (auto r = connected(); !r) return r;
  Session session(display_, *clock_);
  auto code = session.CodeOf(keysym);
  if (code) {
    for (int i = 0; i < n; ++i) {
      if (i > 0) session.Pause(kRepeatPause);
      session.Tap(*code, std::nullopt);
    }
  }
  session.Finish();
  if (auto r = connected(); !r) return r;
  if (!code) return base::Fail(code.error());
  return {};
}

base::Result<void> XInput::TypeText(std::string_view utf8) {
  auto runes = runesToType(utf8);
  if (!runes) return base::Fail(runes.error());

  base::MutexLock lock(&mu_);
  if (auto r = connected(); !r) return r;
  Session session(display_, *clock_);
  // The mapping's first two columns are the plain and shifted levels of the first group only;
  // under another group the spare key codes, which have one level in one group, still type
  // exactly what they carry.
  const int columns = session.group() == 0 ? 2 : 0;
  const std::optional<Place> shift = session.map().Find(XK_Shift_L, session.map().Columns());
  std::vector<KeySym> keysyms;
  for (char32_t rune : *runes) {
    keysyms.push_back(rune == '\t' ? XK_Tab : rune == '\n' ? XK_Return : KeysymOfRune(rune));
  }
  // Where each keysym is needed again.
  std::vector<size_t> next(keysyms.size(), kNever);
  std::unordered_map<KeySym, size_t> seen;
  for (size_t i = keysyms.size(); i-- > 0;) {
    if (auto it = seen.find(keysyms[i]); it != seen.end()) next[i] = it->second;
    seen[keysyms[i]] = i;
  }
  base::Result<void> result = [&]() -> base::Result<void> {
    for (size_t i = 0; i < keysyms.size(); ++i) {
      const KeySym keysym = keysyms[i];
      const bool control = keysym == XK_Tab || keysym == XK_Return;
      std::optional<Place> place = session.map().Find(keysym, control ? 1 : columns);
      if (place && place->level == 1 && !shift) place.reset();
      if (place) {
        session.Tap(place->code, place->level == 1 ? std::optional(shift->code) : std::nullopt);
      } else {
        auto code = session.Bind(keysym, i, next[i]);
        if (!code) return base::Fail(code.error());
        session.Tap(*code, std::nullopt);
      }
      if ((i + 1) % kPaceEvery == 0) session.Pause(kPace);
    }
    return {};
  }();
  session.Finish();
  if (auto r = connected(); !r) return r;
  return result;
}

base::Result<void> XInput::ScreenOff() {
  base::MutexLock lock(&mu_);
  if (auto r = connected(); !r) return r;
  int event_base = 0, error_base = 0;
  if (!DPMSQueryExtension(display_, &event_base, &error_base) || !DPMSCapable(display_)) {
    return base::Fail(kNoDPMS);
  }
  // Forcing a level is refused while DPMS is disabled.
  DPMSEnable(display_);
  DPMSForceLevel(display_, DPMSModeOff);
  XSync(display_, False);
  if (auto r = connected(); !r) return r;
  log("x11: screen off");
  return {};
}

bool XInput::HasXTest() {
  // Open refuses a server without XTEST: only losing the connection takes it away.
  return !lost_.load();
}

bool XInput::HasDPMS() {
  base::MutexLock lock(&mu_);
  if (lost_.load()) return false;
  int event_base = 0, error_base = 0;
  return DPMSQueryExtension(display_, &event_base, &error_base) && DPMSCapable(display_);
}

}  // namespace emberslate::platform::linux_desktop
