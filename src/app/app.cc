#include "app/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "base/files.h"
#include "base/text.h"
#include "platform/host.h"
#include "server/web_files.h"

namespace emberslate::app {

const base::Error kNotAvailable = base::Error::Sentinel("not available yet");

namespace {

void writeStderr(std::string_view line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path of this program as the system reports it, or "" when it cannot say.
std::string systemExecutable() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

class ThreadTicker final : public Ticker {
 public:
  ThreadTicker(std::chrono::milliseconds period, std::function<void()> tick)
      : thread_([period, tick = std::move(tick)](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          while (!cv.wait_for(lock, stop, period, [] { return false; }) && !stop.stop_requested()) {
            tick();
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<Ticker> NewTicker(std::chrono::milliseconds period, std::function<void()> tick) {
  return std::make_unique<ThreadTicker>(period, std::move(tick));
}

std::string ResolveExecutable(std::string_view start_path, std::string_view start_dir) {
  if (start_path.starts_with("/")) return base::CleanPath(start_path);
  while (start_path.starts_with("./")) start_path.remove_prefix(2);
  return base::CleanPath(base::JoinPath(start_dir, start_path));
}

// The service's view of the Mac: icons and the browser, from the platform object.
class App::Extras final : public server::Extras {
 public:
  explicit Extras(platform::OS& os) : os_(os) {}
  base::Result<std::string> ExtractIconPNG(const std::string& path, int size) override {
    return os_.ExtractIconPNG(path, size);
  }
  base::Result<void> OpenBrowser(const std::string& url) override { return os_.OpenBrowser(url); }

 private:
  platform::OS& os_;
};

App::App(const Options& options, Deps deps) : opt_(options), deps_(std::move(deps)) {
  env_ = deps_.host_env ? *deps_.host_env : platform::HostEnv::FromProcess();
  clock_ = deps_.clock ? deps_.clock : &system_clock_;
  if (!deps_.make_os) deps_.make_os = platform::NewHostOS;
  if (!deps_.interfaces) deps_.interfaces = std::make_shared<netutil::SystemInterfaces>();
  if (!deps_.ticker) deps_.ticker = NewTicker;
  if (!deps_.sleep) {
    deps_.sleep = [](const base::ContextPtr& ctx, std::chrono::milliseconds d) {
      return ctx->Sleep(d);
    };
  }
  if (deps_.executable.empty()) deps_.executable = systemExecutable();
}

base::Result<std::unique_ptr<App>> App::New(const Options& options, Deps deps) {
  std::unique_ptr<App> a(new App(options, std::move(deps)));
  if (a->opt_.data_dir.empty()) a->opt_.data_dir = platform::DataDir(a->env_);
  const std::string& data = a->opt_.data_dir;
  if (auto r = base::MakeDirs(data, 0700); !r) return base::Fail(r.error());

  a->stop_ctx_ = base::Context::WithCancel(base::Context::Background());

  logx::Logger::Options log_options{.dir = platform::LogDir(a->env_, data),
                                    .name = "emberslate",
                                    .max_bytes = 2097152,
                                    .keep = 3,
                                    .clock = a->clock_};
  if (a->opt_.console) log_options.echo = writeStderr;
  a->log_ = std::make_unique<logx::Logger>(std::move(log_options));
  a->log_->Printf("EmberSlate {} starting ({}/{}), data in {}", a->deps_.version, kOSName,
                  kArchName, data);

  auto store = config::Store::Open(base::JoinPath(data, "config.json"), *a->clock_);
  if (!store) return base::Fail(base::Wrap(store.error(), "config: "));
  a->store_ = std::move(*store);

  auto lib = importer::OpenLibrary(base::JoinPath(data, "library.json"), {.clock = *a->clock_});
  if (!lib) return base::Fail(base::Wrap(lib.error(), "library: "));
  a->lib_ = std::move(*lib);

  auto tls = tlsutil::Manager::Open(base::JoinPath(data, "tls"), *a->clock_);
  if (!tls) return base::Fail(base::Wrap(tls.error(), "certificate: "));
  a->tls_ = std::move(*tls);

  a->os_ = a->deps_.make_os(a->log_->Func());
  a->engine_ = std::make_unique<actions::Engine>(*a->os_, actions::EngineOptions{.macro_slots = 2});

  App* self = a.get();
  a->pairer_ = std::make_unique<auth::Pairer>(*a->clock_);
  a->extras_ = std::make_unique<Extras>(*a->os_);
  {
    // The service asks for the Mac's name on every request (the Host check); reading it means
    // running a tool, so the service gets the name as last read, which reconcile refreshes.
    std::lock_guard lock(a->name_mu_);
    a->pc_name_ = a->os_->PCName();
  }
  a->srv_ = std::make_unique<server::App>();
  server::App& s = *a->srv_;
  s.store = a->store_.get();
  s.lib = a->lib_.get();
  s.engine = a->engine_.get();
  s.tls = a->tls_.get();
  s.extras = a->extras_.get();
  s.pairer = a->pairer_.get();
  s.logf = a->log_->Func();
  s.log_tail = [self](size_t n) { return self->log_->Tail(n); };
  s.version = a->deps_.version;
  s.web = &server::EmbeddedWeb();
  s.data_dir = data;
  s.log_dir = platform::LogDir(a->env_, data);
  s.arch = kUpdateArch;
  s.os = kOSName;
  s.lan_addrs = [self] { return netutil::LANAddrs(*self->deps_.interfaces); };
  s.pc_name = [self] { return self->pcName(); };
  s.detect_launchbox = [self]() -> std::string {
    const auto& test = self->deps_.sources.is_launchbox_root;
    if (!test) return "";
    return platform::DetectLaunchBox(self->env_, test);
  };
  s.on_settings = [self](const config::Settings& o, const config::Settings& n) {
    return self->applySettings(o, n);
  };
  // Installing an update belongs to the self-update part of the program; until it is there the
  // service can only announce updates, as on a store build.
  s.update_kind = kUpdateKind;
  s.permissions = [self] { return self->permissions(); };
  s.installed = [self] { return self->installed(); };
  s.open_permission = [self](const std::string& name) {
    return self->os_->OpenPrivacySettings(name);
  };

  s.importers["startmenu"] = [self] { return self->importStartMenu(); };
  s.importers["steam"] = [self] { return self->importSteam(); };
  s.importers["epic"] = [self] { return self->importEpic(); };
  s.importers["openemu"] = [self] { return self->importOpenEmu(); };

  s.Init();
  a->runtime_ = std::make_unique<http::Runtime>(a->deps_.io_threads);

  if (const std::string root = a->store_->Get()->settings.launchbox_root; !root.empty()) {
    a->tasks_.Go([self, root](const base::ContextPtr&) { (void)self->loadLaunchBox(root); });
  }
  return a;
}

App::~App() {
  // Stop may not have run (a start that failed); leave quietly, but never with threads running.
  for (auto& [key, srv] : halt()) srv->Close();
}

std::map<std::string, std::unique_ptr<http::Server>> App::halt() {
  if (stop_ctx_) stop_ctx_->Cancel();
  {
    std::lock_guard lock(loop_mu_);
    loop_stop_ = true;
  }
  loop_cv_.notify_all();
  if (loop_thread_.joinable()) loop_thread_.join();
  tasks_.Stop();
  std::map<std::string, std::unique_ptr<http::Server>> listeners;
  std::lock_guard lock(mu_);
  stopped_ = true;
  listeners.swap(listeners_);
  return listeners;
}

// ---- Listeners.

base::Result<void> App::listen(const std::string& role, const std::string& address,
                               http::Handler handler, bool tls) {
  http::ServerOptions options;
  if (tls) {
    tlsutil::Manager* manager = tls_.get();
    options.certificate = [manager](SSL* ssl) -> base::Result<void> {
      auto cert = manager->GetCertificate();
      if (!cert) return base::Fail(cert.error());
      return (*cert)->InstallOn(ssl);
    };
  }
  auto srv = http::Server::Listen(*runtime_, address, std::move(handler), std::move(options));
  if (!srv) return base::Fail(srv.error());
  const std::string key = role + "|" + address;
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      (*srv)->Close();
      return base::Fail("EmberSlate is stopping");
    }
    if (listeners_.contains(key)) {
      (*srv)->Close();
      return base::Fail(base::Errorf("already listening on {}", address));
    }
    listeners_[key] = std::move(*srv);
  }
  log_->Printf("listening: {} on {}", role, address);
  return {};
}

std::vector<std::string> App::bindAddrs() const {
  std::vector<std::string> addrs = netutil::BindAddrs(*deps_.interfaces);
  std::sort(addrs.begin(), addrs.end());
  return addrs;
}

std::string App::pcName() {
  std::lock_guard lock(name_mu_);
  return pc_name_;
}

base::Result<void> App::Start() {
  const int port = store_->Get()->settings.admin_port;
  if (auto r = listen("admin", fmt::format("127.0.0.1:{}", port), srv_->AdminHandler(), false);
      !r) {
    return base::Fail(base::Wrapf(
        r.error(), "settings page port {} is in use (is another EmberSlate running?): {}", port,
        r.error().message()));
  }
  reconcile();
  loop_thread_ = std::thread([this] { loop(); });
  return {};
}

void App::reconcile() { reconcile(Ports::kAsTheyWere); }

void App::reconcile(Ports ports) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }
  const config::Snapshot cfg = store_->Get();
  const std::vector<std::string> addrs = bindAddrs();

  const std::string name = os_->PCName();
  {
    std::lock_guard lock(name_mu_);
    pc_name_ = name;
  }
  auto issued = tls_->SetHosts(addrs, {"localhost", base::ToLowerASCII(name) + ".local"});
  if (!issued) {
    log_->Printf("certificate: {}", issued.error().message());
  } else if (*issued) {
    log_->Printf("certificate issued for {}", join(addrs, ", "));
  }

  http::Handler phone = srv_->PhoneHandler();
  std::vector<std::string> wanted;
  for (const std::string& a : addrs) {
    wanted.push_back(fmt::format("phone|{}:{}", a, cfg->settings.https_port));
    wanted.push_back(fmt::format("landing|{}:{}", a, cfg->settings.http_port));
  }

  std::vector<std::unique_ptr<http::Server>> closing;
  {
    std::lock_guard lock(mu_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->first.starts_with("admin|")) {
        ++it;
        continue;
      }
      if (auto w = std::find(wanted.begin(), wanted.end(), it->first); w != wanted.end()) {
        wanted.erase(w);
        ++it;
        continue;
      }
      log_->Printf("closing listener {}", it->first);
      closing.push_back(std::move(it->second));
      it = listeners_.erase(it);
    }
    bound_ = addrs;
  }
  for (auto& srv : closing) srv->Close();
  if (!closing.empty()) ports = Ports::kJustClosed;

  for (const std::string& key : wanted) {
    const size_t bar = key.find('|');
    const std::string role = key.substr(0, bar);
    const std::string address = key.substr(bar + 1);
    const auto open = [&] {
      if (role == "phone") return listen(role, address, phone, true);
      return listen(role, address, srv_->LandingHandler(phone), false);
    };
    base::Result<void> r = open();
    // A closed listener lets go of its port a moment after Close returns; a port that was just
    // ours is worth a few more tries before it counts as taken.
    for (int i = 0; !r && ports == Ports::kJustClosed && i < 40 &&
                    r.error().message().find("in use") != std::string::npos;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      r = open();
    }
    if (!r) log_->Printf("cannot listen on {}: {}", address, r.error().message());
  }
  changed();
}

void App::restartLAN() {
  std::vector<std::unique_ptr<http::Server>> closing;
  {
    std::lock_guard lock(mu_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->first.starts_with("admin|")) {
        ++it;
        continue;
      }
      closing.push_back(std::move(it->second));
      it = listeners_.erase(it);
    }
  }
  for (auto& srv : closing) srv->Close();
  reconcile(closing.empty() ? Ports::kAsTheyWere : Ports::kJustClosed);
}

std::vector<std::string> App::ListenerKeys() {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  for (const auto& [key, srv] : listeners_) keys.push_back(key);
  return keys;
}

std::vector<std::string> App::Bound() {
  std::lock_guard lock(mu_);
  return bound_;
}

// ---- The background loop.

void App::loop() {
  const auto post = [this](bool* due) {
    {
      std::lock_guard lock(loop_mu_);
      *due = true;
    }
    loop_cv_.notify_all();
  };
  std::unique_ptr<Ticker> addresses =
      deps_.ticker(kAddressCheckPeriod, [this, post] { post(&address_due_); });
  std::unique_ptr<Ticker> rounds =
      deps_.ticker(kBackgroundPeriod, [this, post] { post(&background_due_); });
  background(true);
  for (;;) {
    bool address = false, round = false;
    {
      std::unique_lock lock(loop_mu_);
      loop_cv_.wait(lock, [this] { return loop_stop_ || address_due_ || background_due_; });
      if (loop_stop_) break;
      std::swap(address, address_due_);
      std::swap(round, background_due_);
    }
    if (round) background(false);
    if (address) checkAddresses();
  }
}

void App::checkAddresses() {
  const std::string old_text = join(Bound(), ",");
  const std::string new_text = join(bindAddrs(), ",");
  if (old_text == new_text) return;
  log_->Printf("network addresses changed: {} -> {}", old_text, new_text);
  reconcile();
}

void App::background(bool first) {
  const auto ctx = base::Context::WithTimeout(stop_ctx_, kBackgroundLimit);
  if (!deps_.check_update || deps_.version == "dev") return;
  if (!store_->Get()->settings.update_check) return;
  if (first && !deps_.sleep(ctx, kFirstUpdateDelay)) return;
  auto offer = deps_.check_update(ctx);
  // A failed check is retried by the next round; it is no news for the log.
  if (!offer || !offer->newer) return;
  log_->Printf("update available: {}", offer->version);
  changed();
}

void App::SetOnChange(std::function<void()> on_change) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(on_change);
}

void App::changed() {
  std::function<void()> f;
  {
    std::lock_guard lock(mu_);
    f = on_change_;
  }
  if (f) f();
}

void App::Stop() {
  if (stop_called_.exchange(true)) return;
  // The listeners leave the table under the lock but shut down outside it: requests still being
  // answered may need the lock (a settings change reports to the menu) to finish in their grace.
  for (auto& [key, srv] : halt()) srv->Shutdown(kStopGrace);
  log_->Log("EmberSlate stopped");
  log_->Close();
}

// ---- Settings.

base::Result<void> App::applySettings(const config::Settings& o, const config::Settings& n) {
  std::vector<std::string> notes;
  if (o.auto_start != n.auto_start || platform::AutoStartEnabled(env_) != n.auto_start) {
    auto r = platform::SetAutoStart(
        env_, n.auto_start ? platform::AutoStart::kOn : platform::AutoStart::kOff,
        deps_.executable);
    if (!r) notes.push_back("open at login: " + r.error().message());
  }
  if (o.https_port != n.https_port || o.http_port != n.http_port) {
    tasks_.Go([this](const base::ContextPtr&) { restartLAN(); });
  }
  if (o.admin_port != n.admin_port) {
    notes.push_back("the settings-page port changes after EmberSlate restarts");
  }
  if (o.launchbox_root != n.launchbox_root && !n.launchbox_root.empty()) {
    tasks_.Go(
        [this, root = n.launchbox_root](const base::ContextPtr&) { (void)loadLaunchBox(root); });
  }
  changed();
  if (!notes.empty()) return base::Fail(join(notes, "; "));
  return {};
}

// ---- What the user sees.

std::string App::LANURL() {
  const auto addrs = netutil::LANAddrs(*deps_.interfaces);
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
  if (auto r = os_->OpenBrowser(AdminURL(tab)); !r) {
    log_->Printf("opening browser: {}", r.error().message());
  }
}

// ---- Importers.

base::Result<std::vector<importer::Item>> App::importStartMenu() {
  if (!deps_.sources.walk_mac_apps) return base::Fail(kNotAvailable);
  return deps_.sources.walk_mac_apps(platform::MacAppDirs(env_));
}

base::Result<std::vector<importer::Item>> App::importSteam() {
  const std::string root = platform::SteamRoot(env_);
  if (root.empty()) return base::Fail("Steam isn\u2019t installed on this computer");
  if (!deps_.sources.import_steam) return base::Fail(kNotAvailable);
  return deps_.sources.import_steam(root);
}

base::Result<std::vector<importer::Item>> App::importEpic() {
  const std::string dir =
      platform::appSupport(env_, {"Epic", "EpicGamesLauncher", "Data", "Manifests"});
  if (dir.empty() || !isFolder(dir)) {
    return base::Fail("Epic Games Launcher isn\u2019t installed on this computer");
  }
  if (!deps_.sources.import_epic) return base::Fail(kNotAvailable);
  return deps_.sources.import_epic(dir);
}

base::Result<std::vector<importer::Item>> App::importOpenEmu() {
  const platform::OpenEmuPlaces places = platform::OpenEmuLibrary(env_);
  if (places.app.empty()) {
    return base::Fail("OpenEmu isn\u2019t installed (looked in /Applications and ~/Applications)");
  }
  if (places.library.empty()) {
    return base::Fail("OpenEmu has no game library yet \u2014 add some games in OpenEmu first");
  }
  if (!deps_.sources.import_openemu) return base::Fail(kNotAvailable);
  return deps_.sources.import_openemu(places.library, places.app);
}

base::Result<std::vector<importer::Item>> App::loadLaunchBox(const std::string& root) {
  if (!deps_.sources.load_launchbox) {
    log_->Printf("LaunchBox: {}", kNotAvailable.message());
    return base::Fail(kNotAvailable);
  }
  auto on_launch = [this](const LaunchBoxGame& game) {
    const std::string id = importer::MakeID("launchbox", game.id);
    (void)store_->Update([&](config::Config& c) -> base::Result<void> {
      c.last_game = id;
      return {};
    });
    log_->Printf("launched {} [{}]", game.title, game.platform);
  };
  auto loaded = deps_.sources.load_launchbox(root, *os_, log_->Func(), std::move(on_launch));
  if (!loaded) {
    log_->Printf("LaunchBox: {}", loaded.error().message());
    return base::Fail(loaded.error());
  }
  {
    std::lock_guard lock(mu_);
    lb_runner_ = loaded->runner;
  }
  engine_->SetLaunchBox(loaded->runner);
  return std::move(loaded->items);
}

}  // namespace emberslate::app
