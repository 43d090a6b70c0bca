/*
 * Builds the running program from its options and from dependencies a test may inject, runs it,
 * and takes it down. New sets it up in a fixed order: session and platform, data folder, logger,
 * settings store, library, certificates, the computer object, engine, service, HTTP runtime,
 * listener set and loop; each failure returns at once with an error naming the part. Start opens
 * the settings-page port, reconciles the listeners and starts the address and update rounds, and
 * Stop tears down once. ServiceHost hands the App to the service as its host, permissions and
 * settings applier. `on_change_` and `tray_` are shared across threads under `mu_`.
 */
#include "app/app.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "app/installer.h"
#include "app/menu.h"
#include "base/files.h"
#include "base/text.h"
#include "platform/host.h"
#include "platform/self_path.h"
#include "server/run.h"
#include "server/web_files.h"

namespace emberslate::app {

namespace {

// Loops because write may take only part of the line; on an error or a zero return the rest of the
// line is dropped instead of retried.
void writeStderr(std::string_view line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// An absolute path is only cleaned; a relative one loses its leading "./" prefixes and is joined
// to the start folder, so "././bin/es" run from "/home/u" becomes "/home/u/bin/es".
std::string ResolveExecutable(std::string_view start_path, std::string_view start_dir) {
  if (start_path.starts_with("/")) return base::CleanPath(start_path);
  while (start_path.starts_with("./")) start_path.remove_prefix(2);
  return base::CleanPath(base::JoinPath(start_dir, start_path));
}

// The service's view of the Mac and of the running program: the Mac's name as the listener set
// last read it (reading it runs a tool, and every request's Host check asks for it), the
// home-network addresses, the browser, icons and permissions of the platform object, and the
// application's own way of applying changed settings.
class App::ServiceHost final : public server::Host,
                               public server::Permissions,
                               public server::SettingsApplier {
 public:
  explicit ServiceHost(App& app) : app_(app) {}

  std::string PCName() override { return app_.listeners_->PCName(); }
  // Reads through the same remembering interfaces that LANURL uses, so the pages and the menu's
  // status line show the same addresses.
  std::vector<netutil::LANAddr> LANAddrs() override {
    return netutil::LANAddrs(*app_.shown_interfaces_);
  }
  base::Result<void> OpenBrowser(const std::string& url) override {
    return app_.os_->OpenBrowser(url);
  }
  base::Result<std::string> IconPNG(const std::string& path, int size) override {
    return app_.os_->IconPNG(path, size);
  }
  std::string FindLaunchBox() override { return importer::FindLaunchBox(app_.env_); }

  server::PermissionReport Report() override { return app_.permissions(); }
  base::Result<void> Open(const std::string& name) override {
    return app_.os_->OpenSettingsPane(name);
  }

  base::Result<void> ApplySettings(const config::Settings& old_s,
                                   const config::Settings& new_s) override {
    return app_.ApplySettings(old_s, new_s);
  }

 private:
  App& app_;
};

// Fills each dependency left empty: the process's environment, the real clock, the system's
// interfaces and the program's own path; the shown interfaces wrap the test's own set when given,
// else the same interfaces the listeners watch.
App::App(const Options& options, Deps deps) : opt_(options), deps_(std::move(deps)) {
  env_ = deps_.host_env ? *deps_.host_env : platform::HostEnv::FromProcess();
  clock_ = deps_.clock ? deps_.clock : &base::RealClock();
  if (!deps_.interfaces) deps_.interfaces = std::make_shared<netutil::SystemInterfaces>();
  shown_interfaces_ = std::make_shared<netutil::RememberingInterfaces>(
      deps_.shown_interfaces ? deps_.shown_interfaces : deps_.interfaces);
  if (deps_.executable.empty()) deps_.executable = platform::SelfPath();
}

base::Result<std::unique_ptr<App>> App::New(const Options& options, Deps deps) {
  std::unique_ptr<App> a(new App(options, std::move(deps)));
  if (a->deps_.session) {
    a->session_ = *a->deps_.session;
  } else {
    auto probed = platform::ProbeSession();
    if (!probed) return base::Fail(probed.error());
    a->session_ = std::move(*probed);
  }
  a->platform_ = platform::Available(a->session_.platform);
  // The library's sources are the platform's own: the Linux desktop has its menus' applications
  // and no OpenEmu.
  a->sources_ = importer::HostSources(a->env_, a->deps_.importers, a->platform_);
  if (!a->deps_.make_os) {
    // Captures a copy of the session, so the factory does not depend on the App's member later.
    a->deps_.make_os = [session = a->session_](logx::LogFunc logf) {
      return platform::NewComputer(session, std::move(logf));
    };
  }
  if (a->opt_.data_dir.empty()) a->opt_.data_dir = platform::DataDir(a->env_);
  const std::string& data = a->opt_.data_dir;
  // The folder is made before the logger, whose folder may lie under it, and is kept to the owner
  // (mode 0700).
  if (auto r = base::MakeDirs(data, 0700); !r) return base::Fail(r.error());

  // 2097152 bytes is 2 MiB.
  logx::Logger::Options log_options{.dir = platform::LogDir(a->env_, data),
                                    .name = "emberslate",
                                    .max_bytes = 2097152,
                                    .keep = 3,
                                    .clock = a->clock_};
  if (a->opt_.console) log_options.echo = writeStderr;
  a->log_ = std::make_unique<logx::Logger>(std::move(log_options));
  a->log_->Printf("EmberSlate {} starting ({}/{}), data in {}", a->deps_.version,
                  platform::OSName(a->platform_), kArchName, base::LogSafe(data));
  a->log_->Log(platform::DescribeSession(a->session_));
  if (a->platform_ != a->session_.platform) {
    a->log_->Printf("{} platform is not built in yet; {} stands in for it",
                    platform::PlatformTitle(a->session_.platform),
                    platform::PlatformTitle(a->platform_));
  }

  // A first start makes the deck for the keyboard it drives: the Linux desktop's full screen is
  // F11.
  const config::Habits habits = a->platform_ == platform::PlatformKind::kLinuxDesktop
                                    ? config::Habits::kLinuxDesktop
                                    : config::Habits::kMac;
  // Store, library and certificate manager open in turn; each failure is returned with a prefix
  // such as "config: " so the user can tell which file failed.
  auto store = config::Store::Open(base::JoinPath(data, "config.json"), *a->clock_, habits);
  if (!store) return base::Fail(base::Wrap(store.error(), "config: "));
  a->store_ = std::move(*store);

  auto lib = importer::Library::Open(base::JoinPath(data, "library.json"), {.clock = *a->clock_});
  if (!lib) return base::Fail(base::Wrap(lib.error(), "library: "));
  a->lib_ = std::move(*lib);

  auto tls = tlsutil::Manager::Open(base::JoinPath(data, "tls"), *a->clock_);
  if (!tls) return base::Fail(base::Wrap(tls.error(), "certificate: "));
  a->tls_ = std::move(*tls);

  // Made only once the logger exists, since it gets the logger's function.
  a->os_ = a->deps_.make_os(a->log_->Func());
  a->log_->Log(platform::CapabilityLine(a->os_->Capabilities()));
  a->engine_ = std::make_unique<actions::Engine>(*a->os_, actions::EngineOptions{.macro_slots = 2});

  // The lambdas handed to the service, the listeners and the tasks capture this raw pointer; the
  // objects holding them are owned by the App.
  App* self = a.get();
  a->pairer_ = std::make_unique<auth::Pairer>(*a->clock_);
  a->updater_ = std::make_unique<update::Checker>(a->deps_.update);
  a->bundle_ = platform::BundleOfExecutable(a->deps_.executable);
  // Left empty unless the condition below holds, so the service gets no way to install an update.
  std::function<base::Result<void>(const std::string&)> install;
  // Only the Mac (and the simulated Mac) install their own updates: the installer runs its tools.
  if (kChannel != "store" && a->os_->MacTools() != nullptr) {
    install = [self](const std::string& image) { return self->installUpdate(image); };
  }
  // Made before the service, which keeps references to it as host, permissions and applier.
  a->host_ = std::make_unique<ServiceHost>(*a);
  auto service =
      server::Service::New({.store = *a->store_,
                            .library = *a->lib_,
                            .sources = a->sources_,
                            .offer = importer::OfferOf(a->platform_),
                            .engine = *a->engine_,
                            .pairer = *a->pairer_,
                            .tls = *a->tls_,
                            .host = *a->host_,
                            .permissions = a->host_.get(),
                            .applier = a->host_.get(),
                            .clock = *a->clock_,
                            .web = server::EmbeddedWeb(),
                            .logf = a->log_->Func(),
                            .log_tail = [self](size_t n) { return self->log_->Tail(n); },
                            .version = a->deps_.version,
                            .data_dir = data,
                            .log_dir = platform::LogDir(a->env_, data),
                            .os = std::string(platform::OSName(a->platform_)),
                            .habits = habits,
                            .updater = a->updater_.get(),
                            .update_kind = kUpdateKind,
                            .update_arch = kUpdateArch,
                            .install_update = std::move(install),
                            .installed = [self] { return InstallPlaceOK(self->bundle_); },
                            .allow_any_update_host = a->deps_.update_any_host});
  if (!service) return base::Fail(base::Wrap(service.error(), "service: "));
  a->service_ = std::move(*service);
  a->runtime_ = std::make_unique<http::Runtime>(a->deps_.io_threads);
  // The service asks for the Mac's name on every request (the Host check); reading it means
  // running a tool, so the listener set reads it at each pass and the service gets it as last
  // read.
  a->listeners_ = std::make_unique<Listeners>(Listeners::Deps{
      .runtime = *a->runtime_,
      .store = *a->store_,
      .tls = *a->tls_,
      .interfaces = *a->deps_.interfaces,
      .log = *a->log_,
      .read_pc_name = [self] { return self->os_->PCName(); },
      .admin_service = [self] { return self->service_->AdminService(); },
      .phone_service = [self] { return self->service_->PhoneService(); },
      .landing_service =
          [self](http::Service phone) { return self->service_->LandingService(std::move(phone)); },
      .on_change = [self] { self->changed(); },
  });
  // Made here but started only by Start, so New runs no periodic work.
  a->loop_ = std::make_unique<Loop>(*a->clock_);

  // A saved LaunchBox folder loads on a background task, so New returns without waiting for it.
  if (const std::string root = a->store_->Get()->settings.launchbox_root; !root.empty()) {
    a->tasks_.Go([self, root](const base::ContextPtr&) { self->loadLaunchBox(root); });
  }
  return a;
}

App::~App() {
  // Stop may not have run (a start that failed); leave quietly, but never with threads running.
  halt();
}

// The loop is stopped before the tasks; both are checked for null-free members only where New may
// have failed before making them.
void App::halt() {
  if (loop_) loop_->Stop();
  tasks_.Stop();
}

base::Result<void> App::Start() {
  const int port = store_->Get()->settings.admin_port;
  // The settings-page port is the only listener whose failure stops the start; the message names
  // the port and suggests a second copy holds it.
  if (auto r = listeners_->OpenAdmin(port); !r) {
    return base::Fail(base::Wrapf(
        r.error(), "settings page port {} is in use (is another EmberSlate running?): {}", port,
        r.error().message()));
  }
  // The rest of the listener set is brought in line with the settings after the settings page is
  // up.
  listeners_->Reconcile();
  loop_->Start({
      {.name = "addresses",
       .first = kAddressCheckPeriod,
       .period = kAddressCheckPeriod,
       .limit = kBackgroundLimit,
       .run =
           [this](const base::ContextPtr&) {
             // Reconciles only when the addresses changed since the last pass, so a quiet network
             // costs one check per period.
             if (listeners_->AddressesChanged()) listeners_->Reconcile();
           }},
      {.name = "update",
       .first = kFirstUpdateDelay,
       .period = kBackgroundPeriod,
       .limit = kBackgroundLimit,
       .run = [this](const base::ContextPtr& ctx) { updateRound(ctx); }},
  });
  return {};
}

void App::Stop() {
  // exchange makes Stop run once even when the menu and the destructor path both call it; later
  // calls return at once.
  if (stop_called_.exchange(true)) return;
  halt();
  // No lock is held here: requests still being answered may need one (a settings change reports
  // to the menu) to finish in their grace.
  listeners_->Stop(kStopGrace);
  log_->Log("EmberSlate stopped");
  log_->Close();
}

std::vector<std::string> App::ListenerKeysForTest() {
  std::vector<std::string> keys;
  for (const ListenerKey& k : listeners_->Keys()) keys.push_back(k.String());
  // Sorted so a test can compare the keys without depending on the listener set's order.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> App::BoundForTest() { return listeners_->Bound(); }

// ---- The background round.

void App::updateRound(const base::ContextPtr& ctx) {
  // A "dev" build never checks for updates.
  if (deps_.version == "dev") return;
  if (!store_->Get()->settings.update_check) return;
  auto latest = service_->CheckUpdate(ctx);
  // A failed check is retried by the next round; it is no news for the log.
  if (!latest || update::CompareVersions(latest->version, deps_.version) <= 0) return;
  log_->Printf("update available: {}", base::LogSafe(latest->version));
  // Lets the menu refresh so it can show the new version.
  changed();
}

// Reached only through the `install` function New sets when MacTools is not null, so the
// dereference below has a target.
base::Result<void> App::installUpdate(const std::string& image) {
  Installer installer({.tools = *os_->MacTools(), .logf = log_->Func(), .bundle = bundle_});
  if (auto r = installer.Install(image); !r) return r;
  tasks_.Go([this](const base::ContextPtr& ctx) {
    // A sleep cut short by stopping the tasks leaves the menu running.
    if (!ctx->Sleep(kInstallExitDelay)) return;
    // Quitting the menu makes RunTray stop the application and the process exit with status 0.
    // Without a menu (a test's application) there is nothing to quit.
    base::MutexLock lock(&mu_);
    if (tray_ != nullptr) tray_->Quit();
  });
  return {};
}

void App::SetOnChange(std::function<void()> on_change) {
  base::MutexLock lock(&mu_);
  on_change_ = std::move(on_change);
}

// The callback is copied under the lock and called outside it, so it may itself call SetOnChange
// or take `mu_` without blocking on itself.
void App::changed() {
  std::function<void()> f;
  {
    base::MutexLock lock(&mu_);
    f = on_change_;
  }
  if (f) f();
}

// ---- Settings.

base::Result<void> App::ApplySettings(const config::Settings& o, const config::Settings& n) {
  // Problems are gathered rather than returned at once, so every change is still tried; they come
  // back joined by "; " as one error.
  std::vector<std::string> notes;
  // Also reapplied when the computer's own login-item state disagrees with the new setting, even
  // if the setting did not change.
  if (o.auto_start != n.auto_start || os_->AutoStartEnabled() != n.auto_start) {
    auto r = os_->SetAutoStart(n.auto_start ? platform::AutoStart::kOn : platform::AutoStart::kOff,
                               deps_.executable);
    if (!r) notes.push_back("open at login: " + r.error().message());
  }
  if (o.https_port != n.https_port || o.http_port != n.http_port) {
    // Reconciling runs on a task, so the request that saved the settings is answered without
    // waiting for listeners to reopen.
    tasks_.Go([this](const base::ContextPtr&) { listeners_->Reconcile(); });
  }
  if (o.admin_port != n.admin_port) {
    // The settings-page port is opened only in Start, so a change is only noted here.
    notes.push_back("the settings-page port changes after EmberSlate restarts");
  }
  // Clearing the folder loads nothing and leaves the engine's current LaunchBox runner in place.
  if (o.launchbox_root != n.launchbox_root && !n.launchbox_root.empty()) {
    tasks_.Go([this, root = n.launchbox_root](const base::ContextPtr&) { loadLaunchBox(root); });
  }
  // Called whether or not some change failed, so the menu reflects the saved settings.
  changed();
  if (!notes.empty()) return base::Fail(fmt::format("{}", fmt::join(notes, "; ")));
  return {};
}

// ---- What the user sees.

std::string App::LANURL() {
  const auto addrs = netutil::LANAddrs(*shown_interfaces_);
  if (addrs.empty()) return "no home network found";
  return fmt::format("https://{}:{}", addrs.front().ip, store_->Get()->settings.https_port);
}

std::string App::Status() {
  if (store_->Get()->settings.paused) return "EmberSlate \u2014 paused";
  return "EmberSlate \u2014 " + LANURL();
}

std::string App::AdminURL(std::string_view tab) {
  const config::Snapshot cfg = store_->Get();
  std::string url =
      fmt::format("http://127.0.0.1:{}/#k={}", cfg->settings.admin_port, cfg->admin_key);
  if (!tab.empty()) url += fmt::format("&tab={}", tab);
  return url;
}

void App::OpenSettings(std::string_view tab) {
  const std::string url = AdminURL(tab);
  if (auto r = os_->OpenBrowser(url); !r) {
    log_->Printf("opening browser: {}", base::LogSafe(r.error().message()));
  }
  // The address is also passed to `show_address` when given, whether or not the browser opened.
  if (deps_.show_address) deps_.show_address(url);
}

// Blocks in the menu's Run; its first callback makes every change notice refresh the menu, its
// second stops the application.
void App::RunTray(StatusItem& item, OpenPairing open) {
  // Shared with the change notice, which another thread may be running when the menu ends.
  auto menu = std::make_shared<Menu>(
      Menu::Deps{.store = *store_,
                 .computer = *os_,
                 .log = *log_,
                 .status = [this] { return Status(); },
                 .open_settings = [this](std::string_view tab) { OpenSettings(tab); },
                 .applier = *host_,
                 .platform = platform_},
      item);
  {
    base::MutexLock lock(&mu_);
    // Set so installUpdate can quit the menu once an update is installed.
    tray_ = &item;
  }
  menu->Run(
      open == OpenPairing::kYes, [this, menu] { SetOnChange([menu] { menu->Refresh(); }); },
      [this] { Stop(); });
  // The change notice is cleared before the menu is forgotten, so no later change refreshes a menu
  // that has ended.
  SetOnChange(nullptr);
  base::MutexLock lock(&mu_);
  tray_ = nullptr;
}

// ---- LaunchBox.

void App::loadLaunchBox(const std::string& root) {
  // Each launch is stored as the last game under an ID made from "launchbox" and the game's ID,
  // and logged.
  auto on_launch = [this](const importer::LaunchBoxGame& game) {
    server::SetLastGame(*store_, importer::MakeID("launchbox", game.id));
    log_->Printf("launched {} [{}]", base::LogSafe(game.title), base::LogSafe(game.platform));
  };
  auto loaded =
      importer::LoadLaunchBox(deps_.importers, root, *os_, log_->Func(), std::move(on_launch));
  // A failed load is only logged; the engine keeps whatever runner it had.
  if (!loaded) {
    log_->Printf("LaunchBox: {}", base::LogSafe(loaded.error().message()));
    return;
  }
  engine_->SetLaunchBox(loaded->runner);
}

}  // namespace emberslate::app
