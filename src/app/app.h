// The application object: builds every long-lived part of EmberSlate in a fixed order (data
// folder, log, configuration, library, certificate authority, the Mac, the action engine, the
// HTTP service), opens the listeners the settings ask for, keeps the phone listeners in step with
// the Mac's changing network addresses, runs the periodic background work, applies changed
// settings, connects the library importers to the Mac, runs the menu-bar menu, and stops
// everything in order.
//
// The entry point makes one App and keeps it for the life of the process: New, Start, then
// RunTray on the main thread, which returns after the user quit (and Stop ran). Every other public
// operation may be called from any thread: the listener table is guarded by mu_, the configuration
// by its store.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "actions/engine.h"
#include "app/options.h"
#include "app/tray.h"
#include "auth/pairing.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/tasks.h"
#include "base/thread_annotations.h"
#include "config/store.h"
#include "http/server.h"
#include "importer/library.h"
#include "logx/logger.h"
#include "netutil/lan.h"
#include "platform/folders.h"
#include "platform/os.h"
#include "server/service.h"
#include "tlsutil/manager.h"

namespace emberslate::app {

// Written into the start line of the log: the platform the program stands for.
inline constexpr const char* kOSName = "darwin";
inline constexpr const char* kArchName = "amd64";
// What the update endpoints are told about this build.
inline constexpr const char* kUpdateArch = "universal";
inline constexpr const char* kUpdateKind = "dmg";

// How often the background loop looks at the network addresses, and runs its background round.
inline constexpr std::chrono::milliseconds kAddressCheckPeriod = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kBackgroundPeriod = std::chrono::hours(6);
// The first update check waits this long after start, so that it never slows the start down.
inline constexpr std::chrono::milliseconds kFirstUpdateDelay = std::chrono::seconds(15);
// The time limit of one background round.
inline constexpr std::chrono::milliseconds kBackgroundLimit = std::chrono::seconds(60);
// How long each listener may finish its open requests when the application stops.
inline constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(2);

// The error of an importer or loader that this build does not have yet: "not available yet".
extern const base::Error kNotAvailable;

// What an update check found: the newest offered version and whether it is newer than this build.
struct UpdateOffer {
  std::string version;
  bool newer = false;
};

// A LaunchBox game that was just started (for the "last game" the voice commands refer to).
struct LaunchBoxGame {
  std::string id;  // LaunchBox's own id of the game
  std::string title;
  std::string platform;
};

// What loading a LaunchBox folder gives: its games as library items, and the runner that starts
// them.
struct LaunchBoxLoad {
  std::vector<importer::Item> items;
  std::shared_ptr<actions::LaunchBoxRunner> runner;
};

// The library's importers and the LaunchBox loader. The application adds what only it knows (the
// launchers' folders on this Mac, the messages for a launcher that is not installed) and calls
// these for the work itself. A member left empty makes its import fail with kNotAvailable.
struct Sources {
  // The applications inside `dirs`. Never fails.
  std::function<std::vector<importer::Item>(const std::vector<std::string>& dirs)> walk_mac_apps;
  std::function<base::Result<std::vector<importer::Item>>(const std::string& steam_root)>
      import_steam;
  std::function<base::Result<std::vector<importer::Item>>(const std::string& manifests_dir)>
      import_epic;
  std::function<base::Result<std::vector<importer::Item>>(const std::string& library,
                                                          const std::string& app)>
      import_openemu;
  // Whether `folder` is a LaunchBox folder (for detection).
  std::function<bool(const std::string& folder)> is_launchbox_root;
  // Loads the LaunchBox folder `root` and makes its runner, which starts programs through `os`,
  // logs through `logf` and reports every launched game to `on_launch`.
  using OnLaunch = std::function<void(const LaunchBoxGame& game)>;
  std::function<base::Result<LaunchBoxLoad>(const std::string& root, platform::OS& os,
                                            logx::LogFunc logf, OnLaunch on_launch)>
      load_launchbox;
};

// A periodic tick for the background loop; destroying it stops the ticks and waits for a tick in
// progress.
class Ticker {
 public:
  virtual ~Ticker() = default;
};
using TickerFactory =
    std::function<std::unique_ptr<Ticker>(std::chrono::milliseconds period, std::function<void()>)>;
// A ticker on a thread of its own that calls `tick` every `period`.
std::unique_ptr<Ticker> NewTicker(std::chrono::milliseconds period, std::function<void()> tick);

// What the application stands on. Everything left unset is the real thing of this host.
struct Deps {
  std::string version = kVersion;
  // Makes the platform object; NewHostOS when unset.
  std::function<std::unique_ptr<platform::OS>(logx::LogFunc)> make_os;
  // The network-interface list; the machine's own when null.
  std::shared_ptr<const netutil::InterfaceLister> interfaces;
  // The user's folders (login item, launchers); read from the process when unset.
  std::optional<platform::HostEnv> host_env;
  // The absolute path of the running program, written into the login item; when empty, the
  // program's path as the system reports it.
  std::string executable;
  // The background loop's tickers; NewTicker when unset.
  TickerFactory ticker;
  // The first update check's pause; waits on the context when unset.
  std::function<base::Result<void>(const base::ContextPtr&, std::chrono::milliseconds)> sleep;
  // Asks the update server for the newest version. Unset: no update check is made.
  std::function<base::Result<UpdateOffer>(const base::ContextPtr&)> check_update;
  Sources sources;
  // The clock of the log, the library and the certificate authority; the system clock when null.
  const base::Clock* clock = nullptr;
  int io_threads = 2;
};

// The absolute path of the program started as `start_path` from the folder `start_dir`: an
// absolute path as it is, a relative one (without a leading "./") joined to `start_dir`.
std::string ResolveExecutable(std::string_view start_path, std::string_view start_dir);

// Whether RunTray opens the settings page on its pairing tab as soon as the menu is ready.
enum class OpenPairing { kNo, kYes };

class App {
 public:
  // Builds the application, in this order: the data folder (the default one when
  // options.data_dir is empty; made with permissions 0700), the log and its start line, the
  // configuration store, the library, the certificate authority, the platform object, the action
  // engine and the service object; then fills the importer table, completes the service and, when
  // a LaunchBox folder is set, starts loading it in the background. Fails with the folder's
  // error, "config: …", "library: …" or "certificate: …".
  static base::Result<std::unique_ptr<App>> New(const Options& options, Deps deps = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Opens the settings listener on 127.0.0.1 at adminPort, the phone and landing listeners, and
  // starts the background loop. Fails with "settings page port %d is in use (is another
  // EmberSlate running?): …", leaving nothing open.
  base::Result<void> Start();
  // Ends the background loop, shuts every listener down (each gets kStopGrace for its open
  // requests), logs "EmberSlate stopped" and closes the log. Later calls do nothing.
  void Stop();

  // Applies changed settings: the login item, the phone and landing ports, the LaunchBox folder.
  // Fails with the notes for the user joined by "; " ("open at login: …", "the settings-page port
  // changes after EmberSlate restarts").
  base::Result<void> applySettings(const config::Settings& old_settings,
                                   const config::Settings& new_settings);

  // The menu's tooltip: "EmberSlate — paused", or "EmberSlate — " and LANURL.
  std::string Status();
  // The phone address shown to the user ("https://192.168.1.20:8765"), or "no home network found".
  std::string LANURL();
  // The settings-page address with the admin key, and "&tab=" with `tab` when it is not empty.
  std::string AdminURL(std::string_view tab);
  // Opens the settings page on `tab` in the default browser; a failure is logged.
  void OpenSettings(std::string_view tab);

  // Runs the menu-bar menu on `item` until the user quits, then runs Stop. Call on the main
  // thread, once, after Start.
  void RunTray(StatusItem& item, OpenPairing open);

  // Called (from any thread) after anything the menu shows may have changed; null for none.
  void SetOnChange(std::function<void()> on_change);

  // Keys of the open listeners ("phone|127.0.0.1:8765"), sorted.
  std::vector<std::string> ListenerKeys();
  // The addresses the phone listeners were last set up for, sorted.
  std::vector<std::string> Bound();

  const Options& Opt() const { return opt_; }
  logx::Logger& Log() { return *log_; }
  config::Store& Store() { return *store_; }
  importer::Library& Lib() { return *lib_; }
  platform::OS& OS() { return *os_; }
  tlsutil::Manager& TLS() { return *tls_; }
  server::App& Srv() { return *srv_; }
  actions::Engine& Engine() { return *engine_; }

 private:
  class Extras;
  struct Tray;

  App(const Options& options, Deps deps);

  base::Result<void> listen(const std::string& role, const std::string& address,
                            http::Handler handler, bool tls);
  void reconcile();
  // Whether the listeners being opened may use ports that were closed a moment ago.
  enum class Ports { kAsTheyWere, kJustClosed };
  void reconcile(Ports ports);
  void restartLAN();
  // Ends the background loop and the background tasks, then takes every listener out of the table
  // (no listener opens afterwards) and gives them to the caller to close.
  std::map<std::string, std::unique_ptr<http::Server>> halt();
  void loop();
  void background(bool first);
  void checkAddresses();
  void changed();
  std::vector<std::string> bindAddrs() const;
  std::string pcName();

  base::Result<std::vector<importer::Item>> importStartMenu();
  base::Result<std::vector<importer::Item>> importSteam();
  base::Result<std::vector<importer::Item>> importEpic();
  base::Result<std::vector<importer::Item>> importOpenEmu();
  base::Result<std::vector<importer::Item>> loadLaunchBox(const std::string& root);

  // The menu (tray.cc).
  void setTrayIcon(StatusItem& item, bool paused);
  void refresh(Tray& tray);
  void clickLoop(const std::shared_ptr<Tray>& tray);
  base::Json permissions();
  bool installed();

  Options opt_;
  Deps deps_;
  platform::HostEnv env_;
  base::SystemClock system_clock_;
  const base::Clock* clock_ = nullptr;

  // Declared in the order New makes them; they are destroyed in reverse, so the listeners go
  // before the transport that runs them, and the transport (which waits for running handlers)
  // before the service and the parts the handlers use.
  std::unique_ptr<logx::Logger> log_;
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<importer::Library> lib_;
  std::unique_ptr<tlsutil::Manager> tls_;
  std::unique_ptr<platform::OS> os_;
  std::unique_ptr<actions::Engine> engine_;
  std::unique_ptr<auth::Pairer> pairer_;
  std::unique_ptr<Extras> extras_;
  std::unique_ptr<server::App> srv_;
  std::unique_ptr<http::Runtime> runtime_;

  // The stop signal: cancelled once, by Stop; ends the loop's waits and background rounds.
  base::ContextPtr stop_ctx_;

  std::mutex mu_;  // guards the listener table, bound_, lb_runner_, on_change_ and stopped_
  std::map<std::string, std::unique_ptr<http::Server>> listeners_ GUARDED_BY(mu_);
  std::vector<std::string> bound_ GUARDED_BY(mu_);
  std::shared_ptr<actions::LaunchBoxRunner> lb_runner_ GUARDED_BY(mu_);
  std::function<void()> on_change_ GUARDED_BY(mu_);
  bool stopped_ GUARDED_BY(mu_) = false;  // no listener opens any more

  // Every request reads the Mac's name, so it has a lock of its own.
  std::mutex name_mu_;                        // guards pc_name_
  std::string pc_name_ GUARDED_BY(name_mu_);  // the Mac's name as last read

  std::atomic<bool> stop_called_{false};

  std::mutex loop_mu_;  // guards the loop's pending events
  std::condition_variable loop_cv_;
  bool address_due_ GUARDED_BY(loop_mu_) = false;
  bool background_due_ GUARDED_BY(loop_mu_) = false;
  bool loop_stop_ GUARDED_BY(loop_mu_) = false;
  std::thread loop_thread_;

  // Short-lived background work: listener restarts and LaunchBox loads. Declared last, so it
  // has ended before anything it uses goes away.
  base::TaskGroup tasks_;
};

}  // namespace emberslate::app
