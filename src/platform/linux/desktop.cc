#include "platform/linux/desktop.h"

#include <dirent.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>

#include "base/files.h"
#include "base/text.h"
#include "platform/folders.h"
#include "platform/linux/host_facts.h"
#include "platform/linux/sink_volume.h"
#include "platform/linux/x_input.h"
#include "platform/linux/x_keysyms.h"

namespace emberslate::platform::linux_desktop {

const base::Error kWaylandInput = base::Error::Sentinel(
    "Typing and key combinations on Wayland come with the next update \u2014 sign in with an X11 "
    "session to use them now");

namespace {

using std::chrono::milliseconds;

// One press of a volume key moves the level as far as one on the Mac (a sixteenth); a held-down
// run of presses moves it 2 % each, the step the volume actions count in.
constexpr int kOneVolumePress = 6;
constexpr int kVolumePerPress = 2;

std::string envOr(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::move(fallback);
}

// The well-known names the backends talk to, as the session probe reports them.
bool desktopService(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"org.mpris.MediaPlayer2.",
                                                   "org.gnome.SessionManager",
                                                   "org.gnome.ScreenSaver",
                                                   "org.gnome.Mutter.DisplayConfig",
                                                   "org.kde.",
                                                   "org.xfce.SessionManager",
                                                   "org.freedesktop.ScreenSaver",
                                                   "org.freedesktop.Notifications"};
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](std::string_view p) { return name.starts_with(p); });
}

std::string yesNo(const std::optional<bool>& v) {
  if (!v) return "unknown";
  return *v ? "yes" : "no";
}

}  // namespace

// ---- Making one ----

base::Result<std::unique_ptr<LinuxDesktop>> LinuxDesktop::New(DesktopOptions options) {
  auto bus = BusThread::New(options.bus);
  if (!bus) return base::Fail(bus.error());
  return std::unique_ptr<LinuxDesktop>(new LinuxDesktop(std::move(options), std::move(*bus)));
}

DesktopOptions LinuxDesktop::OptionsFromEnvironment(const SessionChoice& session,
                                                    logx::LogFunc logf) {
  const HostEnv env = HostEnv::FromProcess();
  DesktopOptions o{.session = session,
                   .logf = std::move(logf),
                   .runner = std::make_shared<ProcessRunner>(),
                   .home = env.home,
                   .config_home = internal::userConfigDir(env),
                   .session_id = envOr("XDG_SESSION_ID")};
  return o;
}

LinuxDesktop::LinuxDesktop(DesktopOptions options, std::unique_ptr<BusThread> bus)
    : opt_(std::move(options)),
      clock_(opt_.clock != nullptr ? opt_.clock : &base::RealClock()),
      bus_(std::move(bus)),
      players_(*bus_),
      power_(*bus_,
             PowerOptions{
                 .desktop = opt_.session.desktop, .session_id = opt_.session_id, .clock = clock_}),
      launcher_(LauncherOptions{.logf = opt_.logf, .runner = opt_.runner, .home = opt_.home}),
      quiet_launcher_(LauncherOptions{.runner = opt_.runner, .home = opt_.home}),
      icons_(IconsOptions{.theme = opt_.icon_theme}),
      autostart_(opt_.config_home) {}

LinuxDesktop::~LinuxDesktop() = default;

std::unique_ptr<LinuxDesktop> NewLinuxDesktop(const SessionChoice& session, logx::LogFunc logf) {
  auto made = LinuxDesktop::New(LinuxDesktop::OptionsFromEnvironment(session, logf));
  if (!made) {
    if (logf) logf(fmt::format("linux desktop: {}", made.error().message()));
    return nullptr;
  }
  if (logf) {
    const SessionChoice found = (*made)->Session();
    logf(fmt::format(
        "session services: {}; XTEST: {}",
        found.bus_names.empty() ? "none" : fmt::format("{}", fmt::join(found.bus_names, ", ")),
        yesNo(found.xtest)));
  }
  return std::move(*made);
}

void LinuxDesktop::log(std::string_view message) const {
  if (opt_.logf) opt_.logf(std::string(message));
}

bool LinuxDesktop::wayland() const { return opt_.session.type == "wayland"; }

// ---- The lazily opened connections ----

base::Result<std::shared_ptr<XInput>> LinuxDesktop::x() {
  // XTest reaches only X programs: under Wayland that would press keys nobody sees.
  if (wayland()) return base::Fail(kWaylandInput);
  base::MutexLock open_lock(&x_open_mu_);
  {
    base::MutexLock lock(&mu_);
    if (x_) return x_;
    if (x_error_ && clock_->Steady() - x_failed_at_ < opt_.retry_after) {
      return base::Fail(*x_error_);
    }
  }
  // An X server that is slow to answer must not hold up the sound server's users.
  auto opened =
      XInput::Open(XInputOptions{.display = opt_.display, .clock = clock_, .logf = opt_.logf});
  base::MutexLock lock(&mu_);
  if (!opened) {
    x_error_ = opened.error();
    x_failed_at_ = clock_->Steady();
    return base::Fail(opened.error());
  }
  x_error_.reset();
  x_ = std::shared_ptr<XInput>(std::move(*opened));
  return x_;
}

void LinuxDesktop::dropX(const std::shared_ptr<XInput>& lost, const base::Error& error) {
  if (!base::Is(error, kXConnectionLost)) return;
  base::MutexLock lock(&mu_);
  if (x_ == lost) x_.reset();
}

base::Result<std::shared_ptr<SinkVolume>> LinuxDesktop::sink() {
  base::MutexLock open_lock(&sink_open_mu_);
  {
    base::MutexLock lock(&mu_);
    if (sink_) return sink_;
    if (sink_error_ && clock_->Steady() - sink_failed_at_ < opt_.retry_after) {
      return base::Fail(*sink_error_);
    }
  }
  // Connecting may take up to the time-out: the other connections' lock is not held meanwhile. The
  // sound server's answers are waited for on the machine's clock: the injected one paces typing.
  auto opened = SinkVolume::Open(SinkVolumeOptions{
      .server = opt_.sound_server, .cookie_file = opt_.sound_cookie, .logf = opt_.logf});
  base::MutexLock lock(&mu_);
  if (!opened) {
    sink_error_ = opened.error();
    sink_failed_at_ = clock_->Steady();
    return base::Fail(opened.error());
  }
  sink_error_.reset();
  sink_ = std::shared_ptr<SinkVolume>(std::move(*opened));
  return sink_;
}

// ---- Launching ----

base::Result<void> LinuxDesktop::Launch(const std::string& target, const std::string& args,
                                        const std::string& dir) {
  return launcher_.Launch(target, args, dir);
}

base::Result<void> LinuxDesktop::OpenPath(const std::string& path) {
  return launcher_.OpenPath(path);
}

base::Result<void> LinuxDesktop::OpenURL(const std::string& url) { return launcher_.OpenURL(url); }

base::Result<void> LinuxDesktop::RunCommand(const std::string& shell, const std::string& command,
                                            const std::string& dir, actions::CommandWindow) {
  return launcher_.RunCommand(shell, command, dir);
}

base::Result<void> LinuxDesktop::OpenBrowser(const std::string& url) {
  if (url.starts_with("/")) return quiet_launcher_.OpenPath(url);
  return quiet_launcher_.OpenURL(url);
}

// ---- Keys, typing, media and volume ----

template <class Op>
base::Result<void> LinuxDesktop::onX(Op op) {
  auto x = this->x();
  if (!x) return base::Fail(x.error());
  base::Result<void> done = op(**x);
  if (!done) dropX(*x, done.error());
  return done;
}

base::Result<void> LinuxDesktop::SendCombo(const actions::Combo& combo) {
  return onX([&](XInput& x) { return x.SendCombo(combo); });
}

base::Result<void> LinuxDesktop::TypeText(const std::string& text) {
  return onX([&](XInput& x) { return x.TypeText(text); });
}

base::Result<void> LinuxDesktop::TapKey(uint16_t code, int count) {
  const int n = std::max(count, 1);
  for (const actions::MediaKeyInfo& row : actions::MediaKeys()) {
    if (row.code == code) return media(row, n);
  }
  auto keysym = KeysymOfKey(code);
  if (!keysym) return base::Fail(keysym.error());
  return onX([&](XInput& x) { return x.TapKeysym(*keysym, n); });
}

base::Result<void> LinuxDesktop::media(const actions::MediaKeyInfo& key, int count) {
  MediaCommand command{};
  switch (key.key) {
    case actions::MediaKey::kVolumeDown:
    case actions::MediaKey::kVolumeUp: {
      auto s = sink();
      if (!s) return base::Fail(s.error());
      const int step = count == 1 ? kOneVolumePress : std::min(count, 1000) * kVolumePerPress;
      return volumeReport((*s)->Step(key.key == actions::MediaKey::kVolumeDown ? -step : step));
    }
    case actions::MediaKey::kMute: {
      auto s = sink();
      if (!s) return base::Fail(s.error());
      return volumeReport((*s)->ToggleMute());
    }
    case actions::MediaKey::kPlayPause:
      command = MediaCommand::kPlayPause;
      break;
    case actions::MediaKey::kNext:
      command = MediaCommand::kNext;
      break;
    case actions::MediaKey::kPrevious:
      command = MediaCommand::kPrevious;
      break;
    case actions::MediaKey::kStop:
      command = MediaCommand::kStop;
      break;
  }
  for (int i = 0; i < count; ++i) {
    auto sent = players_.Send(command);
    if (sent) {
      log(fmt::format("media {} to {}", key.name, base::LogSafe(*sent)));
      continue;
    }
    if (!base::Is(sent.error(), kNoMediaPlayer)) return base::Fail(sent.error());
    // No player to ask: the media key itself, which the desktop hands to whatever listens (a
    // player without MPRIS, the desktop's own handler). Without X11 there is no key to press, and
    // the missing player is what the user is told.
    auto keysym = KeysymOfKey(key.code);
    if (!keysym || !onX([&](XInput& x) { return x.TapKeysym(*keysym, count - i); })) {
      return base::Fail(sent.error());
    }
    log(fmt::format("media {} as the media key", key.name));
    return {};
  }
  return {};
}

base::Result<void> LinuxDesktop::volumeReport(const base::Result<VolumeState>& state) {
  if (!state) return base::Fail(state.error());
  log(fmt::format("volume {}%{}", state->percent, state->muted ? " (muted)" : ""));
  return {};
}

base::Result<void> LinuxDesktop::SetVolume(int percent) {
  auto s = sink();
  if (!s) return base::Fail(s.error());
  return volumeReport((*s)->Set(std::clamp(percent, 0, 100)));
}

// ---- Power ----

base::Result<void> LinuxDesktop::System(const std::string& action) {
  log("system " + base::LogSafe(action));
  const actions::SystemActionInfo* known = actions::FindSystemAction(action);
  if (known == nullptr) {
    return base::Fail(base::Errorf("unknown system action {}", base::Quote(action)));
  }
  base::Result<std::string> done = base::Fail("unknown system action");
  switch (known->action) {
    case actions::SystemAction::kLock:
      done = power_.Lock();
      break;
    case actions::SystemAction::kSleep:
      done = power_.Suspend();
      break;
    case actions::SystemAction::kRestart:
      done = power_.Reboot();
      break;
    case actions::SystemAction::kShutdown:
      done = power_.PowerOff();
      break;
    case actions::SystemAction::kSignOut:
      done = power_.SignOut();
      break;
    case actions::SystemAction::kMonitorOff:
      if (wayland()) {
        done = power_.ScreenOffWayland();
        break;
      }
      if (auto off = onX([](XInput& x) { return x.ScreenOff(); }); !off) {
        done = base::Fail(off.error());
      } else {
        done = std::string("DPMS");
      }
      break;
  }
  if (!done) return base::Fail(done.error());
  log(fmt::format("system {} through {}", base::LogSafe(action), *done));
  return {};
}

// ---- Host services ----

std::string LinuxDesktop::PCName() { return ComputerName(); }

base::Result<std::string> LinuxDesktop::IconPNG(const std::string& path, int edge) {
  return icons_.IconPNG(path, edge);
}

void LinuxDesktop::ShowMessage(const std::string& title, const std::string& message) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  auto shown = bus_->Call(MethodCall{
      .bus = Bus::kSession,
      .destination = "org.freedesktop.Notifications",
      .path = "/org/freedesktop/Notifications",
      .interface = "org.freedesktop.Notifications",
      .method = "Notify",
      .args = g_variant_new("(susssasa{sv}i)", "EmberSlate", 0U, "dialog-warning", title.c_str(),
                            message.c_str(), &actions, &hints, -1),
      .reply_type = G_VARIANT_TYPE("(u)"),
      .auto_start = AutoStart::kYes,
  });
  if (!shown) {
    log(fmt::format("alert {}: {} (not shown: {})", base::LogSafe(title), base::LogSafe(message),
                    shown.error().message()));
  }
}

bool LinuxDesktop::InputAllowed() {
  auto x = this->x();
  return x && (*x)->HasXTest();
}

base::Result<void> LinuxDesktop::OpenSettingsPane(const std::string& pane) {
  return base::Fail(base::Errorf("unknown settings pane {}", base::Quote(pane)));
}

base::Result<int> LinuxDesktop::RunWait(const std::string& program,
                                        const std::vector<std::string>& args,
                                        milliseconds timeout) {
  return RunInItsFolder(*opt_.runner, program, args, timeout);
}

bool LinuxDesktop::ProcessRunning(const std::vector<std::string>& names) {
  std::vector<std::string> wanted;
  for (std::string name : names) {
    if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
    // The kernel keeps the first 15 bytes of a program's name.
    if (!name.empty()) wanted.push_back(name.substr(0, 15));
  }
  if (wanted.empty()) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto comm = base::ReadFile(fmt::format("/proc/{}/comm", e->d_name));
    if (!comm) continue;
    std::string_view c = base::TrimSpace(*comm);
    if (std::find(wanted.begin(), wanted.end(), c) != wanted.end()) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

base::Result<void> LinuxDesktop::SetAutoStart(platform::AutoStart mode,
                                              const std::string& executable) {
  if (opt_.config_home.empty()) return base::Fail("the home folder is unknown");
  return autostart_.Set(mode == platform::AutoStart::kOn ? AtSignIn::kStart : AtSignIn::kStay,
                        executable);
}

bool LinuxDesktop::AutoStartEnabled() { return !opt_.config_home.empty() && autostart_.Enabled(); }

// ---- What it can do ----

std::vector<Capability> LinuxDesktop::Capabilities() {
  constexpr const char* kDesktopFix = "start EmberSlate from within your desktop session";
  constexpr const char* kXTestFix = "use an X server with the XTEST extension (Xorg has it)";

  // Keys and typing: XTest on X11.
  Capability keys{.name = "keys", .backend = "XTest"};
  std::shared_ptr<XInput> x;
  if (wayland()) {
    keys.backend = "none on Wayland yet";
    // Worded without "key" before a long word, which the log would take for a secret and hide.
    keys.unavailable = "keyboard input on Wayland comes with the next update";
    keys.fix = "sign in with an X11 session to use it now";
  } else if (auto opened = this->x(); !opened) {
    keys.unavailable = opened.error().message();
    keys.fix = base::Is(opened.error(), kNoXTest) ? kXTestFix : kDesktopFix;
  } else {
    x = *opened;
  }
  const bool xtest = keys.unavailable.empty();
  Capability typing = keys;
  typing.name = "typing";

  // Media: the players on the session bus, else the media keys.
  Capability media{.name = "media",
                   .backend = xtest ? "MPRIS, else the media keys (XTest)" : "MPRIS"};
  if (auto reachable = bus_->Reachable(Bus::kSession); !reachable) {
    if (xtest) {
      media.backend = "the media keys (XTest)";
    } else {
      media.unavailable = reachable.error().message();
      media.fix = kDesktopFix;
    }
  }

  Capability volume{.name = "volume", .backend = "PulseAudio"};
  if (auto s = sink(); !s) {
    volume.unavailable = s.error().message();
    volume.fix = "start the sound server (PulseAudio, or PipeWire with pipewire-pulse)";
  }

  // Power is one line of the report: the backend of each part, or why that part is missing. The
  // whole is unavailable only when no part works.
  const PowerReport p = power_.Probe();
  BackendChoice screen_off = p.screen_off;
  if (!wayland()) {
    screen_off = x == nullptr   ? BackendChoice{.unavailable = keys.unavailable}
                 : x->HasDPMS() ? BackendChoice{.backend = "DPMS"}
                                : BackendChoice{.unavailable = kNoDPMS.message()};
  }
  const auto part = [](const char* what, const BackendChoice& c) {
    return fmt::format("{}: {}", what,
                       c.backend.empty() ? "unavailable \u2014 " + c.unavailable : c.backend);
  };
  Capability power{
      .name = "power",
      .backend = fmt::format("{}; {}; {}; {}", part("sleep, restart, shut down", p.power),
                             part("lock", p.lock), part("sign out", p.sign_out),
                             part("screen off", screen_off))};
  if (p.power.backend.empty() && p.lock.backend.empty() && p.sign_out.backend.empty() &&
      screen_off.backend.empty()) {
    power.unavailable = p.power.unavailable;
    power.fix = "run EmberSlate in a desktop session that logind manages";
  }

  return {
      {.name = "launch", .backend = "GIO (desktop entries and default applications)"},
      media,
      volume,
      power,
      keys,
      typing,
      {.name = "login item",
       .backend = "XDG autostart",
       .unavailable = opt_.config_home.empty() ? "the home folder is unknown" : ""},
      {.name = "icons", .backend = "the icon theme"},
  };
}

SessionChoice LinuxDesktop::Session() {
  SessionChoice s = opt_.session;
  s.bus_names.clear();
  if (auto names = bus_->ListNames(Bus::kSession); names) {
    for (std::string& n : *names) {
      if (desktopService(n)) s.bus_names.push_back(std::move(n));
    }
  }
  if (!wayland()) {
    if (auto x = this->x(); x) {
      s.xtest = (*x)->HasXTest();
    } else if (base::Is(x.error(), kNoXTest)) {
      s.xtest = false;
    }
  }
  return s;
}

}  // namespace emberslate::platform::linux_desktop
