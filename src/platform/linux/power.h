// The computer's power and the user's session on a Linux desktop: sleep, restart and shutdown
// through logind (org.freedesktop.login1 on the system bus); locking the screen through logind's
// session, falling back to the desktop's screensaver; signing out through the desktop's session
// manager (GNOME, KDE Plasma, Xfce), falling back to logind; and turning the screen off on
// Wayland desktops through their compositors (GNOME's Mutter, KDE's PowerDevil).
//
// Each operation gives, on success, the name of the backend that did it ("logind", "GNOME session
// manager", ...), and Probe says which backend each operation would use, or why none can, so the
// capability report can tell the user.
//
// Every public method may be called from any thread (the D-Bus work runs on the bus thread; Lock
// waits on the caller's thread). Destroy a Power before its BusThread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "platform/linux/bus_thread.h"

namespace emberslate::platform::linux_desktop {

struct PowerOptions {
  // The desktop, as XDG_CURRENT_DESKTOP gives it ("GNOME", "ubuntu:GNOME", "KDE", "XFCE");
  // decides which session manager and compositor are asked first.
  std::string desktop;
  // This session's logind id, as XDG_SESSION_ID gives it; empty: not known.
  std::string session_id;
  // Paces the wait for a lock to take.
  const base::Clock* clock = &base::RealClock();
  // How long logind's lock may take to show in the session's LockedHint before the screensaver is
  // asked instead.
  std::chrono::milliseconds lock_wait{2000};
};

// Which backend an operation would use, or why it has none.
struct BackendChoice {
  std::string backend;      // e.g. "logind"; empty when unavailable
  std::string unavailable;  // why not, when backend is empty
};

struct PowerReport {
  BackendChoice power;  // sleep, restart, shutdown
  BackendChoice lock;
  BackendChoice sign_out;
  BackendChoice screen_off;  // on Wayland (X11 desktops turn the screen off through DPMS)
};

class Power {
 public:
  Power(BusThread& bus, PowerOptions options);
  Power(const Power&) = delete;
  Power& operator=(const Power&) = delete;

  // Put the computer to sleep, restart it, shut it down: gives "logind" once logind has accepted
  // the request. Fails with "this computer does not allow sleep" (restart, shutdown) when logind
  // says the user may not, with a plain sentence when the system bus or logind is not reachable,
  // and with logind's refusal otherwise.
  base::Result<std::string> Suspend();
  base::Result<std::string> Reboot();
  base::Result<std::string> PowerOff();

  // Locks the screen and gives the backend that did it: "logind" when the session's LockedHint
  // turned true within the lock wait, else "GNOME screensaver" or "freedesktop screensaver".
  // Fails when none of them locked.
  base::Result<std::string> Lock();

  // Ends the session without asking for confirmation, through the desktop's session manager
  // (the one of `desktop` first, then any that runs), else through logind's TerminateSession;
  // gives the backend that accepted. Fails when none did.
  base::Result<std::string> SignOut();

  // Turns the screen off on a Wayland desktop (GNOME's Mutter, KDE's PowerDevil) and gives the
  // backend; fails with "this desktop has no way to turn the screen off" when neither runs.
  base::Result<std::string> ScreenOffWayland();

  // Which backend each operation would use now, asking the buses what runs.
  PowerReport Probe();

 private:
  enum class Action { kSuspend, kReboot, kPowerOff };
  base::Result<std::string> Logind(Action action);
  base::Result<std::string> FindSession();
  base::Result<bool> LockedHint(const std::string& session);
  base::Result<void> LogindLock(const std::string& session);
  // The desktops to try, the given desktop's first: "gnome", "kde", "xfce".
  std::vector<std::string> DesktopOrder() const;

  BusThread& bus_;
  const PowerOptions options_;
};

}  // namespace emberslate::platform::linux_desktop
