/*
 * Builds the HTTP front of the program: a Service that owns endpoint groups, gathers their routes
 * and turns them into phone, admin and landing handlers. Each request first passes guard (network,
 * Host, Origin, body size and rate checks). Authenticated routes then pass phoneAuth or adminAuth,
 * then reach the router. GETs that match no route fall to the embedded web files. Phone
 * authentication records when each device was last seen in memory and hands batched writes to the
 * store on a background task. New is the way to build one: it fills defaults, adds every group and
 * checks the route table before returning.
 */
#include "server/service.h"

#include <optional>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "config/settings_rules.h"
#include "http/negotiation.h"
#include "http/router.h"
#include "netutil/addr.h"
#include "server/answer.h"
#include "server/command.h"
#include "server/deck.h"
#include "server/library.h"
#include "server/pairing.h"
#include "server/permissions.h"
#include "server/run.h"
#include "server/settings.h"
#include "server/update.h"

namespace emberslate::server {

namespace {

// Used for every refusal by network address: an admin request from a non-loopback address, or a
// remote address outside what RemoteAllowed accepts.
constexpr const char* kNotLocal = "EmberSlate only answers devices on your local network";
constexpr const char* kNotPaired =
    "this phone is not paired (or was removed) \u2014 scan the QR code again";

std::string hostPart(std::string_view hostport) {
  std::string host, port;
  if (!http::SplitHostPort(hostport, host, port)) return "";
  return host;
}

// Matches on the text from the last dot, ignoring case, so "app.JS" is served as JavaScript. A
// name with no dot, or an unknown extension, gets application/octet-stream.
std::string contentType(std::string_view name) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : base::ToLowerASCII(name.substr(dot));
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".webmanifest") return "application/manifest+json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

// guard sets these before any check, so refusals carry them as well as answers.
void securityHeaders(http::Response& resp) {
  for (const auto& [name, value] : http::kSecurityHeaders) resp.headers.Set(name, value);
}

}  // namespace

// The API rate limit counts against the injected clock rather than wall time.
Service::Service(config::Store& store, tlsutil::Manager& tls, Host& host, const base::Clock& clock,
                 const WebFiles& web, std::string version)
    : store_(store),
      tls_(tls),
      host_(host),
      clock_(clock),
      web_(web),
      version_(std::move(version)),
      api_limit_(auth::kAPILimit, clock) {}

Service::~Service() = default;

// Fills defaults first: a log function that drops lines, "darwin" as the OS, and a "logs"
// directory under the data directory.
base::Result<std::unique_ptr<Service>> Service::New(Deps d) {
  if (!d.logf) d.logf = [](std::string_view) {};
  if (d.os.empty()) d.os = "darwin";
  if (d.log_dir.empty()) d.log_dir = base::JoinPath(d.data_dir, "logs");

  // Groups are added in this order; their routes are registered in the same order after the
  // service's own.
  std::unique_ptr<Service> a(new Service(d.store, d.tls, d.host, d.clock, d.web, d.version));
  // The endpoint groups, each from exactly the parts it uses.
  UpdateGroup& updates = a->add<UpdateGroup>({.checker = d.updater,
                                              .version = d.version,
                                              .kind = d.update_kind,
                                              .arch = d.update_arch,
                                              .install = d.install_update,
                                              .installed = d.installed,
                                              .any_host = d.allow_any_update_host,
                                              .temp_dir = d.temp_dir,
                                              .logf = d.logf,
                                              .clock = d.clock});
  // Points at the group the service holds. CheckUpdate forwards to it.
  a->updates_ = &updates;
  // The deck asks the update group on each call, so it always sees the current update version.
  a->add<DeckGroup>({.store = d.store,
                     .library = d.library,
                     .host = d.host,
                     .logf = d.logf,
                     .version = d.version,
                     .os = d.os,
                     .update_version = [&updates] { return updates.UpdateVersion(); }});
  // Only Linux desktop habits give "computer"; every other habit gives "Mac". The word ends up in
  // questions such as "Put the computer to sleep?".
  RunGroup& run = a->add<RunGroup>(
      {.store = d.store,
       .library = d.library,
       .engine = d.engine,
       .clock = d.clock,
       .logf = d.logf,
       .computer = d.habits == config::Habits::kLinuxDesktop ? "computer" : "Mac"});
  // Commands get the run group itself, so a voice command runs through the same path as a button
  // or library run.
  a->add<CommandGroup>(
      {.store = d.store, .library = d.library, .run = run, .logf = d.logf, .habits = d.habits});
  a->add<PairingGroup>({.store = d.store,
                        .pairer = d.pairer,
                        .tls = d.tls,
                        .host = d.host,
                        .clock = d.clock,
                        .logf = d.logf});
  a->add<SettingsGroup>({.store = d.store,
                         .library = d.library,
                         .tls = d.tls,
                         .applier = d.applier,
                         .logf = d.logf,
                         .log_tail = d.log_tail,
                         .version = d.version,
                         .os = d.os,
                         .data_dir = d.data_dir,
                         .log_dir = d.log_dir,
                         .offer = d.offer});
  a->add<PermissionsGroup>({.permissions = d.permissions,
                            .host = d.host,
                            .os = d.os,
                            .data_dir = d.data_dir,
                            .log_dir = d.log_dir});

  // sources is moved here, and this is its last use.
  a->add<LibraryGroup>({.library = d.library,
                        .sources = std::move(d.sources),
                        .labels = d.offer.sources,
                        .launchbox = d.offer.launchbox,
                        .host = d.host,
                        .logf = d.logf,
                        .data_dir = d.data_dir});

  a->registerOwn(a->routes_);
  for (const auto& g : a->groups_) g->Register(a->routes_);
  // If the collected routes fail their check, the error is returned and no service is built.
  if (auto r = a->routes_.Check(); !r) return base::Fail(r.error());
  return a;
}

base::Result<update::Manifest> Service::CheckUpdate(const base::ContextPtr& ctx) {
  return updates_->CheckUpdate(ctx);
}

void Service::registerOwn(Routes& r) {
  // Ping and the CA certificate need no pairing, are served to both roles and never block.
  r.Handle(On::kBoth, Access::kPublic, "GET /api/ping", this, &Service::handlePing,
           http::Blocking::kNever);
  r.Handle(On::kBoth, Access::kPublic, "GET /ca.crt", this, &Service::handleCA,
           http::Blocking::kNever);
}

// ---- Guard and authentication.

bool internal::sameOrigin(std::string_view origin, std::string_view host) {
  if (origin.starts_with("https://")) origin.remove_prefix(8);
  if (origin.starts_with("http://")) origin.remove_prefix(7);
  return base::EqualFoldASCII(origin, host);
}

http::Handler Service::guard(Role role, http::Handler inner) {
  return [this, role, inner = std::move(inner)](http::Request& req, http::Response& resp) {
    securityHeaders(resp);
    // The admin role answers loopback callers only, before any header is read.
    if (role == Role::kAdmin && !netutil::IsLoopback(req.remote_addr)) {
      return http::WritePlain(resp, 403, kNotLocal);
    }
    if (!netutil::RemoteAllowed(req.remote_addr)) return http::WritePlain(resp, 403, kNotLocal);
    const std::string host = req.headers.Get("Host");
    // The Host header must name this PC as HostAllowed judges it against the PC's name; otherwise
    // the answer is 421.
    const std::vector<std::string> names{host_.PCName()};
    if (!netutil::HostAllowed(host, names)) {
      return http::WritePlain(resp, 421, "unexpected host");
    }
    // Admin also needs a literal loopback host name: "localhost:9000" passes, "mac.local:9000"
    // gets 421.
    if (role == Role::kAdmin) {
      std::string h, port;
      if (!http::SplitHostPort(host, h, port) ||
          (h != "127.0.0.1" && h != "localhost" && h != "::1")) {
        return http::WritePlain(resp, 421, "unexpected host");
      }
    }
    // Only methods that can change state are checked for Origin. A request without Origin passes,
    // and only a differing one is refused.
    if (req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS") {
      const std::string origin = req.headers.Get("Origin");
      if (!origin.empty() && !internal::sameOrigin(origin, host)) {
        return WriteErr(resp, 403, "cross-site request blocked");
      }
      // The transport already stops reading past this size and marks the body too large.
      if (req.body.size() > kMaxBodyBytes) {
        // An oversized body is dropped and flagged rather than refused here, so the handler
        // decides how to answer.
        req.body.clear();
        req.body_too_large = true;
      }
    }
    // Only /api/ paths count against the limit, keyed by remote host without port, so static files
    // never use it up.
    if (req.path.starts_with("/api/") && !api_limit_.Allow(hostPart(req.remote_addr))) {
      return WriteErr(resp, 429, "slow down");
    }
    inner(req, resp);
  };
}

// No bearer token, or one no device matches, gives the same 401.
http::Handler Service::phoneAuth(http::Handler inner) {
  return [this, inner = std::move(inner)](http::Request& req, http::Response& resp) {
    auto token = auth::BearerToken(req.headers.Get("Authorization"));
    if (!token) return WriteErr(resp, 401, kNotPaired);
    const config::Snapshot cfg = store_.Get();
    const int index = auth::FindDevice(cfg->devices, *token);
    if (index < 0) return WriteErr(resp, 401, kNotPaired);
    const config::Device& d = cfg->devices[static_cast<size_t>(index)];
    // The sighting is recorded before the paused check, so a paused device is still seen.
    touch(d.id, req.remote_addr);
    if (cfg->settings.paused) return WriteErr(resp, 423, "EmberSlate is paused on the PC");
    req.attached = Principal{.role = Role::kPhone, .device_id = d.id, .name = d.name};
    inner(req, resp);
  };
}

http::Handler Service::adminAuth(http::Handler inner) {
  return [this, inner = std::move(inner)](http::Request& req, http::Response& resp) {
    const std::string key = req.headers.Get("X-EmberSlate-Admin");
    // A missing header is refused without any comparison; SecretEqual compares the rest.
    if (key.empty() || !auth::SecretEqual(key, store_.Get()->admin_key)) {
      return WriteErr(resp, 401, "open EmberSlate settings from the tray icon");
    }
    req.attached = Principal{.role = Role::kAdmin, .name = "This PC"};
    inner(req, resp);
  };
}

// Records a device at most once per five minutes. Seen at minute 0, then minute 3 (skipped), then
// minute 6 (recorded). Only one writer runs at a time, and later sightings join its pending map.
void Service::touch(const std::string& id, const std::string& remote) {
  const base::Time t = clock_.Now();
  {
    base::MutexLock lock(&mu_);
    const auto it = last_seen_.find(id);
    if (it != last_seen_.end() && t.Sub(it->second) < std::chrono::minutes(5)) return;
    last_seen_[id] = t;
    pending_seen_[id] = Seen{.at = t, .ip = hostPart(remote)};
    if (writing_seen_) return;  // the running write takes this one too
    writing_seen_ = true;
  }
  background_.Go([this](const base::ContextPtr&) { writeSeen(); });
}

// Keeps writing until nothing is pending. The swap happens under the lock, so touch can queue more
// while the store is written.
void Service::writeSeen() {
  for (;;) {
    std::map<std::string, Seen> batch;
    {
      base::MutexLock lock(&mu_);
      // The flag is cleared under the same lock touch checks. A sighting queued after this point
      // therefore starts a new writer instead of being stranded.
      if (pending_seen_.empty()) {
        writing_seen_ = false;
        seen_written_.SignalAll();
        return;
      }
      batch.swap(pending_seen_);
    }
    // A failed write keeps the times in memory; the next write carries them.
    (void)store_.Update([&](config::Config& c) -> base::Result<void> {
      // Sightings for devices no longer in the configuration are dropped.
      for (auto& d : c.devices) {
        if (const auto it = batch.find(d.id); it != batch.end()) {
          d.last_seen = it->second.at;
          d.last_ip = it->second.ip;
        }
      }
      return {};
    });
  }
}

// Returns at once when no writer is running; otherwise waits until the running writer drains
// everything pending.
void Service::FlushSeenForTest() {
  base::MutexLock lock(&mu_);
  while (writing_seen_) seen_written_.Wait();
}

// ---- Files.

http::Handler Service::files(std::string role) {
  // Each role's page is a file of its own, as built: the settings page (admin.html) is served on
  // the settings address only, the phone's app (index.html) everywhere else, under either name.
  const std::string app_page = role == "admin" ? "admin.html" : "index.html";
  // landing serves landing.html, admin serves admin.html, and any other role serves index.html.
  const std::string page = role == "landing" ? "landing.html" : app_page;
  return [this, role, app_page, page](http::Request& req, http::Response& resp) {
    std::string_view rest = req.path;
    if (rest.starts_with("/")) rest.remove_prefix(1);
    std::string name;
    // The root, anything under /p/ and /welcome get the role's page. Asking for either app page by
    // name gives this role's app page, so a phone asking for admin.html gets index.html.
    if (rest.empty() || rest.starts_with("p/") || rest == "welcome") {
      name = page;
    } else if (rest == "index.html" || rest == "admin.html") {
      name = app_page;
    } else {
      name = std::string(rest);
    }
    const auto notFound = [&] { http::WritePlain(resp, 404, "404 page not found"); };
    // Any name containing ".." is refused outright.
    if (name.find("..") != std::string::npos) return notFound();
    const WebFile* file = web_.Find(name);
    // An unknown name whose last segment has no dot falls back to the app page, so
    // "settings/devices" gets index.html while "missing.png" gets 404. The landing role never
    // falls back.
    if (!file && role != "landing") {
      const size_t slash = name.rfind('/');
      const std::string_view last = slash == std::string::npos
                                        ? std::string_view(name)
                                        : std::string_view(name).substr(slash + 1);
      if (last.find('.') == std::string_view::npos) {
        name = app_page;
        file = web_.Find(name);
      }
    }
    if (!file) return notFound();
    // Brotli first, the smaller of the two on text; the bytes as they are when the request
    // accepts neither form the file has.
    const WebBody* body = &file->Identity();
    const char* coding = nullptr;
    // The first coding the file has and the request accepts wins, br before gzip.
    for (const char* c : {"br", "gzip"}) {
      const WebBody* coded = file->Coded(c);
      if (coded && http::AcceptsCoding(req.headers, c)) {
        body = coded;
        coding = c;
        break;
      }
    }

    // Pages and the service worker are revalidated on every load; other files may be cached for
    // five minutes.
    const bool html = name.ends_with(".html");
    if (html || name == "sw.js") {
      resp.headers.Set("Cache-Control", "no-cache");
    } else {
      resp.headers.Set("Cache-Control", "public, max-age=300");
    }
    // Caches must keep the forms of a file apart, the bytes as they are included.
    if (file->HasCodings()) resp.headers.Set("Vary", "Accept-Encoding");
    // Each coded body has its own ETag. A match answers 304 with the cache headers but no type or
    // body.
    resp.headers.Set("ETag", body->etag);
    if (http::NotModified(req.headers, body->etag)) {
      resp.status = 304;
      return;
    }
    resp.headers.Set("Content-Type", contentType(name));
    if (coding) resp.headers.Set("Content-Encoding", coding);
    // Lets the service worker control the whole site from the root.
    if (name == "sw.js") resp.headers.Set("Service-Worker-Allowed", "/");
    resp.status = 200;
    // The table lives as long as the program: sent without a copy.
    resp.static_body = body->bytes;
  };
}

// ---- Routers.

http::Service Service::service(Role role) {
  auto r = std::make_shared<http::Router>();
  for (const Routes::Route& route : routes_.All()) {
    // kBoth routes are on every role. Otherwise the route's side must match the role: kAdmin
    // routes only on admin, the rest only on phone.
    const bool served = route.on == On::kBoth || (route.on == On::kAdmin) == (role == Role::kAdmin);
    if (!served) continue;
    http::Handler h = route.handler;
    if (route.access == Access::kAuthenticated) {
      // Authenticated routes get the check for this role: the admin key on admin, a paired phone
      // token everywhere else.
      h = role == Role::kAdmin ? adminAuth(std::move(h)) : phoneAuth(std::move(h));
    }
    r->Handle(route.pattern, std::move(h), route.blocking);
  }
  // The file handler is registered last, as the catch-all GET.
  r->Handle("GET /", files(role == Role::kAdmin ? "admin" : "phone"), http::Blocking::kNever);
  // The guard in front never blocks: whatever it refuses is answered at once.
  return {.handler = guard(role, [r](http::Request& q, http::Response& p) { r->Serve(q, p); }),
          .never_blocks = [r](const http::Request& q) { return r->NeverBlocks(q); }};
}

http::Service Service::PhoneService() { return service(Role::kPhone); }

http::Service Service::AdminService() { return service(Role::kAdmin); }

// Serves the CA, ping and landing files directly. Everything else goes to the given phone service
// when to_phone allows it.
http::Service Service::LandingService(http::Service phone) {
  auto r = std::make_shared<http::Router>();
  const auto bind = [this](void (Service::*handler)(http::Request&, http::Response&)) {
    return [this, handler](http::Request& q, http::Response& p) { (this->*handler)(q, p); };
  };
  r->Handle("GET /ca.crt", bind(&Service::handleCA), http::Blocking::kNever);
  r->Handle("GET /ca.pem", bind(&Service::handleCAPEM), http::Blocking::kNever);
  r->Handle("GET /api/ping", bind(&Service::handlePing), http::Blocking::kNever);
  r->Handle("GET /api/landing", bind(&Service::handleLandingInfo), http::Blocking::kNever);
  http::Handler landing_files = files("landing");
  // Whether the request goes on to the phone service, which then decides where it runs.
  const auto to_phone = [this, has_phone = bool(phone.handler)](const http::Request& req) {
    // Settings are read on every request, so switching HTTP control on or off takes effect without
    // rebuilding. /p/ and /welcome always stay on the landing page.
    return has_phone && store_.Get()->settings.allow_http_control && !req.path.starts_with("/p/") &&
           req.path != "/welcome";
  };
  r->Handle("/", [phone = phone.handler, landing_files, to_phone](http::Request& req,
                                                                  http::Response& resp) {
    if (to_phone(req)) {
      // The phone service runs its own guard; start it from a clean answer.
      resp = http::Response{};
      return phone(req, resp);
    }
    // Requests kept on the landing side accept only GET and HEAD; other methods get 405 with an
    // Allow header.
    if (req.method == "GET" || req.method == "HEAD") return landing_files(req, resp);
    resp.headers.Set("Allow", "GET, HEAD");
    http::WritePlain(resp, 405, "Method Not Allowed");
  });
  // Only the catch-all may block, and only by handing the request on to the phone service.
  return {
      .handler = guard(Role::kPhone, [r](http::Request& q, http::Response& p) { r->Serve(q, p); }),
      .never_blocks = [r, to_phone,
                       phone_never_blocks = phone.never_blocks](const http::Request& q) {
        // A request never blocks when this router says so, when it stays on the landing side, or
        // when the phone service says so for it.
        return r->NeverBlocks(q) || !to_phone(q) || (phone_never_blocks && phone_never_blocks(q));
      }};
}

// ---- Small endpoints.

void Service::handlePing(http::Request&, http::Response& resp) {
  // Any origin may read the ping answer.
  resp.headers.Set("Access-Control-Allow-Origin", "*");
  base::Json j = base::Json::object();
  j["app"] = "EmberSlate";
  j["version"] = version_;
  WriteJSON(resp, 200, j);
}

void Service::handleCA(http::Request&, http::Response& resp) {
  resp.headers.Set("Content-Type", "application/x-x509-ca-cert");
  resp.headers.Set("Content-Disposition", "attachment; filename=\"EmberSlate-Local-CA.crt\"");
  resp.body = tls_.CADER();
}

void Service::handleCAPEM(http::Request&, http::Response& resp) {
  resp.headers.Set("Content-Type", "application/x-pem-file");
  resp.headers.Set("Content-Disposition", "attachment; filename=\"EmberSlate-Local-CA.pem\"");
  resp.body = tls_.CAPEM();
}

// The host comes from the Host header without its port. The raw header is used when it cannot be
// split.
void Service::handleLandingInfo(http::Request& req, http::Response& resp) {
  const config::Snapshot cfg = store_.Get();
  const std::string host_header = req.headers.Get("Host");
  std::string host, port;
  if (!http::SplitHostPort(host_header, host, port)) host = host_header;
  base::Json j = base::Json::object();
  j["httpsPort"] = cfg->settings.https_port;
  j["host"] = host;
  j["fingerprint"] = tls_.Fingerprint();
  // DisplayPCName gets both the settings and the host's own name for the PC.
  j["pcName"] = config::DisplayPCName(cfg->settings, host_.PCName());
  j["version"] = version_;
  j["httpControl"] = cfg->settings.allow_http_control;
  WriteJSON(resp, 200, j);
}

}  // namespace emberslate::server
