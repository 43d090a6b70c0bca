// The application object: the composition root of EmberSlate. It builds every long-lived part in
// a fixed order (data folder, log, configuration, library, certificate authority, the computer,
// the action engine, the HTTP service), wires them together and owns them, together with a few
// parts of one job each: the listener set (listeners.h), the background loop (loop.h) and the menu
// (menu.h). It also applies changed settings and loads the LaunchBox folder; the library's sources
// stand behind their own seam (importer/sources.h).
//
// The entry point makes one App and keeps it for the life of the process: New, Start, then
// RunTray on the main thread, which returns after the user quit (and Stop ran). Every other public
// operation may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/engine.h"
#include "app/listeners.h"
#include "app/loop.h"
#include "app/options.h"
#include "app/tray.h"
#include "auth/pairing.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/tasks.h"
#include "config/store.h"
#include "http/server.h"
#include "importer/library.h"
#include "importer/sources.h"
#include "logx/logger.h"
#include "netutil/lan.h"
#include "platform/computer.h"
#include "platform/folders.h"
#include "platform/session.h"
#include "server/host.h"
#include "server/service.h"
#include "tlsutil/manager.h"
#include "update/checker.h"

namespace emberslate::app {

// Written into the start line of the log, after the platform's OS name (platform::OSName).
inline constexpr const char* kArchName = "amd64";
// What the update endpoints are told about this build.
inline constexpr const char* kUpdateArch = "universal";
inline constexpr const char* kUpdateKind = "dmg";
// How this build is distributed: "direct" installs its own updates; a "store" build only reports
// them, the store updating it.
inline constexpr std::string_view kChannel = "direct";
// After the swap script started, the application stops this much later (the settings page gets
// its answer first), so the script can replace it.
inline constexpr std::chrono::milliseconds kInstallExitDelay = std::chrono::milliseconds(1500);

// How often the background loop looks at the network addresses, and runs its update round.
inline constexpr std::chrono::milliseconds kAddressCheckPeriod = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kBackgroundPeriod = std::chrono::hours(6);
// The first update round waits this long after start, so that it never slows the start down.
inline constexpr std::chrono::milliseconds kFirstUpdateDelay = std::chrono::seconds(15);
// The time limit of one background round.
inline constexpr std::chrono::milliseconds kBackgroundLimit = std::chrono::seconds(60);
// How long the listeners, all together, may finish their open requests when the application
// stops.
inline constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(2);

// What the application stands on. Everything left unset is the real thing of this host.
struct Deps {
  std::string version = kVersion;
  // The platform the program drives, with what is known of the desktop session; the session probe
  // of the process (platform::ProbeSession) when unset.
  std::optional<platform::SessionChoice> session;
  // Makes the computer; when unset, platform::NewComputer for `session`.
  std::function<std::unique_ptr<platform::Computer>(logx::LogFunc)> make_os;
  // The network-interface list; the machine's own when null.
  std::shared_ptr<const netutil::InterfaceLister> interfaces;
  // The interfaces whose addresses the user is shown (pairing codes, the menu); `interfaces` when
  // null.
  std::shared_ptr<const netutil::InterfaceLister> shown_interfaces;
  // Hears every address of the settings page the program opens in the browser; nothing when unset.
  std::function<void(const std::string&)> show_address;
  // The user's folders (login item, launchers); read from the process when unset.
  std::optional<platform::HostEnv> host_env;
  // The absolute path of the running program, written into the login item; when empty, the
  // program's path as the system reports it.
  std::string executable;
  // Where updates come from (the product's update server, release key and the system's
  // authorities by default), and whether downloads may come from any host.
  update::Checker::Options update;
  update::AnyHost update_any_host = update::AnyHost::kNo;
  // The work of the library's imports and of loading LaunchBox.
  importer::Importers importers;
  // The one clock: the log, the library, the certificate authority, the loop and every context
  // the application makes. The machine's when null.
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
  // Builds the application, in this order: the session (probed unless given), the data folder
  // (the default one when options.data_dir is empty; made with permissions 0700), the log with its
  // start line and the platform's line, the configuration store, the library, the certificate
  // authority, the computer (its capabilities logged), the action engine and the service object;
  // then, when a LaunchBox folder is set, starts loading it in the background. Fails with the
  // session probe's error (platform::kUnknownPlatform), the folder's error, "config: …",
  // "library: …", "certificate: …" or "service: …".
  static base::Result<std::unique_ptr<App>> New(const Options& options, Deps deps = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Opens the settings listener on 127.0.0.1 at adminPort, the phone and landing listeners, and
  // starts the background loop. Fails with "settings page port %d is in use (is another
  // EmberSlate running?): …", leaving nothing open.
  base::Result<void> Start();
  // Ends the background loop, shuts every listener down at once (together they get kStopGrace for
  // their open requests), logs "EmberSlate stopped" and closes the log. Later calls do nothing.
  void Stop();

  // Applies changed settings: the login item, the phone and landing ports, the LaunchBox folder.
  // Fails with the notes for the user joined by "; " ("open at login: …", "the settings-page port
  // changes after EmberSlate restarts").
  base::Result<void> ApplySettings(const config::Settings& old_settings,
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

  logx::Logger& Log() { return *log_; }
  platform::Computer& Computer() { return *os_; }

  // Keys of the open listeners ("phone|127.0.0.1:8765"), sorted.
  std::vector<std::string> ListenerKeysForTest();
  // The addresses the phone listeners were last set up for, sorted.
  std::vector<std::string> BoundForTest();
  // The imports of the library's sources, by source name.
  const std::map<std::string, importer::Import>& SourcesForTest() const { return sources_; }
  config::Store& StoreForTest() { return *store_; }
  tlsutil::Manager& TLSForTest() { return *tls_; }
  server::Service& ServiceForTest() { return *service_; }

 private:
  class ServiceHost;

  App(const Options& options, Deps deps);

  // Ends the loop and the background tasks; the listeners stay for the caller to stop.
  void halt();
  void updateRound(const base::ContextPtr& ctx);
  // The install hook of the update endpoints: installs the downloaded image and, once the swap
  // script runs, quits the menu (which stops the application) after kInstallExitDelay.
  base::Result<void> installUpdate(const std::string& image);
  void changed();
  void loadLaunchBox(const std::string& root);
  server::PermissionReport permissions();

  Options opt_;
  Deps deps_;
  platform::HostEnv env_;
  // What the session probe found, and the platform this build drives for it (the same, or the
  // simulated Mac standing in for one not built in).
  platform::SessionChoice session_;
  platform::PlatformKind platform_ = platform::PlatformKind::kSimulatedMac;
  const base::Clock* clock_ = nullptr;
  std::map<std::string, importer::Import> sources_;
  // The interface list as the user is shown it: a failed read shows the last addresses read.
  std::shared_ptr<const netutil::InterfaceLister> shown_interfaces_;

  // Declared in the order New makes them; they are destroyed in reverse, so the listeners go
  // before the transport that runs them, and the transport (which waits for running handlers)
  // before the service and the parts the handlers use.
  std::unique_ptr<logx::Logger> log_;
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<importer::Library> lib_;
  std::unique_ptr<tlsutil::Manager> tls_;
  std::unique_ptr<platform::Computer> os_;
  std::unique_ptr<actions::Engine> engine_;
  std::unique_ptr<auth::Pairer> pairer_;
  std::unique_ptr<update::Checker> updater_;
  // The application bundle the program runs from; empty when it does not run from one.
  std::string bundle_;
  std::unique_ptr<ServiceHost> host_;
  std::unique_ptr<server::Service> service_;
  std::unique_ptr<http::Runtime> runtime_;
  std::unique_ptr<Listeners> listeners_;
  std::unique_ptr<Loop> loop_;

  base::Mutex mu_;  // guards on_change_ and tray_
  std::function<void()> on_change_ GUARDED_BY(mu_);
  StatusItem* tray_ GUARDED_BY(mu_) = nullptr;  // while RunTray runs

  std::atomic<bool> stop_called_{false};

  // Short-lived background work: LaunchBox loads. Declared last, so it has ended before anything
  // it uses goes away.
  base::TaskGroup tasks_;
};

}  // namespace emberslate::app
