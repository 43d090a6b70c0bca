// The one thread on which the Linux desktop speaks D-Bus. It owns a GMainContext and runs a
// GMainLoop on it; the connections to the session bus and the system bus, and every signal
// subscription made through them, belong to that thread, so signal handlers always run there and
// never race each other. The backends built on it (media players, power and sessions) marshal
// their public methods onto it with Invoke.
//
// The buses are opened lazily, from explicit addresses, on first use; a bus that cannot be reached
// is tried again on the next use, so a desktop whose bus comes up late still works. Every method
// call carries a time-out, so a hung peer never blocks a caller for longer than that.
//
// Every public method may be called from any thread, the bus thread included (there, Invoke runs
// its function inline). The destructor stops and joins the thread; the backends that use it must
// be destroyed first.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace emberslate::platform::linux_desktop {

enum class Bus { kSession, kSystem };

// "session bus" or "system bus", for messages.
const char* BusName(Bus bus);

struct BusThreadOptions {
  // The session bus's address; empty: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus.
  std::string session_address;
  // The system bus's address; empty: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
  std::string system_address;
  // How long a method call may take before it fails.
  std::chrono::milliseconds call_timeout{5000};
};

// Owning references to GLib objects.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Whether a call may start a bus-activatable service that is not running yet.
enum class AutoStart { kNo, kYes };

// One D-Bus method call. `args` is a tuple GVariant (or null for none); the call takes it over,
// floating or not.
struct MethodCall {
  Bus bus = Bus::kSession;
  std::string destination;
  std::string path;
  std::string interface;
  std::string method;
  GVariant* args = nullptr;
  // The reply's tuple type ("(s)"); null: any.
  const GVariantType* reply_type = nullptr;
  AutoStart auto_start = AutoStart::kNo;
};

class BusThread {
 public:
  // Starts the thread. Fails only when no thread can be started.
  static base::Result<std::unique_ptr<BusThread>> New(BusThreadOptions options);
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  // Runs `fn` on the bus thread and gives its result once it has run (inline when called there).
  template <class F>
  std::invoke_result_t<F> Invoke(F&& fn) {
    using R = std::invoke_result_t<F>;
    if (OnThread()) return fn();
    std::packaged_task<R()> task(std::forward<F>(fn));
    std::future<R> result = task.get_future();
    Post([&task] { task(); });
    return result.get();
  }

  // True on the bus thread.
  bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // The open connection to `bus`, opening it first if needed; or why the bus cannot be reached.
  // Bus thread only: the connection must not leave it.
  base::Result<GDBusConnection*> Connection(Bus bus);

  // Nothing when `bus` can be reached (opening it if needed), else why not.
  base::Result<void> Reachable(Bus bus);

  // The well-known names (not the unique ":1.5" ones) owned on `bus`, sorted; or why the bus
  // cannot be asked.
  base::Result<std::vector<std::string>> ListNames(Bus bus);

  // Makes the call and gives the reply's tuple; fails with the peer's error or a time-out.
  base::Result<VariantPtr> Call(MethodCall call);

  // The value of a property (a Get on org.freedesktop.DBus.Properties), unboxed from its variant.
  base::Result<VariantPtr> GetProperty(Bus bus, const std::string& destination,
                                       const std::string& path, const std::string& interface,
                                       const std::string& property);

  std::chrono::milliseconds call_timeout() const { return options_.call_timeout; }

 private:
  // Takes over `wake_fd`, the eventfd that Post writes to.
  BusThread(BusThreadOptions options, int wake_fd);
  void Run();
  // Queues `fn` to run on the bus thread.
  void Post(std::function<void()> fn) EXCLUDES(queue_mu_);
  // Runs what Post queued (bus thread).
  void RunQueued() EXCLUDES(queue_mu_);

  const BusThreadOptions options_;
  base::Mutex queue_mu_;
  std::vector<std::function<void()>> queue_ GUARDED_BY(queue_mu_);
  // Written by Post, watched by the bus thread: a wake-up that carries no GLib memory across
  // threads (an idle source made here and freed there races under the thread checkers, which do
  // not see GLib's own locks).
  const int wake_fd_;
  GMainContext* const context_;
  GMainLoop* const loop_;
  // Bus thread only: the open connections, or null.
  GDBusConnection* session_ = nullptr;
  GDBusConnection* system_ = nullptr;
  std::thread thread_;
};

}  // namespace emberslate::platform::linux_desktop
