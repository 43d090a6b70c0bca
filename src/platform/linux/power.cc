/*
 * Carries out power and session actions (sleep, restart, shutdown, screen lock, sign-out, screen
 * off) by calling logind on the system bus and desktop services on the session bus, and reports
 * which backend each action would use. Each action tries its backends in a fixed order and returns
 * the name of the one that worked, or an error joining the reasons gathered on the way.
 * DesktopOrder turns the configured desktop string into the order in which the gnome, kde and xfce
 * services are tried. FindSession locates this process's logind session, which Lock, SignOut and
 * Probe build on.
 */
#include "platform/linux/power.h"

#include <fmt/format.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace emberslate::platform::linux_desktop {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";

// Logind wraps a failed reachability check of the system bus in this message, so the user sees
// what cannot be done along with the cause.
constexpr const char* kNoSystemBus =
    "the system bus is not reachable, so EmberSlate can’t ask for sleep, restart or shutdown";

// While waiting for a lock, LockedHint is read again this often even without a signal, for a
// logind that does not announce the change.
constexpr std::chrono::milliseconds kLookAgain{250};

// A binary search, so `names` must be sorted ascending, or a name that is present can be missed.
bool HasName(const std::vector<std::string>& names, const char* name) {
  return std::binary_search(names.begin(), names.end(), std::string(name));
}

// Joins with "; ": {"a", "b"} gives "a; b", and an empty list gives "".
std::string JoinReasons(const std::vector<std::string>& reasons) {
  std::string out;
  for (const std::string& reason : reasons) {
    if (!out.empty()) out += "; ";
    out += reason;
  }
  return out;
}

// Set by the session's PropertiesChanged signal on the bus thread, read by the thread that waits
// for the lock; shared, because the subscription may outlive the wait by a moment.
struct LockWatch {
  base::Mutex mu;
  base::CondVar cv{&mu};
  bool changed GUARDED_BY(mu) = false;
};

// `data` is the heap shared_ptr handed to the subscription and freed by DeleteWatch when it is
// removed, so the LockWatch lives while either the subscription or the waiter holds it. Any
// property change on the session just sets the flag; the waiter reads LockedHint itself.
void OnSessionChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant*, gpointer data) {
  auto& watch = *static_cast<std::shared_ptr<LockWatch>*>(data);
  base::MutexLock lock(&watch->mu);
  watch->changed = true;
  watch->cv.SignalAll();
}

void DeleteWatch(gpointer data) { delete static_cast<std::shared_ptr<LockWatch>*>(data); }

}  // namespace

Power::Power(BusThread& bus, PowerOptions options) : bus_(bus), options_(std::move(options)) {}

// Desktops named in options_.desktop come first, in the order they appear, followed by the rest of
// gnome, kde and xfce. Each ':'-separated entry is lowered and matched by substring:
// "ubuntu:GNOME" gives gnome, kde, xfce, and "KDE:XFCE" gives kde, xfce, gnome. An empty setting
// yields the default order.
std::vector<std::string> Power::DesktopOrder() const {
  std::vector<std::string> order;
  std::string lowered = options_.desktop;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  size_t start = 0;
  // The <= visits the last entry, even an empty one after a trailing ':', and the loop ends once
  // start passes the size by one.
  while (start <= lowered.size()) {
    size_t end = lowered.find(':', start);
    if (end == std::string::npos) end = lowered.size();
    const std::string entry = lowered.substr(start, end - start);
    for (const char* desktop : {"gnome", "kde", "xfce"}) {
      if (entry.find(desktop) != std::string::npos &&
          std::find(order.begin(), order.end(), desktop) == order.end()) {
        order.emplace_back(desktop);
      }
    }
    start = end + 1;
  }
  for (const char* desktop : {"gnome", "kde", "xfce"}) {
    if (std::find(order.begin(), order.end(), desktop) == order.end()) order.emplace_back(desktop);
  }
  return order;
}

// Asks logind whether the action is allowed, then asks for it; each step's failure carries its
// row's wording, and success returns the backend name.
base::Result<std::string> Power::Logind(Action action) {
  struct Words {
    const char* can;
    const char* method;
    const char* not_allowed;
    const char* failed;
  };
  // The row is picked by the integer value of `action`, so the rows must follow the order of the
  // enum's values.
  static constexpr Words kWords[] = {
      {"CanSuspend", "Suspend", "this computer does not allow sleep",
       "the computer did not go to sleep"},
      {"CanReboot", "Reboot", "this computer does not allow restart",
       "the computer did not restart"},
      {"CanPowerOff", "PowerOff", "this computer does not allow shutdown",
       "the computer did not shut down"},
  };
  const Words& words = kWords[static_cast<int>(action)];
  // Checked first so that an unreachable system bus gives kNoSystemBus rather than a bare call
  // failure.
  if (auto reachable = bus_.Reachable(Bus::kSystem); !reachable) {
    return base::Fail(base::Error::Wrapping(kNoSystemBus, reachable.error()));
  }
  auto can = bus_.Call({.bus = Bus::kSystem,
                        .destination = kLogindName,
                        .path = kLogindPath,
                        .interface = kLogindManager,
                        .method = words.can,
                        .reply_type = G_VARIANT_TYPE("(s)"),
                        .auto_start = AutoStart::kYes});
  if (!can) {
    return base::Fail(
        base::Wrapf(can.error(), "the login manager did not answer: {}", can.error().message()));
  }
  const gchar* answer = nullptr;
  g_variant_get(can->get(), "(&s)", &answer);
  // "challenge" means the user may, after authenticating, which logind asks for itself.
  if (std::string_view(answer) != "yes" && std::string_view(answer) != "challenge") {
    // Any other answer, such as "no", is a refusal, and no request is sent.
    return base::Fail(words.not_allowed);
  }
  auto done = bus_.Call({.bus = Bus::kSystem,
                         .destination = kLogindName,
                         .path = kLogindPath,
                         .interface = kLogindManager,
                         .method = words.method,
                         .args = g_variant_new("(b)", FALSE),  // not interactive
                         .auto_start = AutoStart::kYes});
  if (!done) {
    return base::Fail(base::Wrapf(done.error(), "{}: {}", words.failed, done.error().message()));
  }
  return std::string("logind");
}

base::Result<std::string> Power::Suspend() { return Logind(Action::kSuspend); }
base::Result<std::string> Power::Reboot() { return Logind(Action::kReboot); }
base::Result<std::string> Power::PowerOff() { return Logind(Action::kPowerOff); }

// Three tries, each giving a session object path: the session of this process, then the one
// options_.session_id names, then the user's graphical session. The errors of the first two tries
// are dropped, and only the last message is returned.
base::Result<std::string> Power::FindSession() {
  if (auto reachable = bus_.Reachable(Bus::kSystem); !reachable)
    return base::Fail(reachable.error());
  auto by_pid = bus_.Call({.bus = Bus::kSystem,
                           .destination = kLogindName,
                           .path = kLogindPath,
                           .interface = kLogindManager,
                           .method = "GetSessionByPID",
                           .args = g_variant_new("(u)", static_cast<guint32>(getpid())),
                           .reply_type = G_VARIANT_TYPE("(o)"),
                           .auto_start = AutoStart::kYes});
  if (by_pid) {
    const gchar* path = nullptr;
    g_variant_get(by_pid->get(), "(&o)", &path);
    return std::string(path);
  }
  // Not started inside a session (a user service, a terminal of another session): the session
  // the environment names, else the user's graphical one.
  if (!options_.session_id.empty()) {
    auto by_id = bus_.Call({.bus = Bus::kSystem,
                            .destination = kLogindName,
                            .path = kLogindPath,
                            .interface = kLogindManager,
                            .method = "GetSession",
                            .args = g_variant_new("(s)", options_.session_id.c_str()),
                            .reply_type = G_VARIANT_TYPE("(o)")});
    if (by_id) {
      const gchar* path = nullptr;
      g_variant_get(by_id->get(), "(&o)", &path);
      // Asking the object proves the session exists.
      if (bus_.GetProperty(Bus::kSystem, kLogindName, path, kLogindSession, "Id"))
        return std::string(path);
    }
  }
  auto user = bus_.Call({.bus = Bus::kSystem,
                         .destination = kLogindName,
                         .path = kLogindPath,
                         .interface = kLogindManager,
                         .method = "GetUser",
                         .args = g_variant_new("(u)", static_cast<guint32>(getuid())),
                         .reply_type = G_VARIANT_TYPE("(o)")});
  if (user) {
    const gchar* user_path = nullptr;
    g_variant_get(user->get(), "(&o)", &user_path);
    auto display = bus_.GetProperty(Bus::kSystem, kLogindName, user_path,
                                    "org.freedesktop.login1.User", "Display");
    if (display && g_variant_is_of_type(display->get(), G_VARIANT_TYPE("(so)"))) {
      const gchar* path = nullptr;
      g_variant_get(display->get(), "(&s&o)", nullptr, &path);
      // A path of "/" is taken as no graphical session.
      if (std::string_view(path) != "/") return std::string(path);
    }
  }
  return base::Fail("logind knows no session of this user");
}

// A value that is not a boolean counts as unlocked, not as an error.
base::Result<bool> Power::LockedHint(const std::string& session) {
  auto hint = bus_.GetProperty(Bus::kSystem, kLogindName, session, kLogindSession, "LockedHint");
  if (!hint) return base::Fail(hint.error());
  return g_variant_is_of_type(hint->get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(hint->get());
}

// If the system bus cannot be opened inside the Invoke, no subscription is made, and the wait
// below relies on rereading LockedHint every kLookAgain.
base::Result<void> Power::LogindLock(const std::string& session) {
  auto watch = std::make_shared<LockWatch>();
  // Subscribed before asking, so that a quick locker's change is not missed.
  // The connection is held with the subscription, which belongs to it even if the bus is opened
  // afresh meanwhile.
  GDBusConnection* subscribed_on = nullptr;
  guint subscription = 0;
  bus_.Invoke([&] {
    auto connection = bus_.Connection(Bus::kSystem);
    if (!connection) return;
    subscribed_on = G_DBUS_CONNECTION(g_object_ref(*connection));
    subscription = g_dbus_connection_signal_subscribe(
        subscribed_on, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        session.c_str(), kLogindSession, G_DBUS_SIGNAL_FLAGS_NONE, OnSessionChanged,
        new std::shared_ptr<LockWatch>(watch), DeleteWatch);
  });
  auto result = [&]() -> base::Result<void> {
    auto asked = bus_.Call({.bus = Bus::kSystem,
                            .destination = kLogindName,
                            .path = session,
                            .interface = kLogindSession,
                            .method = "Lock"});
    if (!asked) return base::Fail(asked.error());
    // logind only passes the request on to the session's screen locker, which sets LockedHint
    // once the screen is locked; a session without a locker stays unlocked.
    const base::Clock& clock = *options_.clock;
    // With no signals, each pass waits until the earlier of the deadline and next_look, finds no
    // change, rereads LockedHint and moves next_look 250 ms on. A signal instead ends the wait
    // early and forces an immediate reread. The loop stops once the hint is true, a read fails or
    // the deadline passes.
    const auto deadline = clock.Steady() + options_.lock_wait;
    auto next_look = clock.Steady() + kLookAgain;
    auto locked = LockedHint(session);
    while (locked && !*locked && clock.Steady() < deadline) {
      bool changed = false;
      {
        base::MutexLock lock(&watch->mu);
        // Checking the flag under the lock before waiting keeps a signal that came between reads
        // from being lost.
        if (!watch->changed) clock.WaitUntil(watch->cv, std::min(deadline, next_look));
        changed = watch->changed;
        // Cleared so that one signal causes one reread.
        watch->changed = false;
      }
      // A wakeup before next_look with no change rereads nothing.
      if (!changed && clock.Steady() < next_look) continue;
      next_look = clock.Steady() + kLookAgain;
      locked = LockedHint(session);
    }
    if (!locked) return base::Fail(locked.error());
    if (!*locked) return base::Fail("no screen locker took logind’s lock request");
    return {};
  }();
  // Runs on the bus thread, like the subscribe, and drops the connection reference taken there;
  // DeleteWatch then frees the handler's copy of the shared_ptr.
  if (subscribed_on != nullptr) {
    bus_.Invoke([&] {
      g_dbus_connection_signal_unsubscribe(subscribed_on, subscription);
      g_object_unref(subscribed_on);
    });
  }
  return result;
}

// logind is tried first when a session is found; otherwise, or when no locker takes the request,
// each listed screensaver is tried in table order. Each failure is kept, so the final error reads,
// for example, "nothing on this desktop could lock the screen: logind knows no session of this
// user; no screensaver is running".
base::Result<std::string> Power::Lock() {
  std::vector<std::string> reasons;
  if (auto session = FindSession()) {
    auto locked = LogindLock(*session);
    if (locked) return std::string("logind");
    reasons.push_back(locked.error().message());
  } else {
    reasons.push_back(session.error().message());
  }
  struct Saver {
    const char* name;
    const char* path;
    const char* interface;
    const char* backend;
  };
  static constexpr Saver kSavers[] = {
      {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
       "GNOME screensaver"},
      {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
       "freedesktop screensaver"},
      // Older KDE and Xfce screensavers export the interface at the root of their own path.
      {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver",
       "freedesktop screensaver"},
  };
  auto names = bus_.ListNames(Bus::kSession);
  if (!names) {
    reasons.push_back(names.error().message());
  } else {
    bool any = false;
    for (const Saver& saver : kSavers) {
      // A saver whose name is not on the bus adds no reason. Two rows share the freedesktop name,
      // so a failure at one path still tries the other.
      if (!HasName(*names, saver.name)) continue;
      any = true;
      auto locked = bus_.Call({.bus = Bus::kSession,
                               .destination = saver.name,
                               .path = saver.path,
                               .interface = saver.interface,
                               .method = "Lock"});
      if (locked) return std::string(saver.backend);
      reasons.push_back(locked.error().message());
    }
    if (!any) reasons.push_back("no screensaver is running");
  }
  return base::Fail(
      base::Errorf("nothing on this desktop could lock the screen: {}", JoinReasons(reasons)));
}

// Desktop session managers are tried first, desktop by desktop in DesktopOrder and in table order
// within one desktop, then logind's TerminateSession. If the session bus cannot be listed, `names`
// stays empty, no manager matches, and only logind is left.
base::Result<std::string> Power::SignOut() {
  std::vector<std::string> reasons;
  std::vector<std::string> names;
  if (auto listed = bus_.ListNames(Bus::kSession)) {
    names = std::move(*listed);
  } else {
    reasons.push_back(listed.error().message());
  }
  struct Manager {
    const char* desktop;
    const char* name;
    const char* path;
    const char* interface;
    const char* method;
    const char* backend;
  };
  // Each asks for no confirmation dialog: the user already chose on the phone.
  static constexpr Manager kManagers[] = {
      {"gnome", "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
       "Logout", "GNOME session manager"},
      // Plasma 5.25 and later; before that, ksmserver below.
      {"kde", "org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logout", "KDE Plasma"},
      {"kde", "org.kde.ksmserver", "/KSMServer", "org.kde.KSMServerInterface", "logout",
       "KDE session manager"},
      {"xfce", "org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager",
       "Logout", "Xfce session manager"},
  };
  bool any = false;
  for (const std::string& desktop : DesktopOrder()) {
    for (const Manager& manager : kManagers) {
      if (desktop != manager.desktop || !HasName(names, manager.name)) continue;
      any = true;
      // org.kde.Shutdown takes no arguments, so args stays null for it.
      GVariant* args = nullptr;
      const std::string_view name = manager.name;
      if (name == "org.gnome.SessionManager") {
        args = g_variant_new("(u)", 1u);  // 1: no confirmation
      } else if (name == "org.kde.ksmserver") {
        args = g_variant_new("(iii)", 0, 0, 0);  // no confirmation, log out, now
      } else if (name == "org.xfce.SessionManager") {
        args = g_variant_new("(bb)", FALSE, TRUE);  // no dialog, save the session
      }
      auto done = bus_.Call({.bus = Bus::kSession,
                             .destination = manager.name,
                             .path = manager.path,
                             .interface = manager.interface,
                             .method = manager.method,
                             .args = args});
      if (done) return std::string(manager.backend);
      reasons.push_back(done.error().message());
      // The newer KDE interface failed: ksmserver may still take it.
    }
  }
  if (!any) reasons.push_back("no session manager is running");
  auto session = FindSession();
  if (session) {
    // TerminateSession takes the session's Id, not its object path, so the Id is read first. An Id
    // of another type is skipped without adding a reason.
    auto id = bus_.GetProperty(Bus::kSystem, kLogindName, *session, kLogindSession, "Id");
    if (id && g_variant_is_of_type(id->get(), G_VARIANT_TYPE_STRING)) {
      auto done = bus_.Call({.bus = Bus::kSystem,
                             .destination = kLogindName,
                             .path = kLogindPath,
                             .interface = kLogindManager,
                             .method = "TerminateSession",
                             .args = g_variant_new("(s)", g_variant_get_string(id->get(), nullptr)),
                             .auto_start = AutoStart::kYes});
      if (done) return std::string("logind");
      reasons.push_back(done.error().message());
    } else if (!id) {
      reasons.push_back(id.error().message());
    }
  } else {
    reasons.push_back(session.error().message());
  }
  return base::Fail(
      base::Errorf("nothing on this desktop could sign out: {}", JoinReasons(reasons)));
}

// The first desktop in DesktopOrder whose service is on the bus decides: its failure is returned
// as is, and later desktops are not tried.
base::Result<std::string> Power::ScreenOffWayland() {
  auto names = bus_.ListNames(Bus::kSession);
  if (!names) {
    return base::Fail(base::Wrapf(names.error(),
                                  "this desktop has no way to turn the screen off: {}",
                                  names.error().message()));
  }
  for (const std::string& desktop : DesktopOrder()) {
    if (desktop == "gnome" && HasName(*names, "org.gnome.Mutter.DisplayConfig")) {
      auto done = bus_.Call({.bus = Bus::kSession,
                             .destination = "org.gnome.Mutter.DisplayConfig",
                             .path = "/org/gnome/Mutter/DisplayConfig",
                             .interface = "org.freedesktop.DBus.Properties",
                             .method = "Set",
                             // 3: off (0 on, 1 standby, 2 suspend)
                             .args = g_variant_new("(ssv)", "org.gnome.Mutter.DisplayConfig",
                                                   "PowerSaveMode", g_variant_new_int32(3))});
      if (!done) return base::Fail(done.error());
      return std::string("GNOME Mutter");
    }
    if (desktop == "kde" && HasName(*names, "org.kde.kglobalaccel")) {
      auto done = bus_.Call({.bus = Bus::kSession,
                             .destination = "org.kde.kglobalaccel",
                             .path = "/component/org_kde_powerdevil",
                             .interface = "org.kde.kglobalaccel.Component",
                             .method = "invokeShortcut",
                             .args = g_variant_new("(s)", "Turn Off Screen")});
      if (!done) return base::Fail(done.error());
      return std::string("KDE PowerDevil");
    }
  }
  return base::Fail("this desktop has no way to turn the screen off");
}

// Only looks at which names are on the buses and at FindSession. No action is asked for, so a
// backend listed here may still refuse later.
PowerReport Power::Probe() {
  PowerReport report;
  std::vector<std::string> system_names;
  if (auto listed = bus_.ListNames(Bus::kSystem)) {
    system_names = std::move(*listed);
    if (HasName(system_names, kLogindName)) {
      report.power.backend = "logind";
    } else {
      report.power.unavailable = "logind is not running";
    }
  } else {
    report.power.unavailable = listed.error().message();
  }
  std::vector<std::string> names;
  std::string no_session_bus;
  if (auto listed = bus_.ListNames(Bus::kSession)) {
    names = std::move(*listed);
  } else {
    no_session_bus = listed.error().message();
  }
  // FindSession is skipped when logind is absent, and the failure then carries power.unavailable
  // instead.
  auto session = report.power.backend.empty()
                     ? base::Result<std::string>(base::Fail(report.power.unavailable))
                     : FindSession();

  // A found session is enough to report logind for locking; whether a locker answers is not
  // checked. With nothing found, the message joins both causes, such as "logind is not running,
  // and no screensaver is running".
  if (session) {
    report.lock.backend = "logind";
  } else if (HasName(names, "org.gnome.ScreenSaver")) {
    report.lock.backend = "GNOME screensaver";
  } else if (HasName(names, "org.freedesktop.ScreenSaver")) {
    report.lock.backend = "freedesktop screensaver";
  } else {
    report.lock.unavailable =
        fmt::format("{}, and {}", session.error().message(),
                    no_session_bus.empty() ? "no screensaver is running" : no_session_bus);
  }

  // Same order as SignOut, stopping at the first match; logind is the fallback when a session
  // exists.
  for (const std::string& desktop : DesktopOrder()) {
    if (!report.sign_out.backend.empty()) break;
    if (desktop == "gnome" && HasName(names, "org.gnome.SessionManager")) {
      report.sign_out.backend = "GNOME session manager";
    } else if (desktop == "kde" && HasName(names, "org.kde.Shutdown")) {
      report.sign_out.backend = "KDE Plasma";
    } else if (desktop == "kde" && HasName(names, "org.kde.ksmserver")) {
      report.sign_out.backend = "KDE session manager";
    } else if (desktop == "xfce" && HasName(names, "org.xfce.SessionManager")) {
      report.sign_out.backend = "Xfce session manager";
    }
  }
  if (report.sign_out.backend.empty()) {
    if (session) {
      report.sign_out.backend = "logind";
    } else {
      report.sign_out.unavailable =
          fmt::format("no session manager is running, and {}", session.error().message());
    }
  }

  // Picks the service the same way ScreenOffWayland does, stopping at the first match.
  for (const std::string& desktop : DesktopOrder()) {
    if (!report.screen_off.backend.empty()) break;
    if (desktop == "gnome" && HasName(names, "org.gnome.Mutter.DisplayConfig")) {
      report.screen_off.backend = "GNOME Mutter";
    } else if (desktop == "kde" && HasName(names, "org.kde.kglobalaccel")) {
      report.screen_off.backend = "KDE PowerDevil";
    }
  }
  if (report.screen_off.backend.empty()) {
    report.screen_off.unavailable = "this desktop has no way to turn the screen off";
  }
  return report;
}

}  // namespace emberslate::platform::linux_desktop
