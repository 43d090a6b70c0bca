// Private D-Bus buses for the tests of the D-Bus backends, and stand-in services on them. Start
// launches two dbus-daemons on sockets in a temporary folder: one plays the session bus, the other
// the system bus. StartMock launches python3-dbusmock (Debian's /usr/bin/python3) owning a name on
// one of them, either as a bare object the test then gives methods and properties, or from one of
// dbusmock's templates (logind); every mocked method call is logged, and Calls reads the log back.
// Waits for readiness ask the bus (the name appearing) with a generous bound; everything started
// is killed when the environment goes away.
//
// For the test's own thread: not safe to share between threads.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/linux/bus_thread.h"
#include "testing/temp_dir.h"

namespace emberslate::platform::linux_desktop {

struct MockMethod {
  std::string name;
  std::string in_signature;
  std::string out_signature;
  std::string code;  // Python run on each call (dbusmock's AddMethod); "": just log it
};

struct MockSpec {
  Bus bus = Bus::kSession;
  std::string name;           // the bus name it owns
  std::string path;           // its main object
  std::string interface;      // the main object's interface (ignored with a template)
  std::string template_name;  // a dbusmock template ("logind"); empty: a bare object
  std::string parameters;     // the template's parameters, JSON
};

class DbusTestEnv;

// One stand-in service (a python3-dbusmock process). Paths left empty mean the main object.
class DbusMock {
 public:
  ~DbusMock();
  DbusMock(const DbusMock&) = delete;
  DbusMock& operator=(const DbusMock&) = delete;

  const std::string& name() const { return spec_.name; }

  base::Result<void> AddMethods(const std::string& path, const std::string& interface,
                                const std::vector<MockMethod>& methods);
  // Adds a property (takes `value`, a floating GVariant).
  base::Result<void> AddProperty(const std::string& path, const std::string& interface,
                                 const std::string& property, GVariant* value);
  // Changes a property and emits PropertiesChanged (takes `value`).
  base::Result<void> UpdateProperty(const std::string& path, const std::string& interface,
                                    const std::string& property, GVariant* value);
  base::Result<VariantPtr> GetProperty(const std::string& path, const std::string& interface,
                                       const std::string& property);
  // The mocked methods called on the object so far, in order, as "Logout(uint32 1)" (arguments
  // printed by GVariant with their types where those are not the default ones).
  base::Result<std::vector<std::string>> Calls(const std::string& path = "");
  // Calls a method of the stand-in (a Mock one, or one of its own).
  base::Result<VariantPtr> Call(const std::string& path, const std::string& interface,
                                const std::string& method, GVariant* args);

 private:
  friend class DbusTestEnv;
  DbusMock(DbusTestEnv& env, MockSpec spec, GSubprocess* process)
      : env_(env), spec_(std::move(spec)), process_(process) {}
  const std::string& PathOr(const std::string& path) const {
    return path.empty() ? spec_.path : path;
  }

  DbusTestEnv& env_;
  const MockSpec spec_;
  GSubprocess* const process_;
};

class DbusTestEnv {
 public:
  // Starts both buses; fails with a clear message when dbus-daemon is missing or does not start.
  static base::Result<std::unique_ptr<DbusTestEnv>> Start();
  ~DbusTestEnv();
  DbusTestEnv(const DbusTestEnv&) = delete;
  DbusTestEnv& operator=(const DbusTestEnv&) = delete;

  const std::string& session_address() const { return session_.address; }
  const std::string& system_address() const { return system_.address; }
  // Options that point a BusThread at the two private buses.
  BusThreadOptions BusOptions() const;
  // A temporary folder that goes away with the environment.
  const emberslate::testing::TempDir& dir() const { return dir_; }

  // Starts a stand-in and waits (up to 20 s) until it owns its name. The environment keeps it
  // until StopMock or its own end.
  base::Result<DbusMock*> StartMock(MockSpec spec);
  // Kills a stand-in and waits until its name has left the bus.
  base::Result<void> StopMock(DbusMock* mock);

  // A call made on the test's own connection to `bus`; takes `args`.
  base::Result<VariantPtr> Call(Bus bus, const std::string& destination, const std::string& path,
                                const std::string& interface, const std::string& method,
                                GVariant* args);

 private:
  struct Daemon {
    GSubprocess* process = nullptr;
    std::string address;
    GDBusConnection* connection = nullptr;
  };
  DbusTestEnv() = default;
  base::Result<void> StartDaemon(const std::string& name, Daemon& daemon);
  // Waits until `name` is owned on `bus` (owned == true) or not (false), or `process` exits.
  base::Result<void> AwaitName(Bus bus, const std::string& name, bool owned, GSubprocess* process);
  Daemon& DaemonOf(Bus bus) { return bus == Bus::kSession ? session_ : system_; }

  emberslate::testing::TempDir dir_;
  Daemon session_;
  Daemon system_;
  std::vector<std::unique_ptr<DbusMock>> mocks_;
};

// The stand-ins several tests share.

// logind's names, as python3-dbusmock's template has them, and the session StartLogind makes.
namespace logind {
inline constexpr const char* kPath = "/org/freedesktop/login1";
inline constexpr const char* kManager = "org.freedesktop.login1.Manager";
inline constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";
inline constexpr const char* kSession = "org.freedesktop.login1.Session";
}  // namespace logind

// Starts logind on the system bus with this process's user in a session "c1" of seat0, as a
// desktop login makes it.
base::Result<DbusMock*> StartLogind(DbusTestEnv& env);
// Makes the session's Lock set its LockedHint, as a desktop's screen locker does.
base::Result<void> LockerSetsLockedHint(DbusMock& logind);

inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kMprisPlayer = "org.mpris.MediaPlayer2.Player";
// Starts a media player owning org.mpris.MediaPlayer2.<id> on the session bus, in `status`
// ("Playing", "Paused"), that logs every command (PlayPause, Next, Previous, Stop).
base::Result<DbusMock*> StartPlayer(DbusTestEnv& env, const std::string& id,
                                    const std::string& status);

// Only the calls of `method` among a stand-in's calls, so that the questions asked on the way
// (CanSuspend, GetSession...) do not matter.
std::vector<std::string> OnlyCallsOf(const std::vector<std::string>& calls,
                                     const std::string& method);

}  // namespace emberslate::platform::linux_desktop
