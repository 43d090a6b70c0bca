#include "platform/linux/dbus_test_env.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace emberslate::platform::linux_desktop {
namespace {

// Both paths are fixed; Start checks that they are executable before anything runs.
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kPython = "/usr/bin/python3";
// How long AwaitName waits for a name to appear or to go.
constexpr int kReadySeconds = 20;
// The time-out for the environment's own calls, also handed to BusThread through BusOptions.
constexpr int kCallMillis = 20000;

// Strips the remote error prefix, keeps the message and frees the error, so error must not be used
// afterwards.
std::string TakeGdbusMessage(GError* error) {
  g_dbus_error_strip_remote_error(error);
  std::string message = error->message;
  g_error_free(error);
  return message;
}

// Forces the exit, then reaps the child so that no zombie remains, then drops the reference;
// process must not be used afterwards.
void Kill(GSubprocess* process) {
  g_subprocess_force_exit(process);
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
}

// The loop state of AwaitName; lives on the heap so that a late callback never finds it gone.
struct Await {
  std::string name;
  // True when waiting for the name to appear, false when waiting for it to go.
  bool want_owned = false;
  // Set by a watcher callback once the name reaches the wanted state.
  bool done = false;
  // Set by the wait callback; AwaitName later narrows it to an exit that came before done.
  bool exited = false;
  // Set by the timeout source after kReadySeconds.
  bool timed_out = false;
  // Set only by the wait callback, which runs once whether the wait completed or was cancelled.
  bool wait_finished = false;
};

}  // namespace

// Killing the process makes its bus name go away; StopMock waits for that afterwards.
DbusMock::~DbusMock() { Kill(process_); }

base::Result<void> DbusMock::AddMethods(const std::string& path, const std::string& interface,
                                        const std::vector<MockMethod>& methods) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ssss)"));
  // Each method is one (name, in signature, out signature, code) tuple, where code is Python
  // source for the mock.
  for (const MockMethod& m : methods) {
    g_variant_builder_add(&builder, "(ssss)", m.name.c_str(), m.in_signature.c_str(),
                          m.out_signature.c_str(), m.code.c_str());
  }
  // g_variant_new with &builder ends the builder, and Call sinks the floating tuple and frees it.
  auto done = Call(path, "org.freedesktop.DBus.Mock", "AddMethods",
                   g_variant_new("(sa(ssss))", interface.c_str(), &builder));
  if (!done) return base::Fail(done.error());
  return {};
}

base::Result<void> DbusMock::AddProperty(const std::string& path, const std::string& interface,
                                         const std::string& property, GVariant* value) {
  // The value is wrapped as a variant, so any type may be given; a floating value is taken over by
  // the tuple.
  auto done = Call(path, "org.freedesktop.DBus.Mock", "AddProperty",
                   g_variant_new("(ssv)", interface.c_str(), property.c_str(), value));
  if (!done) return base::Fail(done.error());
  return {};
}

base::Result<void> DbusMock::UpdateProperty(const std::string& path, const std::string& interface,
                                            const std::string& property, GVariant* value) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // UpdateProperties takes a dictionary; this single entry changes one property.
  g_variant_builder_add(&builder, "{sv}", property.c_str(), value);
  auto done = Call(path, "org.freedesktop.DBus.Mock", "UpdateProperties",
                   g_variant_new("(sa{sv})", interface.c_str(), &builder));
  if (!done) return base::Fail(done.error());
  return {};
}

base::Result<VariantPtr> DbusMock::GetProperty(const std::string& path,
                                               const std::string& interface,
                                               const std::string& property) {
  auto reply = Call(path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface.c_str(), property.c_str()));
  if (!reply) return base::Fail(reply.error());
  GVariant* value = nullptr;
  // Unboxing the (v) reply with "(v)" gives a new reference to the inner value, which the returned
  // pointer owns.
  g_variant_get(reply->get(), "(v)", &value);
  return VariantPtr(value);
}

base::Result<std::vector<std::string>> DbusMock::Calls(const std::string& path) {
  auto reply = Call(path, "org.freedesktop.DBus.Mock", "GetCalls", nullptr);
  if (!reply) return base::Fail(reply.error());
  std::vector<std::string> calls;
  GVariantIter* iter = nullptr;
  // GetCalls replies a(tsav): a timestamp, the method and its arguments for each call; the
  // timestamp is skipped by passing nullptr below.
  g_variant_get(reply->get(), "(a(tsav))", &iter);
  const gchar* method = nullptr;
  GVariantIter* args = nullptr;
  while (g_variant_iter_next(iter, "(t&sav)", nullptr, &method, &args)) {
    // Each call becomes text: a method Go called with a string and an int32 reads Go('x', 5), with
    // its arguments printed with type annotations where needed and joined by ", ".
    std::string call = std::string(method) + "(";
    GVariant* arg = nullptr;
    bool first = true;
    // Each element is a variant, and "v" gives a new reference to its content, released after
    // printing.
    while (g_variant_iter_next(args, "v", &arg)) {
      gchar* text = g_variant_print(arg, TRUE);
      call += (first ? "" : ", ") + std::string(text);
      first = false;
      g_free(text);
      g_variant_unref(arg);
    }
    g_variant_iter_free(args);
    calls.push_back(call + ")");
  }
  g_variant_iter_free(iter);
  return calls;
}

base::Result<VariantPtr> DbusMock::Call(const std::string& path, const std::string& interface,
                                        const std::string& method, GVariant* args) {
  // Calls go through the environment's connection to the mock's own bus and name; the path goes
  // through PathOr first.
  return env_.Call(spec_.bus, spec_.name, PathOr(path), interface, method, args);
}

base::Result<std::unique_ptr<DbusTestEnv>> DbusTestEnv::Start() {
  // Checked before any daemon starts, so a machine without the packages gets one clear message
  // rather than a spawn error.
  for (const char* program : {kDaemon, kPython}) {
    if (access(program, X_OK) != 0) {
      return base::Fail(
          base::Errorf("{} is missing: the D-Bus tests need the dbus and python3-dbusmock packages "
                       "(scripts/bootstrap --test installs them)",
                       program));
    }
  }
  std::unique_ptr<DbusTestEnv> env(new DbusTestEnv());
  // If the system daemon then fails, returning drops env, and its destructor stops the session
  // daemon already started.
  if (auto started = env->StartDaemon("session", env->session_); !started) {
    return base::Fail(started.error());
  }
  if (auto started = env->StartDaemon("system", env->system_); !started) {
    return base::Fail(started.error());
  }
  return env;
}

DbusTestEnv::~DbusTestEnv() {
  // Mocks go first: their destructors kill processes whose names live on the daemons stopped
  // below.
  mocks_.clear();
  for (Daemon* daemon : {&session_, &system_}) {
    // Either field may be null when Start failed partway, so each is checked before use.
    if (daemon->connection != nullptr) {
      g_dbus_connection_close_sync(daemon->connection, nullptr, nullptr);
      g_object_unref(daemon->connection);
    }
    if (daemon->process != nullptr) Kill(daemon->process);
  }
}

BusThreadOptions DbusTestEnv::BusOptions() const {
  // A generous time-out: the stand-ins are Python processes on a busy machine.
  return {.session_address = session_.address,
          .system_address = system_.address,
          .call_timeout = std::chrono::milliseconds(kCallMillis)};
}

base::Result<void> DbusTestEnv::StartDaemon(const std::string& name, Daemon& daemon) {
  // Each daemon gets its own socket folder and configuration file in the environment's folder.
  const std::string folder = dir_.Path(name);
  const std::string config = dir_.Path(name + ".conf");
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return base::Fail(base::Errorf("cannot make {}", folder));
  }
  {
    // A session-type bus that lets everyone own and call everything: it stands in for both buses.
    std::ofstream out(config);
    // unix:dir= lets the daemon choose a socket name in the folder, and --print-address then
    // reports the full address.
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        << folder
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    // The stream is checked once after all writes, so a failed open or write shows here.
    if (!out) return base::Fail(base::Errorf("cannot write {}", config));
  }
  const std::string config_arg = "--config-file=" + config;
  GError* error = nullptr;
  // --nofork keeps the daemon as this child so that Kill stops it; --print-address=1 writes the
  // address to the piped standard output.
  daemon.process = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, kDaemon,
                                    config_arg.c_str(), "--nofork", "--print-address=1", nullptr);
  if (daemon.process == nullptr) {
    return base::Fail(base::Errorf("dbus-daemon did not start: {}", TakeGdbusMessage(error)));
  }
  // The daemon prints its address once it listens, or exits (closing the pipe) when it cannot.
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon.process));
  // Blocks until the first line; the newline is not part of the returned text.
  gchar* line = g_data_input_stream_read_line_utf8(lines, nullptr, nullptr, &error);
  g_object_unref(lines);
  // A null line with no error means end of stream: the daemon exited before it printed an address.
  if (line == nullptr) {
    const std::string why = error != nullptr ? TakeGdbusMessage(error) : "it exited";
    return base::Fail(base::Errorf("the {} bus's dbus-daemon gave no address: {}", name, why));
  }
  daemon.address = line;
  g_free(line);
  daemon.connection = g_dbus_connection_new_for_address_sync(
      daemon.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (daemon.connection == nullptr) {
    return base::Fail(base::Errorf("cannot connect to the {} bus at {}: {}", name, daemon.address,
                                   TakeGdbusMessage(error)));
  }
  // Killing a daemon in the destructor closes this connection, which must not end the test
  // process.
  g_dbus_connection_set_exit_on_close(daemon.connection, FALSE);
  return {};
}

base::Result<VariantPtr> DbusTestEnv::Call(Bus bus, const std::string& destination,
                                           const std::string& path, const std::string& interface,
                                           const std::string& method, GVariant* args) {
  // Sunk at once, so a floating args is freed even when the call fails.
  VariantPtr owned(args != nullptr ? g_variant_ref_sink(args) : nullptr);
  GError* error = nullptr;
  // Any reply type is accepted, and auto-start is off, so a name nobody owns fails at once instead
  // of being activated.
  GVariant* reply =
      g_dbus_connection_call_sync(DaemonOf(bus).connection, destination.c_str(), path.c_str(),
                                  interface.c_str(), method.c_str(), owned.get(), nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMillis, nullptr, &error);
  if (reply == nullptr) {
    return base::Fail(
        base::Errorf("{} {}.{}: {}", destination, interface, method, TakeGdbusMessage(error)));
  }
  return VariantPtr(reply);
}

base::Result<void> DbusTestEnv::AwaitName(Bus bus, const std::string& name, bool owned,
                                          GSubprocess* process) {
  // A private context, so that only this wait's sources run while it iterates.
  GMainContext* context = g_main_context_new();
  // Made thread-default so that the name watch and the async wait deliver their callbacks to the
  // loop below.
  g_main_context_push_thread_default(context);
  // On the heap and freed only after the watch is dropped, the timeout is destroyed and the wait
  // callback has run.
  auto* await = new Await{.name = name, .want_owned = owned};
  const guint watch = g_bus_watch_name_on_connection(
      DaemonOf(bus).connection, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* a = static_cast<Await*>(data);
        // Appeared: this ends the wait only when ownership is wanted.
        if (a->want_owned) a->done = true;
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* a = static_cast<Await*>(data);
        // Vanished: this also fires at once when the name has no owner as the watch starts, which
        // ends a wait for a name to go.
        if (!a->want_owned) a->done = true;
      },
      await, nullptr);
  GCancellable* cancellable = g_cancellable_new();
  if (process != nullptr) {
    // The child's exit ends the wait early, so a mock that dies at start fails at once instead of
    // at the time-out.
    g_subprocess_wait_async(
        process, cancellable,
        [](GObject*, GAsyncResult*, gpointer data) {
          auto* a = static_cast<Await*>(data);
          a->wait_finished = true;
          a->exited = true;
        },
        await);
  }
  GSource* timeout = g_timeout_source_new_seconds(kReadySeconds);
  g_source_set_callback(
      timeout,
      [](gpointer data) -> gboolean {
        static_cast<Await*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      await, nullptr);
  g_source_attach(timeout, context);
  // Each blocking iteration dispatches at least one source, and every callback here sets one of
  // the flags tested.
  while (!await->done && !await->exited && !await->timed_out) {
    g_main_context_iteration(context, TRUE);
  }
  // Unwatching first means no later change of owner can set done.
  g_bus_unwatch_name(watch);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  if (process != nullptr) {
    // The wait's callback runs even when cancelled; it must find the state still there.
    const bool exited_now = await->exited && !await->done;
    g_cancellable_cancel(cancellable);
    while (!await->wait_finished) g_main_context_iteration(context, TRUE);
    // Restores the exit state the loop saw, undoing what the cancelled callback set.
    await->exited = exited_now;
  }
  g_object_unref(cancellable);
  // Dispatches what is still pending on this context before it is popped and freed.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // Copied out so the flags can be read after the heap state is deleted.
  const Await result = *await;
  delete await;
  // done wins over exited, and exited wins over the time-out.
  if (result.done) return {};
  if (result.exited) return base::Fail(base::Errorf("the stand-in for {} exited", name));
  return base::Fail(base::Errorf("{} was not {} the bus within {} s", name,
                                 owned ? "owned on" : "gone from", kReadySeconds));
}

base::Result<DbusMock*> DbusTestEnv::StartMock(MockSpec spec) {
  // Its standard output is a log of every call, which Calls reads back better; errors still show.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
  // Both addresses are set so that the mock's --session or --system flag resolves to the private
  // daemons.
  g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", session_.address.c_str(),
                               TRUE);
  g_subprocess_launcher_setenv(launcher, "DBUS_SYSTEM_BUS_ADDRESS", system_.address.c_str(), TRUE);
  std::vector<std::string> argv = {kPython, "-m", "dbusmock",
                                   spec.bus == Bus::kSystem ? "--system" : "--session"};
  // A template supplies its own objects, so name, path and interface are passed only without one;
  // parameters are passed only with a template.
  if (!spec.template_name.empty()) {
    argv.insert(argv.end(), {"--template", spec.template_name});
    if (!spec.parameters.empty()) argv.insert(argv.end(), {"--parameters", spec.parameters});
  } else {
    argv.insert(argv.end(), {spec.name, spec.path, spec.interface});
  }
  // The raw pointers borrow from argv, which lives through the spawn; the final null ends the
  // array for spawnv.
  std::vector<const gchar*> raw;
  for (const std::string& arg : argv) raw.push_back(arg.c_str());
  raw.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, raw.data(), &error);
  g_object_unref(launcher);
  if (process == nullptr) {
    return base::Fail(base::Errorf("python3-dbusmock did not start: {}", TakeGdbusMessage(error)));
  }
  // Made before waiting, so when AwaitName fails the dropped unique_ptr kills the process.
  auto mock = std::unique_ptr<DbusMock>(new DbusMock(*this, spec, process));
  // Waits for spec.name even with a template, so the spec must name what the template owns, as
  // StartLogind does.
  if (auto ready = AwaitName(spec.bus, spec.name, true, process); !ready) {
    return base::Fail(ready.error());
  }
  mocks_.push_back(std::move(mock));
  return mocks_.back().get();
}

base::Result<void> DbusTestEnv::StopMock(DbusMock* mock) {
  auto it = std::find_if(mocks_.begin(), mocks_.end(),
                         [&](const std::unique_ptr<DbusMock>& m) { return m.get() == mock; });
  // A pointer that is not in mocks_, including one already stopped, fails here.
  if (it == mocks_.end()) return base::Fail("no such stand-in");
  // Bus and name are copied before erase destroys the mock that holds them.
  const Bus bus = mock->spec_.bus;
  const std::string name = mock->name();
  mocks_.erase(it);
  // No process is passed: the mock was just killed, so only the loss of its name is awaited.
  return AwaitName(bus, name, false, nullptr);
}

// ---- Shared stand-ins ----

base::Result<DbusMock*> StartLogind(DbusTestEnv& env) {
  auto mock = env.StartMock({.bus = Bus::kSystem,
                             .name = "org.freedesktop.login1",
                             .path = logind::kPath,
                             .template_name = "logind"});
  if (!mock) return base::Fail(mock.error());
  // The template's AddSession adds session c1 on seat0 for the current uid, so the session matches
  // the test process's user.
  auto added = (*mock)->Call(
      "", "org.freedesktop.DBus.Mock", "AddSession",
      g_variant_new("(ssusb)", "c1", "seat0", static_cast<guint32>(getuid()), "tester", TRUE));
  if (!added) return base::Fail(added.error());
  return *mock;
}

base::Result<void> LockerSetsLockedHint(DbusMock& logind) {
  // Gives the session object a Lock method whose Python body sets LockedHint to true, so a lock
  // request shows up as a property change.
  return logind.AddMethods(logind::kSessionPath, logind::kSession,
                           {{"Lock", "", "",
                             "self.UpdateProperties('" + std::string(logind::kSession) +
                                 "', {'LockedHint': dbus.Boolean(True)})"}});
}

base::Result<DbusMock*> StartPlayer(DbusTestEnv& env, const std::string& id,
                                    const std::string& status) {
  auto mock = env.StartMock({.bus = Bus::kSession,
                             .name = "org.mpris.MediaPlayer2." + id,
                             .path = kMprisPath,
                             .interface = kMprisPlayer});
  if (!mock) return base::Fail(mock.error());
  // The four methods take no arguments, return nothing and run no code, so tests only read them
  // back through Calls.
  if (auto r = (*mock)->AddMethods("", "",
                                   {{"PlayPause", "", "", ""},
                                    {"Next", "", "", ""},
                                    {"Previous", "", "", ""},
                                    {"Stop", "", "", ""}});
      !r) {
    return base::Fail(r.error());
  }
  // PlaybackStatus starts at the given text, such as "Playing"; UpdateProperty can change it
  // later.
  if (auto r = (*mock)->AddProperty("", "", "PlaybackStatus", g_variant_new_string(status.c_str()));
      !r) {
    return base::Fail(r.error());
  }
  return *mock;
}

std::vector<std::string> OnlyCallsOf(const std::vector<std::string>& calls,
                                     const std::string& method) {
  std::vector<std::string> out;
  // Matches the method name followed by "(", so a call to Next is kept and a call to NextTrack is
  // not.
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
               [&](const std::string& c) { return c.starts_with(method + "("); });
  return out;
}

}  // namespace emberslate::platform::linux_desktop
