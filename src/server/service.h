// The HTTP service object: answers every request of the three services the application opens —
// the phone service (https on the home network), the settings service (plain http on 127.0.0.1
// only) and the landing service (plain http: the page a QR code opens and the certificate
// download). It holds references to the parts it serves from, runs the guard every request passes
// first, authenticates phones and the settings page, serves the embedded web files and hosts
// every endpoint group.
//
// The application fills the public fields, calls Init once, then builds the handlers. Handlers run
// on the transport's worker threads, any number at once; they share nothing but this object,
// whose mutable state is guarded by mu_.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "actions/engine.h"
#include "auth/limiter.h"
#include "auth/pairing.h"
#include "base/json.h"
#include "base/tasks.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "config/store.h"
#include "http/message.h"
#include "http/router.h"
#include "importer/library.h"
#include "logx/logger.h"
#include "netutil/lan.h"
#include "server/web_files.h"
#include "tlsutil/manager.h"

namespace emberslate::server {

enum class Role { kPhone = 0, kAdmin = 1 };

// Who is calling: a paired phone, or the admin ("This PC").
struct Principal {
  Role role = Role::kPhone;
  std::string device_id;  // empty for the admin
  std::string name;
};

// What the service needs from the platform layer.
class Extras {
 public:
  virtual ~Extras() = default;
  // PNG bytes of the icon of the file at `path`, `size` pixels square.
  virtual base::Result<std::string> ExtractIconPNG(const std::string& path, int size) = 0;
  // Opens `url` in the default browser.
  virtual base::Result<void> OpenBrowser(const std::string& url) = 0;
};

// Gives the library items of one source.
using Importer = std::function<base::Result<std::vector<importer::Item>>()>;

inline constexpr size_t kMaxBodyBytes = 524288;

// The answer of every run (and the first part of a voice command's answer).
struct RunResult {
  bool ok = false;
  std::string message;  // what ran, or the question to ask
  std::string error;
  bool needs_confirm = false;
  std::string page_id;
  bool async = false;
};
base::Json ToJson(const RunResult& r);

class App {
 public:
  // ---- Filled by the application before Init; handlers only read them.
  config::Store* store = nullptr;
  importer::Library* lib = nullptr;
  actions::Engine* engine = nullptr;
  Extras* extras = nullptr;
  tlsutil::Manager* tls = nullptr;
  auth::Pairer* pairer = nullptr;
  logx::LogFunc logf;                                        // discards when absent
  std::function<std::vector<std::string>(size_t)> log_tail;  // the log's Tail
  std::string version;
  const WebFiles* web = nullptr;
  std::string data_dir;
  std::string arch;
  std::string os;       // "darwin" when empty
  std::string log_dir;  // data_dir/logs when empty
  std::map<std::string, Importer> importers;
  std::function<base::Result<void>(const config::Settings& old_settings,
                                   const config::Settings& new_settings)>
      on_settings;
  std::function<std::vector<netutil::LANAddr>()> lan_addrs;
  std::function<std::string()> pc_name;
  std::function<base::Result<void>(const std::string& path)> install_update;  // may be absent
  std::function<std::string()> detect_launchbox;
  std::string update_kind;  // "installer" when empty
  std::function<bool()> installed;
  std::function<base::Json()> permissions;
  std::function<base::Result<void>(const std::string& name)> open_permission;
  std::function<base::Time()> now_fn;  // the system clock when absent
  // The limiters' clock; the system clock when null (tests pass a fake one).
  const base::Clock* limiter_clock = nullptr;

  // Completes the object; call once before building any handler.
  void Init();

  http::Handler PhoneHandler();
  http::Handler AdminHandler();
  // The landing service; `phone` (may be empty) takes the requests of the plain-http phone app
  // when the setting allowHttpControl is on.
  http::Handler LandingHandler(http::Handler phone);

  // ---- Shared helpers of the endpoint groups.

  // The caller attached by authentication; the zero principal on public routes.
  static Principal who(const http::Request& req);
  // The host names the Mac answers to.
  std::vector<std::string> names() const;
  base::Time now() const;
  // Records that device `id` was seen from `remote`, writing the configuration at most once per
  // five minutes per device.
  void touch(const std::string& id, const std::string& remote);

  static void writeJSON(http::Response& resp, int status, const base::Json& value);
  static void writeErr(http::Response& resp, int status, std::string_view message);
  // Runs `action` for a request: validation (400), the confirmation round trip (409), background
  // runs for macros and LaunchBox (180 s), in-request runs (20 s, 422 on failure). Fills `out` and
  // gives the HTTP status.
  int execute(bool confirm, const std::string& label, const actions::Action& action,
              RunResult& out);

  // Decodes the body; fails with "bad request body: …".
  static base::Result<base::Json> readJSON(const http::Request& req);
  // Decodes the body into a record with FromJson(json, path, out).
  template <class T>
  static base::Result<void> readJSON(const http::Request& req, T& out) {
    auto j = readJSON(req);
    if (!j) return base::Fail(j.error());
    if (auto r = FromJson(*j, "", out); !r) {
      return base::Fail(base::Wrapf(r.error(), "bad request body: {}", r.error().message()));
    }
    return {};
  }
  static void securityHeaders(http::Response& resp);
  static bool sameOrigin(std::string_view origin, std::string_view host);
  static bool fileExists(const std::string& path);

 private:
  using Wrap = std::function<http::Handler(http::Handler)>;

  void shared(http::Router& router, const Wrap& auth);
  http::Handler guard(Role role, http::Handler inner);
  http::Handler phoneAuth(http::Handler inner);
  http::Handler adminAuth(http::Handler inner);
  http::Handler files(std::string role);  // the embedded files for "phone", "admin" or "landing"
  http::Handler bind(void (App::*handler)(http::Request&, http::Response&));
  static void notBuilt(http::Request& req, http::Response& resp);

  // Endpoints that belong to no group (service.cc).
  void handlePing(http::Request& req, http::Response& resp);
  void handleCA(http::Request& req, http::Response& resp);
  void handleCAPEM(http::Request& req, http::Response& resp);
  void handleLandingInfo(http::Request& req, http::Response& resp);

  // Deck state and layout editing (deck.cc).
  void handleState(http::Request& req, http::Response& resp);
  void handleRev(http::Request& req, http::Response& resp);
  void handleLayout(http::Request& req, http::Response& resp);
  base::Result<void> checkPhoneActions(const config::Config& current,
                                       const std::vector<config::Profile>& submitted) const;

  // Running buttons and library items (run.cc).
  void handleRun(http::Request& req, http::Response& resp);
  void handleLibraryRun(http::Request& req, http::Response& resp);
  void setLastGame(const std::string& id);

  // Pairing and devices (pairing.cc).
  void handlePairStart(http::Request& req, http::Response& resp);
  void handlePairCancel(http::Request& req, http::Response& resp);
  void handlePair(http::Request& req, http::Response& resp);
  void handleForget(http::Request& req, http::Response& resp);
  void handleDevices(http::Request& req, http::Response& resp);
  void handleDeleteDevice(http::Request& req, http::Response& resp);
  void handleRenameDevice(http::Request& req, http::Response& resp);
  // pairing.cc: private helpers of the pairing group go here.
  // Removes every device with `id` in one store update; gives whether one was removed.
  bool removeDevice(const std::string& id);

  // Settings, logs, permissions and links (settings.cc).
  void handleGetSettings(http::Request& req, http::Response& resp);
  void handlePutSettings(http::Request& req, http::Response& resp);
  void handleLogs(http::Request& req, http::Response& resp);
  void handlePermissions(http::Request& req, http::Response& resp);
  void handleOpenPermission(http::Request& req, http::Response& resp);
  void handleOpenLink(http::Request& req, http::Response& resp);
  // settings.cc: private helpers of the settings group go here.

  std::unique_ptr<auth::Limiter> api_limit_;
  std::unique_ptr<auth::Limiter> pair_limit_;

  base::Mutex mu_;  // guards last_seen_
  std::map<std::string, base::Time> last_seen_ GUARDED_BY(mu_);

  // Macros and LaunchBox launches started by requests. Declared last: destroyed first, so every
  // run has ended before anything it uses goes away.
  base::TaskGroup background_;
};

}  // namespace emberslate::server
