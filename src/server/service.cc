#include "server/service.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/text.h"
#include "config/settings_rules.h"
#include "netutil/addr.h"

namespace emberslate::server {

namespace {

constexpr const char* kNotLocal = "EmberSlate only answers devices on your local network";
constexpr const char* kNotPaired =
    "this phone is not paired (or was removed) \u2014 scan the QR code again";

std::string hostPart(std::string_view hostport) {
  std::string host, port;
  if (!http::SplitHostPort(hostport, host, port)) return "";
  return host;
}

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

}  // namespace

void App::Init() {
  if (limiter_clock) {
    api_limit_ = std::make_unique<auth::Limiter>(auth::kAPILimit, *limiter_clock);
    pair_limit_ = std::make_unique<auth::Limiter>(auth::kPairLimit, *limiter_clock);
  } else {
    api_limit_ = std::make_unique<auth::Limiter>(auth::kAPILimit);
    pair_limit_ = std::make_unique<auth::Limiter>(auth::kPairLimit);
  }
  if (!logf) logf = [](std::string_view) {};
  if (os.empty()) os = "darwin";
  if (log_dir.empty()) log_dir = base::JoinPath(data_dir, "logs");
  if (update_kind.empty()) update_kind = "installer";
}

// ---- Shared helpers.

Principal App::who(const http::Request& req) {
  if (const auto* p = std::any_cast<Principal>(&req.attached)) return *p;
  return Principal{};
}

std::vector<std::string> App::names() const {
  if (!pc_name) return {"localhost"};
  return {pc_name()};
}

base::Time App::now() const { return now_fn ? now_fn() : base::Time::Now(); }

void App::touch(const std::string& id, const std::string& remote) {
  const base::Time t = now();
  {
    base::MutexLock lock(&mu_);
    const auto it = last_seen_.find(id);
    if (it != last_seen_.end() && t.Sub(it->second) < std::chrono::minutes(5)) return;
    last_seen_[id] = t;
  }
  const std::string ip = hostPart(remote);
  (void)store->Update([&](config::Config& c) -> base::Result<void> {
    for (auto& d : c.devices) {
      if (d.id == id) {
        d.last_seen = t;
        d.last_ip = ip;
      }
    }
    return {};
  });
}

void App::writeJSON(http::Response& resp, int status, const base::Json& value) {
  resp.status = status;
  resp.headers.Set("Content-Type", "application/json; charset=utf-8");
  resp.headers.Set("Cache-Control", "no-store");
  resp.body = base::EncodeCompact(value) + "\n";
}

void App::writeErr(http::Response& resp, int status, std::string_view message) {
  base::Json j = base::Json::object();
  j["error"] = message;
  j["ok"] = false;
  writeJSON(resp, status, j);
}

base::Result<base::Json> App::readJSON(const http::Request& req) {
  if (req.body_too_large) return base::Fail("bad request body: http: request body too large");
  auto j = base::Decode(req.body);
  if (!j) return base::Fail(base::Wrapf(j.error(), "bad request body: {}", j.error().message()));
  return j;
}

void App::securityHeaders(http::Response& resp) {
  auto& h = resp.headers;
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("X-Frame-Options", "DENY");
  h.Set("Referrer-Policy", "no-referrer");
  h.Set("Cross-Origin-Opener-Policy", "same-origin");
  h.Set("Cross-Origin-Resource-Policy", "same-origin");
  h.Set("Permissions-Policy", "microphone=(self), camera=(), geolocation=()");
  h.Set("Content-Security-Policy",
        "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
        "script-src 'self'; connect-src 'self' https: http:; base-uri 'none'; form-action "
        "'self'; frame-ancestors 'none'");
}

bool App::sameOrigin(std::string_view origin, std::string_view host) {
  if (origin.starts_with("https://")) origin.remove_prefix(8);
  if (origin.starts_with("http://")) origin.remove_prefix(7);
  return base::EqualFoldASCII(origin, host);
}

bool App::fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// ---- Guard and authentication.

http::Handler App::guard(Role role, http::Handler inner) {
  return [this, role, inner = std::move(inner)](http::Request& req, http::Response& resp) {
    securityHeaders(resp);
    if (role == Role::kAdmin && !netutil::IsLoopback(req.remote_addr)) {
      return http::WritePlain(resp, 403, kNotLocal);
    }
    if (!netutil::RemoteAllowed(req.remote_addr)) return http::WritePlain(resp, 403, kNotLocal);
    const std::string host = req.headers.Get("Host");
    const auto known = names();
    if (!netutil::HostAllowed(host, known)) return http::WritePlain(resp, 421, "unexpected host");
    if (role == Role::kAdmin) {
      std::string h, port;
      if (!http::SplitHostPort(host, h, port) ||
          (h != "127.0.0.1" && h != "localhost" && h != "::1")) {
        return http::WritePlain(resp, 421, "unexpected host");
      }
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS") {
      const std::string origin = req.headers.Get("Origin");
      if (!origin.empty() && !sameOrigin(origin, host)) {
        return writeErr(resp, 403, "cross-site request blocked");
      }
      // The transport already stops reading past this size and marks the body too large.
      if (req.body.size() > kMaxBodyBytes) {
        req.body.clear();
        req.body_too_large = true;
      }
    }
    if (req.path.starts_with("/api/") && !api_limit_->Allow(hostPart(req.remote_addr))) {
      return writeErr(resp, 429, "slow down");
    }
    inner(req, resp);
  };
}

http::Handler App::phoneAuth(http::Handler inner) {
  return [this, inner = std::move(inner)](http::Request& req, http::Response& resp) {
    auto token = auth::BearerToken(req.headers.Get("Authorization"));
    if (!token) return writeErr(resp, 401, kNotPaired);
    const config::Snapshot cfg = store->Get();
    const int index = auth::FindDevice(cfg->devices, *token);
    if (index < 0) return writeErr(resp, 401, kNotPaired);
    const config::Device& d = cfg->devices[static_cast<size_t>(index)];
    touch(d.id, req.remote_addr);
    if (cfg->settings.paused) return writeErr(resp, 423, "EmberSlate is paused on the PC");
    req.attached = Principal{.role = Role::kPhone, .device_id = d.id, .name = d.name};
    inner(req, resp);
  };
}

http::Handler App::adminAuth(http::Handler inner) {
  return [this, inner = std::move(inner)](http::Request& req, http::Response& resp) {
    const std::string key = req.headers.Get("X-EmberSlate-Admin");
    if (key.empty() || !auth::SecretEqual(key, store->Get()->admin_key)) {
      return writeErr(resp, 401, "open EmberSlate settings from the tray icon");
    }
    req.attached = Principal{.role = Role::kAdmin, .name = "This PC"};
    inner(req, resp);
  };
}

// ---- Files.

http::Handler App::files(std::string role) {
  return [this, role = std::move(role)](http::Request& req, http::Response& resp) {
    std::string_view rest = req.path;
    if (rest.starts_with("/")) rest.remove_prefix(1);
    std::string name;
    if (rest.empty() || rest.starts_with("p/") || rest == "welcome") {
      name = role == "landing" ? "landing.html" : "index.html";
    } else {
      name = std::string(rest);
    }
    const auto notFound = [&] { http::WritePlain(resp, 404, "404 page not found"); };
    if (name.find("..") != std::string::npos || web == nullptr) return notFound();
    std::optional<std::string_view> bytes = web->Read(name);
    if (!bytes && role != "landing") {
      const size_t slash = name.rfind('/');
      const std::string_view last = slash == std::string::npos
                                        ? std::string_view(name)
                                        : std::string_view(name).substr(slash + 1);
      if (last.find('.') == std::string_view::npos) {
        name = "index.html";
        bytes = web->Read(name);
      }
    }
    if (!bytes) return notFound();
    std::string body(*bytes);
    if (name == "index.html") {
      const std::string from = "content=\"phone\"";
      if (const size_t at = body.find(from); at != std::string::npos) {
        body.replace(at, from.size(), "content=\"" + role + "\"");
      }
    }
    resp.headers.Set("Content-Type", contentType(name));
    const bool html = name.ends_with(".html");
    if (html || name == "sw.js") {
      resp.headers.Set("Cache-Control", "no-cache");
    } else {
      resp.headers.Set("Cache-Control", "public, max-age=300");
    }
    if (name == "sw.js") resp.headers.Set("Service-Worker-Allowed", "/");
    resp.status = 200;
    resp.body = std::move(body);
  };
}

// ---- Routes.

http::Handler App::bind(void (App::*handler)(http::Request&, http::Response&)) {
  return [this, handler](http::Request& req, http::Response& resp) { (this->*handler)(req, resp); };
}

void App::notBuilt(http::Request&, http::Response& resp) { writeErr(resp, 501, "not built yet"); }

void App::shared(http::Router& r, const Wrap& auth) {
  r.Handle("GET /api/ping", bind(&App::handlePing));
  r.Handle("GET /api/state", auth(bind(&App::handleState)));
  r.Handle("GET /api/rev", auth(bind(&App::handleRev)));
  r.Handle("POST /api/run", auth(bind(&App::handleRun)));
  r.Handle("POST /api/command", auth(notBuilt));
  r.Handle("GET /api/search", auth(notBuilt));
  r.Handle("GET /api/library", auth(notBuilt));
  r.Handle("POST /api/library/run", auth(bind(&App::handleLibraryRun)));
  r.Handle("GET /api/library/item", auth(notBuilt));
  r.Handle("GET /api/icon/{id}", auth(notBuilt));
  r.Handle("PUT /api/layout", auth(bind(&App::handleLayout)));
}

http::Handler App::PhoneHandler() {
  auto r = std::make_shared<http::Router>();
  const Wrap auth = [this](http::Handler h) { return phoneAuth(std::move(h)); };
  shared(*r, auth);
  r->Handle("POST /api/pair", bind(&App::handlePair));
  r->Handle("POST /api/device/forget", auth(bind(&App::handleForget)));
  r->Handle("GET /ca.crt", bind(&App::handleCA));
  r->Handle("GET /", files("phone"));
  return guard(Role::kPhone, [r](http::Request& q, http::Response& p) { r->Serve(q, p); });
}

http::Handler App::AdminHandler() {
  auto r = std::make_shared<http::Router>();
  const Wrap auth = [this](http::Handler h) { return adminAuth(std::move(h)); };
  shared(*r, auth);
  r->Handle("GET /api/admin/settings", auth(bind(&App::handleGetSettings)));
  r->Handle("PUT /api/admin/settings", auth(bind(&App::handlePutSettings)));
  r->Handle("POST /api/admin/pair/start", auth(bind(&App::handlePairStart)));
  r->Handle("POST /api/admin/pair/cancel", auth(bind(&App::handlePairCancel)));
  r->Handle("GET /api/admin/devices", auth(bind(&App::handleDevices)));
  r->Handle("DELETE /api/admin/devices/{id}", auth(bind(&App::handleDeleteDevice)));
  r->Handle("PATCH /api/admin/devices/{id}", auth(bind(&App::handleRenameDevice)));
  r->Handle("POST /api/admin/import", auth(notBuilt));
  r->Handle("GET /api/admin/update", auth(notBuilt));
  r->Handle("POST /api/admin/update/check", auth(notBuilt));
  r->Handle("POST /api/admin/update/install", auth(notBuilt));
  r->Handle("GET /api/admin/logs", auth(bind(&App::handleLogs)));
  r->Handle("GET /api/admin/permissions", auth(bind(&App::handlePermissions)));
  r->Handle("POST /api/admin/permissions/open", auth(bind(&App::handleOpenPermission)));
  r->Handle("POST /api/admin/launchbox/detect", auth(notBuilt));
  r->Handle("POST /api/admin/open", auth(bind(&App::handleOpenLink)));
  r->Handle("GET /ca.crt", bind(&App::handleCA));
  r->Handle("GET /", files("admin"));
  return guard(Role::kAdmin, [r](http::Request& q, http::Response& p) { r->Serve(q, p); });
}

http::Handler App::LandingHandler(http::Handler phone) {
  auto r = std::make_shared<http::Router>();
  r->Handle("GET /ca.crt", bind(&App::handleCA));
  r->Handle("GET /ca.pem", bind(&App::handleCAPEM));
  r->Handle("GET /api/ping", bind(&App::handlePing));
  r->Handle("GET /api/landing", bind(&App::handleLandingInfo));
  http::Handler landing_files = files("landing");
  r->Handle("/", [this, phone, landing_files](http::Request& req, http::Response& resp) {
    if (phone && store->Get()->settings.allow_http_control && !req.path.starts_with("/p/") &&
        req.path != "/welcome") {
      // The phone service runs its own guard; start it from a clean answer.
      resp = http::Response{};
      return phone(req, resp);
    }
    if (req.method == "GET" || req.method == "HEAD") return landing_files(req, resp);
    resp.headers.Set("Allow", "GET, HEAD");
    http::WritePlain(resp, 405, "Method Not Allowed");
  });
  return guard(Role::kPhone, [r](http::Request& q, http::Response& p) { r->Serve(q, p); });
}

// ---- Small endpoints.

void App::handlePing(http::Request&, http::Response& resp) {
  resp.headers.Set("Access-Control-Allow-Origin", "*");
  base::Json j = base::Json::object();
  j["app"] = "EmberSlate";
  j["version"] = version;
  writeJSON(resp, 200, j);
}

void App::handleCA(http::Request&, http::Response& resp) {
  resp.headers.Set("Content-Type", "application/x-x509-ca-cert");
  resp.headers.Set("Content-Disposition", "attachment; filename=\"EmberSlate-Local-CA.crt\"");
  resp.body = tls ? tls->CADER() : "";
}

void App::handleCAPEM(http::Request&, http::Response& resp) {
  resp.headers.Set("Content-Type", "application/x-pem-file");
  resp.headers.Set("Content-Disposition", "attachment; filename=\"EmberSlate-Local-CA.pem\"");
  resp.body = tls ? tls->CAPEM() : "";
}

void App::handleLandingInfo(http::Request& req, http::Response& resp) {
  const config::Snapshot cfg = store->Get();
  const std::string host_header = req.headers.Get("Host");
  std::string host, port;
  if (!http::SplitHostPort(host_header, host, port)) host = host_header;
  const std::string pc = config::DisplayPCName(cfg->settings, pc_name ? pc_name() : "");
  base::Json j = base::Json::object();
  j["httpsPort"] = cfg->settings.https_port;
  j["host"] = host;
  j["fingerprint"] = tls ? tls->Fingerprint() : "";
  j["pcName"] = pc;
  j["version"] = version;
  j["httpControl"] = cfg->settings.allow_http_control;
  writeJSON(resp, 200, j);
}

}  // namespace emberslate::server
