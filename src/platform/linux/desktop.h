// The Linux desktop as the program's computer: the backends of this folder composed behind the
// interfaces the engine, the service and the application already use (Computer, computer.h).
//
// What does each job:
// - launching, opening and links: GIO (Launcher); commands through the user's shell;
// - media keys: the MPRIS player that plays (else that played last), else the XF86 media keys on
//   X11, else "no media player is running";
// - volume: the default sink of the sound server (SinkVolume);
// - power: logind, the session managers and the screensaver (Power); the screen off through DPMS
//   on X11 and the compositor on Wayland;
// - keys and typing: XTest on X11; on Wayland the clear refusal kWaylandInput;
// - the login item: the XDG autostart entry; icons: the icon theme; the name: the pretty hostname.
//
// The X connection and the sound server are opened at their first use, and opened again after
// they were lost or could not be reached (at most once every `retry_after`, so that a missing
// server costs one time-out, not one per tap). Every method may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "actions/vocabulary.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "logx/logger.h"
#include "platform/computer.h"
#include "platform/linux/autostart.h"
#include "platform/linux/bus_thread.h"
#include "platform/linux/icons.h"
#include "platform/linux/launcher.h"
#include "platform/linux/mpris.h"
#include "platform/linux/power.h"
#include "platform/process.h"
#include "platform/session.h"

namespace emberslate::platform::linux_desktop {

class XInput;
class SinkVolume;

// "Typing and key combinations on Wayland come with the next update — sign in with an X11 session
// to use them now": keys and typing asked of a Wayland session.
extern const base::Error kWaylandInput;

struct DesktopOptions {
  // What the session probe found; its type decides between XTest and the Wayland refusal, its
  // desktop which session manager is asked first.
  SessionChoice session;
  // Where actions and the backends' events are logged; unset: nothing is logged.
  logx::LogFunc logf;
  // Starts executables, shells and helper programs. Required.
  std::shared_ptr<Runner> runner;
  // The user's home folder ("~"), and configuration folder (the autostart entry's parent,
  // $XDG_CONFIG_HOME else ~/.config).
  std::string home;
  std::string config_home;
  // The buses (empty addresses: the environment's).
  BusThreadOptions bus;
  // This session's logind id (XDG_SESSION_ID); empty: looked up by the process.
  std::string session_id;
  // The X display (empty: $DISPLAY) and the sound server (empty: libpulse's default), with the
  // cookie file that server wants (empty: libpulse's own).
  std::string display;
  std::string sound_server;
  std::string sound_cookie;
  // The icon theme (empty: the user's GTK setting, else hicolor).
  std::string icon_theme;
  // How long a sound server or X display that could not be reached is not asked again.
  std::chrono::milliseconds retry_after = std::chrono::seconds(5);
  // The pauses of typing and of the lock's wait; null: the machine's.
  const base::Clock* clock = nullptr;
};

class LinuxDesktop final : public Computer {
 public:
  // Starts the bus thread. Fails only when no thread can be started.
  static base::Result<std::unique_ptr<LinuxDesktop>> New(DesktopOptions options);
  // The options of this process: its environment's folders, buses, display and sound server.
  static DesktopOptions OptionsFromEnvironment(const SessionChoice& session, logx::LogFunc logf);
  ~LinuxDesktop() override;

  LinuxDesktop(const LinuxDesktop&) = delete;
  LinuxDesktop& operator=(const LinuxDesktop&) = delete;

  // --- actions::Platform ---
  base::Result<void> Launch(const std::string& target, const std::string& args,
                            const std::string& dir) override;
  base::Result<void> OpenPath(const std::string& path) override;
  base::Result<void> OpenURL(const std::string& url) override;
  base::Result<void> RunCommand(const std::string& shell, const std::string& command,
                                const std::string& dir, actions::CommandWindow window) override;
  base::Result<void> SendCombo(const actions::Combo& combo) override;
  base::Result<void> System(const std::string& action) override;
  // The media keys go to a player, the volume keys to the sound server (one press: 6 %, as the
  // Mac's volume key; several: 2 % each), any other key through XTest.
  base::Result<void> TapKey(uint16_t code, int count) override;
  base::Result<void> TypeText(const std::string& text) override;
  // Always: a missing sound server is told by SetVolume's error, not papered over with volume
  // keys whose step no one knows here.
  bool CanSetVolume() override { return true; }
  base::Result<void> SetVolume(int percent) override;

  // --- Computer ---
  std::string PCName() override;
  base::Result<void> OpenBrowser(const std::string& url) override;
  base::Result<std::string> IconPNG(const std::string& path, int edge) override;
  // A desktop notification (org.freedesktop.Notifications); logged when no one shows it.
  void ShowMessage(const std::string& title, const std::string& message) override;
  // Whether keys and typing can be posted now (XTest on an X11 session).
  bool InputAllowed() override;
  // Nothing to ask for: X11 needs no permission, and Wayland has no way yet.
  void RequestInputPermission() override {}
  // No settings pane is known on Linux: fails with "unknown settings pane %q".
  base::Result<void> OpenSettingsPane(const std::string& pane) override;
  base::Result<int> RunWait(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) override;
  bool ProcessRunning(const std::vector<std::string>& names) override;
  base::Result<void> SetAutoStart(platform::AutoStart mode, const std::string& executable) override;
  bool AutoStartEnabled() override;
  std::vector<Capability> Capabilities() override;

  // The session with what the backends found filled in: the D-Bus names of the session bus that
  // the backends talk to, and whether the X server has XTEST (unknown without an X11 display).
  SessionChoice Session();

 private:
  LinuxDesktop(DesktopOptions options, std::unique_ptr<BusThread> bus);

  bool wayland() const;
  void log(std::string_view message) const;
  // The X connection, opened if needed; or why there is none (kWaylandInput on Wayland).
  base::Result<std::shared_ptr<XInput>> x() EXCLUDES(mu_);
  // Drops the connection `lost` when a call on it found it lost, so the next use opens anew.
  void dropX(const std::shared_ptr<XInput>& lost, const base::Error& error) EXCLUDES(mu_);
  base::Result<std::shared_ptr<SinkVolume>> sink() EXCLUDES(mu_);
  // Runs `op` on the X connection; a connection it finds lost is dropped for the next use.
  template <class Op>
  base::Result<void> onX(Op op);
  base::Result<void> media(const actions::MediaKeyInfo& key, int count);
  base::Result<void> volumeReport(const base::Result<struct VolumeState>& state);

  const DesktopOptions opt_;
  const base::Clock* const clock_;
  const std::unique_ptr<BusThread> bus_;
  MediaPlayers players_;
  Power power_;
  Launcher launcher_;
  // Opens the program's own pages: logs nothing, since their address carries the admin key.
  Launcher quiet_launcher_;
  const Icons icons_;
  Autostart autostart_;

  base::Mutex mu_;  // guards the lazily opened connections below
  std::shared_ptr<XInput> x_ GUARDED_BY(mu_);
  std::optional<base::Error> x_error_ GUARDED_BY(mu_);
  base::Clock::SteadyTime x_failed_at_ GUARDED_BY(mu_){};
  std::shared_ptr<SinkVolume> sink_ GUARDED_BY(mu_);
  std::optional<base::Error> sink_error_ GUARDED_BY(mu_);
  base::Clock::SteadyTime sink_failed_at_ GUARDED_BY(mu_){};
  // Serialize the opening of the X connection and of the sound server, so that concurrent taps
  // wait for one attempt, without holding mu_ meanwhile.
  base::Mutex x_open_mu_ ACQUIRED_BEFORE(mu_);
  base::Mutex sink_open_mu_ ACQUIRED_BEFORE(mu_);
};

// The Linux desktop of this process for `session`, or null when its bus thread cannot start.
std::unique_ptr<LinuxDesktop> NewLinuxDesktop(const SessionChoice& session, logx::LogFunc logf);

}  // namespace emberslate::platform::linux_desktop
