#include "platform/linux/bus_thread.h"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace emberslate::platform::linux_desktop {
namespace {

constexpr const char* kDefaultSystemAddress = "unix:path=/run/dbus/system_bus_socket";

std::string FromEnvironment(const std::string& given, const char* variable, const char* fallback) {
  if (!given.empty()) return given;
  const char* value = std::getenv(variable);
  if (value != nullptr && *value != '\0') return value;
  return fallback;
}

// The message of a GError from GDBus, without the "GDBus.Error:org.x.Y: " prefix of a remote
// error; frees the error.
std::string TakeGdbusMessage(GError* error) {
  g_dbus_error_strip_remote_error(error);
  std::string message = error->message;
  g_error_free(error);
  return message;
}

}  // namespace

const char* BusName(Bus bus) { return bus == Bus::kSession ? "session bus" : "system bus"; }

base::Result<std::unique_ptr<BusThread>> BusThread::New(BusThreadOptions options) {
  options.session_address =
      FromEnvironment(options.session_address, "DBUS_SESSION_BUS_ADDRESS", "");
  if (options.session_address.empty()) {
    // A systemd user session keeps its bus at a fixed place and may leave the variable unset.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
      const std::string socket = std::string(runtime) + "/bus";
      if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) {
        options.session_address = "unix:path=" + socket;
      }
    }
  }
  options.system_address =
      FromEnvironment(options.system_address, "DBUS_SYSTEM_BUS_ADDRESS", kDefaultSystemAddress);
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    return base::Fail(
        base::Errorf("the D-Bus thread could not be started: eventfd: {}", std::strerror(errno)));
  }
  std::unique_ptr<BusThread> bus(new BusThread(std::move(options), wake_fd));
  try {
    bus->thread_ = std::thread([raw = bus.get()] { raw->Run(); });
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("the D-Bus thread could not be started: {}", e.what()));
  }
  return bus;
}

BusThread::BusThread(BusThreadOptions options, int wake_fd)
    : options_(std::move(options)),
      wake_fd_(wake_fd),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {}

BusThread::~BusThread() {
  if (thread_.joinable()) {
    // Quitting from inside the loop: a quit before the loop has started running would be lost.
    Post([this] { g_main_loop_quit(loop_); });
    thread_.join();
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  close(wake_fd_);
}

void BusThread::Run() {
  // Signal subscriptions deliver to the thread-default context of the thread that makes them.
  g_main_context_push_thread_default(context_);
  // Made and attached here, so the source never leaves this thread; a wake-up written before
  // it was attached is still pending in the counter.
  GSource* wake = g_unix_fd_source_new(wake_fd_, G_IO_IN);
  g_source_set_callback(
      wake, reinterpret_cast<GSourceFunc>(+[](gint fd, GIOCondition, gpointer self) -> gboolean {
        std::uint64_t count = 0;
        while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        static_cast<BusThread*>(self)->RunQueued();
        return G_SOURCE_CONTINUE;
      }),
      this, nullptr);
  g_source_attach(wake, context_);
  g_main_loop_run(loop_);
  for (GDBusConnection** connection : {&session_, &system_}) {
    if (*connection == nullptr) continue;
    // Closing ends GDBus's own references, so the connection is freed with ours.
    g_dbus_connection_close_sync(*connection, nullptr, nullptr);
    g_object_unref(*connection);
    *connection = nullptr;
  }
  // Let what closing queued (the "closed" notifications) run before the context goes.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_source_destroy(wake);
  g_source_unref(wake);
  g_main_context_pop_thread_default(context_);
}

void BusThread::Post(std::function<void()> fn) {
  bool wake = false;
  {
    base::MutexLock lock(&queue_mu_);
    wake = queue_.empty();
    queue_.push_back(std::move(fn));
  }
  // The work crosses threads under our own lock, which the thread checkers see; the eventfd only
  // wakes the bus thread. A queue that was not empty has its wake-up on the way already.
  if (wake) {
    const std::uint64_t one = 1;
    while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void BusThread::RunQueued() {
  std::vector<std::function<void()>> work;
  {
    base::MutexLock lock(&queue_mu_);
    work.swap(queue_);
  }
  for (std::function<void()>& fn : work) fn();
}

base::Result<GDBusConnection*> BusThread::Connection(Bus bus) {
  GDBusConnection*& connection = bus == Bus::kSession ? session_ : system_;
  if (connection != nullptr && !g_dbus_connection_is_closed(connection)) return connection;
  if (connection != nullptr) {
    // The bus went away (its daemon restarted): open it afresh.
    g_object_unref(connection);
    connection = nullptr;
  }
  const std::string& address =
      bus == Bus::kSession ? options_.session_address : options_.system_address;
  if (address.empty()) {
    return base::Fail(
        base::Errorf("the {} is not reachable: its address is not known", BusName(bus)));
  }
  GError* error = nullptr;
  connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    return base::Fail(
        base::Errorf("the {} is not reachable: {}", BusName(bus), TakeGdbusMessage(error)));
  }
  // The program decides what to do when a bus goes away, not GDBus.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

base::Result<void> BusThread::Reachable(Bus bus) {
  return Invoke([&]() -> base::Result<void> {
    auto connection = Connection(bus);
    if (!connection) return base::Fail(connection.error());
    return {};
  });
}

base::Result<std::vector<std::string>> BusThread::ListNames(Bus bus) {
  auto reply = Call({.bus = bus,
                     .destination = "org.freedesktop.DBus",
                     .path = "/org/freedesktop/DBus",
                     .interface = "org.freedesktop.DBus",
                     .method = "ListNames",
                     .reply_type = G_VARIANT_TYPE("(as)")});
  if (!reply) return base::Fail(reply.error());
  std::vector<std::string> names;
  GVariantIter* iter = nullptr;
  g_variant_get(reply->get(), "(as)", &iter);
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) {
    if (name[0] != ':') names.emplace_back(name);
  }
  g_variant_iter_free(iter);
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<VariantPtr> BusThread::Call(MethodCall call) {
  // Owned from here on, so that it is freed even when the call is never made.
  VariantPtr args(call.args != nullptr ? g_variant_ref_sink(call.args) : nullptr);
  return Invoke([&]() -> base::Result<VariantPtr> {
    auto connection = Connection(call.bus);
    if (!connection) return base::Fail(connection.error());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        *connection, call.destination.c_str(), call.path.c_str(), call.interface.c_str(),
        call.method.c_str(), args.get(), call.reply_type,
        call.auto_start == AutoStart::kYes ? G_DBUS_CALL_FLAGS_NONE
                                           : G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(options_.call_timeout.count()), nullptr, &error);
    if (reply == nullptr) {
      return base::Fail(base::Errorf("{}: {}", call.destination, TakeGdbusMessage(error)));
    }
    return VariantPtr(reply);
  });
}

base::Result<VariantPtr> BusThread::GetProperty(Bus bus, const std::string& destination,
                                                const std::string& path,
                                                const std::string& interface,
                                                const std::string& property) {
  auto reply = Call({.bus = bus,
                     .destination = destination,
                     .path = path,
                     .interface = "org.freedesktop.DBus.Properties",
                     .method = "Get",
                     .args = g_variant_new("(ss)", interface.c_str(), property.c_str()),
                     .reply_type = G_VARIANT_TYPE("(v)")});
  if (!reply) return base::Fail(reply.error());
  GVariant* value = nullptr;
  g_variant_get(reply->get(), "(v)", &value);
  return VariantPtr(value);
}

}  // namespace emberslate::platform::linux_desktop
