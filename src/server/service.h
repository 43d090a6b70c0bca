// The HTTP service: answers every request of the three services the application opens — the phone
// service (https on the home network), the settings service (plain http on 127.0.0.1 only) and
// the landing service (plain http: the page a QR code opens and the certificate download).
//
// Service is the frame every request passes: the guard (home network only, known Host names,
// same-origin writes, body size, the API rate limit, security headers), the authentication of
// phones (with when each was last seen) and of the settings page, the embedded web files, a few
// small endpoints (ping, the certificate authority, the landing page's facts) and the assembly of
// the routers. Everything else is served by endpoint groups (deck.h, run.h, command.h, library.h,
// pairing.h, settings.h, permissions.h, update.h), each made from exactly the parts it uses and
// registering its own routes.
//
// New makes the frame complete; the application then builds handlers from it as listeners open.
// Handlers run on the transport's threads, any number at once (those that answer from memory on
// its I/O threads, so nothing in front of them may block); the frame's own mutable state
// (last-seen times, the rate limiter) is guarded, the groups guard theirs. The frame must
// outlive every handler made from it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/engine.h"
#include "auth/limiter.h"
#include "auth/pairing.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "base/tasks.h"
#include "base/time.h"
#include "config/defaults.h"
#include "config/store.h"
#include "http/message.h"
#include "importer/library.h"
#include "importer/sources.h"
#include "logx/logger.h"
#include "server/answer.h"
#include "server/host.h"
#include "server/routes.h"
#include "server/settings_change.h"
#include "server/update.h"
#include "server/web_files.h"
#include "tlsutil/manager.h"
#include "update/checker.h"

namespace emberslate::server {

class Service {
 public:
  // What the service stands on. Everything referenced must outlive the service.
  struct Deps {
    config::Store& store;
    importer::Library& library;
    // The library's imports by source name ("startmenu", "steam", "epic", "openemu").
    std::map<std::string, importer::Import> sources;
    // The sources and the LaunchBox folder the settings page offers: this platform's (the Mac's
    // when left as it is).
    importer::SourceOffer offer = importer::OfferOf(platform::PlatformKind::kMac);
    actions::Engine& engine;
    auth::Pairer& pairer;
    tlsutil::Manager& tls;
    Host& host;
    Permissions* permissions = nullptr;  // null: this computer asks for no permissions
    SettingsApplier* applier = nullptr;  // null: saved settings are not applied
    const base::Clock& clock;            // now, and the rate limiters
    const WebFiles& web;
    logx::LogFunc logf;                                          // discards when empty
    std::function<std::vector<std::string>(size_t n)> log_tail;  // no lines when empty
    std::string version;
    std::string data_dir;
    std::string log_dir;  // data_dir/logs when empty
    std::string os;       // "darwin" when empty
    // The computer's habits: the shortcuts its keyboard has for a spoken "quit" or "show desktop",
    // and what its owner calls it in the questions before sleep, restart and shut down ("Mac",
    // or "computer" on the Linux desktop).
    config::Habits habits = config::Habits::kMac;
    // Self-update: the checker (null: one of the product's update server), this build's package
    // kind and processor family, the installer (unset: updates are only reported), whether an
    // in-place update is possible (unset: never), whether downloads may come from any host, and
    // where downloads are kept (empty: the temporary folder).
    const update::Checker* updater = nullptr;
    std::string update_kind = "dmg";
    std::string update_arch = "universal";
    std::function<base::Result<void>(const std::string& path)> install_update;
    std::function<bool()> installed;
    update::AnyHost allow_any_update_host = update::AnyHost::kNo;
    std::string temp_dir;
  };

  // The complete service: the frame and every endpoint group, routes registered. Fails with
  // "route %q is registered twice" when two groups claim one route of a service.
  static base::Result<std::unique_ptr<Service>> New(Deps deps);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  http::Service PhoneService();
  http::Service AdminService();
  // The landing service; `phone` (its handler may be empty) takes the requests of the plain-http
  // phone app when the setting allowHttpControl is on.
  http::Service LandingService(http::Service phone);

  // Waits until the last-seen times recorded so far are written (or failed to be).
  void FlushSeenForTest();

  // Asks the update server for the latest release and records the outcome for the settings page
  // and the state answer.
  base::Result<update::Manifest> CheckUpdate(const base::ContextPtr& ctx);

 private:
  Service(config::Store& store, tlsutil::Manager& tls, Host& host, const base::Clock& clock,
          const WebFiles& web, std::string version);

  // Makes a group and keeps it; the reference lets a later group use it.
  template <class G>
  G& add(typename G::Deps deps) {
    auto group = std::make_unique<G>(std::move(deps));
    G& made = *group;
    groups_.push_back(std::move(group));
    return made;
  }
  // The frame's own routes: ping and the certificate authority.
  void registerOwn(Routes& r);
  http::Service service(Role role);
  http::Handler guard(Role role, http::Handler inner);
  http::Handler phoneAuth(http::Handler inner);
  http::Handler adminAuth(http::Handler inner);
  http::Handler files(std::string role);  // the embedded files for "phone", "admin" or "landing"
  // Records that device `id` was seen from `remote`, writing the configuration at most once per
  // five minutes per device. The write (with its fsync) happens in the background: the
  // authentication that calls this runs on an I/O thread.
  void touch(const std::string& id, const std::string& remote);
  void writeSeen();  // the background write: until nothing is pending

  void handlePing(http::Request& req, http::Response& resp);
  void handleCA(http::Request& req, http::Response& resp);
  void handleCAPEM(http::Request& req, http::Response& resp);
  void handleLandingInfo(http::Request& req, http::Response& resp);

  config::Store& store_;
  tlsutil::Manager& tls_;
  Host& host_;
  const base::Clock& clock_;
  const WebFiles& web_;
  const std::string version_;
  auth::Limiter api_limit_;         // every /api/ request, per address
  Routes routes_;                   // filled by New, read-only afterwards
  UpdateGroup* updates_ = nullptr;  // one of groups_, set by New

  struct Seen {
    base::Time at;
    std::string ip;
  };
  base::Mutex mu_;  // guards the four below
  base::CondVar seen_written_{&mu_};
  std::map<std::string, base::Time> last_seen_ GUARDED_BY(mu_);
  std::map<std::string, Seen> pending_seen_ GUARDED_BY(mu_);  // by device, not written yet
  bool writing_seen_ GUARDED_BY(mu_) = false;

  // Declared last: destroyed first, so the groups' background work has ended before anything it
  // uses goes away.
  std::vector<std::unique_ptr<Group>> groups_;
  // Last of all: its end waits for a last-seen write still running.
  base::TaskGroup background_;
};

namespace internal {

// Whether a request's Origin header names the Host it was sent to (scheme ignored). A step of the
// guard, declared for its tests.
bool sameOrigin(std::string_view origin, std::string_view host);

}  // namespace internal

}  // namespace emberslate::server
