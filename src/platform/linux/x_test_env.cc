/*
 * Test fixtures for the X tests. XvfbServer starts a private Xvfb and learns its display number
 * through -displayfd. KeyRecorder opens a second connection to that display, maps and focuses a
 * small window, and records the key events it receives, turning presses into UTF-8 text through
 * Xlib's input method. CatchUpClock is a fake clock whose waits drain a KeyRecorder and then jump
 * its steady time forward, recording each pause. The order of construction is server, recorder on
 * the server's display, then a clock over the recorder. Each public KeyRecorder method takes the
 * recorder's mutex; the private drain expects that mutex to be held already.
 */
#include "platform/linux/x_test_env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "testing/temp_dir.h"

// Xlib last: its macros (None, Bool, Status) break C++ headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/dpms.h>
#include <X11/keysym.h>

namespace emberslate::platform::linux_desktop {
namespace {

using std::chrono::steady_clock;

// The limit for Xvfb to report its display, for the window to be mapped, and for each wait of the
// recorder.
constexpr std::chrono::seconds kReadyLimit(20);

// Gives the end of Xvfb's log for an error message: trailing newlines are removed and only the
// last 600 bytes are kept.
std::string lastLines(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.size() > 600) text = text.substr(text.size() - 600);
  return text;
}

}  // namespace

// --- XvfbServer

XvfbServer::XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}

// SIGTERM, then a wait for the child; the wait is retried when a signal interrupts it, so no
// zombie process remains.
XvfbServer::~XvfbServer() {
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

base::Result<std::unique_ptr<XvfbServer>> XvfbServer::Start(
    const std::vector<std::string>& extra_args) {
  emberslate::testing::TempDir dir;
  const std::string log = dir.Path("xvfb.log");
  int fds[2];
  // Both ends close on exec; the child clears this flag on the write end alone, so no other child
  // process inherits the pipe.
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Fail("pipe failed");
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) {
    close(fds[0]);
    close(fds[1]);
    return base::Fail("can't create Xvfb's log");
  }
  // With -displayfd Xvfb chooses a free display number and writes it, followed by a newline, to
  // the given fd.
  std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                "-screen",   "0",          "640x480x24",
                                "-nolisten", "tcp"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // argv is built before fork, since allocating in the child of a multithreaded process is unsafe.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the test process has other threads.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Clears FD_CLOEXEC so that the write end survives execvp and Xvfb can write its display
    // number.
    fcntl(fds[1], F_SETFD, 0);
    // Xvfb's output goes to the log, whose tail is quoted when the server stops before it is
    // ready.
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    execvp(argv[0], argv.data());
    // Exit status 127 tells the parent that the exec itself failed.
    _exit(127);
  }
  // Without this close, read would never see EOF if Xvfb exited, because the parent would still
  // hold a write end.
  close(fds[1]);
  close(log_fd);
  if (pid < 0) {
    close(fds[0]);
    return base::Fail("fork failed");
  }

  std::string out;
  const auto deadline = steady_clock::now() + kReadyLimit;
  bool ended = false;
  while (out.find('\n') == std::string::npos && !ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{.fd = fds[0], .events = POLLIN, .revents = 0};
    // A timeout or an interrupted poll returns to the loop, which recomputes how much time is
    // left.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[64];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ended = true;
    }
  }
  close(fds[0]);
  if (out.find('\n') != std::string::npos) {
    // The number before the newline becomes the display name, e.g. "1\n" gives ":1".
    return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + out.substr(0, out.find('\n'))));
  }
  if (!ended) {
    // The server never reported a display in time, so it is killed and reaped here rather than
    // left running.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return base::Fail("Xvfb did not tell its display number within 20 s");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only the child's _exit after a failed execvp gives 127 here, so the Xvfb program was not
  // found.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return base::Fail("Xvfb could not be started (is the xvfb package installed?)");
  }
  return base::Fail(base::Errorf("Xvfb stopped before it was ready: {}", lastLines(log)));
}

// --- KeyRecorder

KeyRecorder::KeyRecorder(Display* display, unsigned long window, XIM im, XIC ic)
    : display_(display), window_(window), im_(im), ic_(ic) {}

KeyRecorder::~KeyRecorder() {
  XDestroyIC(ic_);
  XCloseIM(im_);
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

// Waits for MapNotify before setting the focus, because X refuses to focus a window that is not
// yet viewable; the focus is then read back to confirm it.
base::Result<std::unique_ptr<KeyRecorder>> KeyRecorder::Open(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return base::Fail(base::Errorf("can't open the X display {}", name));
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 200, 100, 0,
                          BlackPixel(display, screen), WhitePixel(display, screen));
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(display, window);
  XFlush(display);

  // Closing the display also frees the window created on it.
  const auto fail = [&](const char* message) -> base::Result<std::unique_ptr<KeyRecorder>> {
    XCloseDisplay(display);
    return base::Fail(message);
  };
  const auto deadline = steady_clock::now() + kReadyLimit;
  for (bool mapped = false; !mapped;) {
    // Every pending event is consumed until MapNotify arrives; any other event is discarded.
    while (!mapped && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      mapped = event.type == MapNotify;
    }
    if (mapped) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return fail("the recorder's window was not mapped within 20 s");
    pollfd p{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus != window) return fail("the recorder's window did not get the input focus");

  // The local input method of Xlib, which turns key events into UTF-8 text.
  XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
  // With no input method available, the local one of Xlib is requested through the "@im=none"
  // modifier.
  if (im == nullptr) {
    XSetLocaleModifiers("@im=none");
    im = XOpenIM(display, nullptr, nullptr, nullptr);
  }
  if (im == nullptr) return fail("no input method for the recorder");
  XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                     XNFocusWindow, window, nullptr);
  if (ic == nullptr) {
    XCloseIM(im);
    return fail("no input context for the recorder");
  }
  // The context is focused so that Xutf8LookupString composes text for this window.
  XSetICFocus(ic);
  return std::unique_ptr<KeyRecorder>(new KeyRecorder(display, window, im, ic));
}

void KeyRecorder::drain() {
  // XSync is a round trip, so every event the server sent before replying is already in Xlib's
  // queue.
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) {
      // The next lookups read the mapping as it is now, which is as it was for the events that
      // follow this notice (XInput leaves a binding in place until we caught up).
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    // Events that the input method consumes are not recorded.
    if (XFilterEvent(&event, None)) continue;
    RecordedKey key{.press = event.type == KeyPress,
                    .keysym = XLookupKeysym(&event.xkey, 0),
                    .state = event.xkey.state};
    if (key.press) {
      char buf[64];
      KeySym keysym = NoSymbol;
      Status status = 0;
      const int n = Xutf8LookupString(ic_, &event.xkey, buf, sizeof buf, &keysym, &status);
      // Return and keypad Enter are recorded as a line feed, whatever bytes the lookup gives, so
      // they compare equal to a typed "\n".
      if (keysym == XK_Return || keysym == XK_KP_Enter) {
        key.text.assign(1, '\n');  // not = "\n": g++ 12 warns wrongly of an overlap there
      } else if (n > 0 && (status == XLookupChars || status == XLookupBoth)) {
        key.text.assign(buf, static_cast<size_t>(n));
      }
    }
    keys_.push_back(std::move(key));
  }
}

// Returns false once the deadline has passed; otherwise it waits at most 200 ms and returns true
// even on a timeout, so the caller drains again.
bool KeyRecorder::waitReadable(steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
  poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 200)));
  return true;
}

void KeyRecorder::Drain() {
  base::MutexLock lock(&mu_);
  drain();
}

std::vector<RecordedKey> KeyRecorder::WaitForKeys(size_t count) {
  base::MutexLock lock(&mu_);
  const auto deadline = steady_clock::now() + kReadyLimit;
  // Loops until count keys are recorded or the deadline passes; on a timeout it returns fewer,
  // which callers check.
  for (drain(); keys_.size() < count && waitReadable(deadline); drain()) {
  }
  return keys_;
}

std::string KeyRecorder::WaitForText(const std::string& want) {
  base::MutexLock lock(&mu_);
  const auto text = [this]() REQUIRES(mu_) {
    std::string all;
    for (const RecordedKey& k : keys_) all += k.text;
    return all;
  };
  const auto deadline = steady_clock::now() + kReadyLimit;
  // Stops once the text is at least as long in bytes as want; the caller compares the content.
  for (drain(); text().size() < want.size() && waitReadable(deadline); drain()) {
  }
  return text();
}

std::vector<RecordedKey> KeyRecorder::Keys() {
  base::MutexLock lock(&mu_);
  return keys_;
}

unsigned KeyRecorder::ModifierMask(Keysym keysym) {
  base::MutexLock lock(&mu_);
  XModifierKeymap* map = XGetModifierMapping(display_);
  unsigned mask = 0;
  // The eight rows are Shift, Lock, Control and Mod1 to Mod5; the first row holding a key code
  // whose first keysym matches gives the bit, e.g. Control_L in row 2 gives 4, and no match gives
  // 0.
  for (int mod = 0; mod < 8 && mask == 0; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
      if (code != 0 && XkbKeycodeToKeysym(display_, code, 0, 0) == keysym) mask = 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

std::vector<int> KeyRecorder::EmptyKeyCodes() {
  base::MutexLock lock(&mu_);
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display_, &min, &max);
  KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<int> out;
  for (int code = min; code <= max; ++code) {
    const KeySym* row = syms + static_cast<size_t>(code - min) * per;
    // A key code counts as empty when every keysym of its row is NoSymbol; codes are pushed in
    // ascending order, so two results compare equal as vectors.
    if (std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; })) out.push_back(code);
  }
  XFree(syms);
  return out;
}

base::Result<bool> KeyRecorder::ScreenIsOff() {
  base::MutexLock lock(&mu_);
  int event_base = 0, error_base = 0;
  if (!DPMSQueryExtension(display_, &event_base, &error_base)) return base::Fail("no DPMS");
  CARD16 level = 0;
  BOOL enabled = False;
  DPMSInfo(display_, &level, &enabled);
  // The screen counts as off only when DPMS is enabled and at level Off.
  return enabled && level == DPMSModeOff;
}

bool KeyRecorder::HasDPMS() {
  base::MutexLock lock(&mu_);
  int event_base = 0, error_base = 0;
  // The extension alone is not enough; the display must also report itself as DPMS capable.
  return DPMSQueryExtension(display_, &event_base, &error_base) && DPMSCapable(display_);
}

// --- CatchUpClock

base::Time CatchUpClock::Now() const { return base::Time::Now(); }

// The fake steady time, which moves only inside WaitUntil.
base::Clock::SteadyTime CatchUpClock::Steady() const {
  base::MutexLock lock(&mu_);
  return steady_;
}

// Instead of sleeping, drains the recorder, reading events as a focused program would during the
// pause, then jumps the fake time to the deadline; e.g. a deadline 3 ms after steady_ records 3
// ms. A deadline not after steady_ records nothing. cv is ignored, so a notify never ends a wait
// early.
void CatchUpClock::WaitUntil(base::CondVar& /*cv*/, SteadyTime deadline) const {
  // The recorder is drained before mu_ is taken, since the recorder uses its own mutex.
  recorder_->Drain();
  base::MutexLock lock(&mu_);
  if (deadline <= steady_) return;
  pauses_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_));
  steady_ = deadline;
}

std::vector<std::chrono::milliseconds> CatchUpClock::Pauses() const {
  base::MutexLock lock(&mu_);
  return pauses_;
}

}  // namespace emberslate::platform::linux_desktop
