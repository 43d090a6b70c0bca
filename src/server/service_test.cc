#include "server/service.h"

#include <gtest/gtest.h>

#include "server/test_fixture.h"
#include "testing/status.h"

namespace emberslate::server {
namespace {

TEST_F(ServiceTest, GuardRefusals) {
  struct Case {
    const char* name;
    bool admin;
    std::string method, path, host, remote, origin;
    int status;
    std::string body;
  } cases[] = {
      {"admin from the network", true, "GET", "/", "127.0.0.1:8766", kPhone, "", 403,
       "EmberSlate only answers devices on your local network\n"},
      {"phone from the internet", false, "GET", "/", "192.168.1.10:8765", "8.8.8.8:5000", "", 403,
       "EmberSlate only answers devices on your local network\n"},
      {"foreign host", false, "GET", "/", "evil.example", kPhone, "", 421, "unexpected host\n"},
      {"admin foreign host", true, "GET", "/", "evil.example:8766", "127.0.0.1:1", "", 421,
       "unexpected host\n"},
      {"admin host without port", true, "GET", "/", "127.0.0.1", "127.0.0.1:1", "", 421,
       "unexpected host\n"},
      {"admin lan address", true, "GET", "/", "192.168.1.10:8766", "127.0.0.1:1", "", 421,
       "unexpected host\n"},
      {"admin localhost", true, "GET", "/", "localhost:8766", "127.0.0.1:1", "", 200, ""},
      {"phone by name", false, "GET", "/", "studio.local:8765", kPhone, "", 200, ""},
      {"cross-site write", false, "POST", "/api/run", "192.168.1.10:8765", kPhone,
       "https://evil.example", 403, "{\"error\":\"cross-site request blocked\",\"ok\":false}\n"},
      {"same-origin write", false, "POST", "/api/run", "192.168.1.10:8765", kPhone,
       "https://192.168.1.10:8765", 401, ""},
      {"write without origin", false, "POST", "/api/run", "192.168.1.10:8765", kPhone, "", 401, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h{{"Host", c.host}};
    if (!c.origin.empty()) h.emplace_back("Origin", c.origin);
    auto resp = call(c.admin ? admin_ : phone_, c.method, c.path, h, c.remote);
    EXPECT_EQ(resp.status, c.status) << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(resp.body, c.body) << c.name;
    }
    // Whatever the answer, the security headers are there.
    EXPECT_EQ(resp.headers.Get("X-Frame-Options"), "DENY") << c.name;
    EXPECT_EQ(resp.headers.Get("Permissions-Policy"),
              "microphone=(self), camera=(), geolocation=()")
        << c.name;
  }
}

TEST_F(ServiceTest, ApiRequestsAreRateLimitedPerAddress) {
  for (int i = 0; i < 60; ++i) ASSERT_EQ(call(phone_, "GET", "/api/ping").status, 200) << i;
  auto refused = call(phone_, "GET", "/api/ping");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "{\"error\":\"slow down\",\"ok\":false}\n");
  // Files are not limited, and another address has its own bucket.
  EXPECT_EQ(call(phone_, "GET", "/").status, 200);
  EXPECT_EQ(call(phone_, "GET", "/api/ping", {}, "192.168.1.21:5000").status, 200);
}

TEST_F(ServiceTest, PhoneAuthentication) {
  struct Case {
    const char* name;
    std::string authorization;
    int status;
    std::string error;
  } cases[] = {
      {"no token", "", 401,
       "this phone is not paired (or was removed) \u2014 scan the QR code again"},
      {"unknown token", "Bearer nope-nope-nope", 401,
       "this phone is not paired (or was removed) \u2014 scan the QR code again"},
      {"paired", std::string("bearer ") + kToken, 200, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    if (!c.authorization.empty()) h.emplace_back("Authorization", c.authorization);
    auto resp = call(phone_, "GET", "/api/state", h);
    EXPECT_EQ(resp.status, c.status) << c.name;
    auto j = base::Decode(resp.body);
    ASSERT_OK(j);
    if (!c.error.empty()) {
      EXPECT_EQ((*j)["error"], c.error) << c.name;
    }
    EXPECT_EQ(resp.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(resp.headers.Get("Cache-Control"), "no-store");
  }
}

TEST_F(ServiceTest, PausedPhoneIsRefusedButStillSeenAtMostEveryFiveMinutes) {
  change([](config::Config& c) { c.settings.paused = true; });
  const std::vector<std::pair<std::string, std::string>> h{
      {"Authorization", std::string("Bearer ") + kToken}};
  auto resp = call(phone_, "GET", "/api/state", h);
  EXPECT_EQ(resp.status, 423);
  EXPECT_EQ(resp.body, "{\"error\":\"EmberSlate is paused on the PC\",\"ok\":false}\n");
  const base::Time first = clock_.Now();
  app_->FlushSeen();
  EXPECT_EQ(store_->Get()->devices[0].last_seen, first);
  EXPECT_EQ(store_->Get()->devices[0].last_ip, "192.168.1.20");

  clock_.Advance(std::chrono::minutes(4));
  call(phone_, "GET", "/api/state", h, "192.168.1.30:5000");
  app_->FlushSeen();
  EXPECT_EQ(store_->Get()->devices[0].last_seen, first);  // within five minutes: not written
  clock_.Advance(std::chrono::minutes(1));
  call(phone_, "GET", "/api/state", h, "192.168.1.30:5000");
  app_->FlushSeen();
  EXPECT_EQ(store_->Get()->devices[0].last_seen, clock_.Now());
  EXPECT_EQ(store_->Get()->devices[0].last_ip, "192.168.1.30");
}

// Which requests run on the I/O threads: those answered from memory, and nothing that writes,
// runs, imports or reads the disk.
TEST_F(ServiceTest, WhatAnswersFromMemory) {
  const http::Service phone = app_->PhoneService();
  const http::Service admin = app_->AdminService();
  const http::Service landing = app_->LandingService(phone);
  struct Case {
    const http::Service* service;
    std::string method, path;
    bool never;
  } cases[] = {
      {&phone, "GET", "/api/state", true},
      {&phone, "GET", "/api/rev", true},
      {&phone, "GET", "/api/ping", true},
      {&phone, "GET", "/app.js", true},
      {&phone, "GET", "/", true},
      {&phone, "GET", "/api/nothing", true},
      {&phone, "POST", "/api/run", false},
      {&phone, "PUT", "/api/layout", false},
      {&phone, "POST", "/api/pair", false},
      {&phone, "GET", "/api/library", false},
      {&admin, "GET", "/api/state", true},
      {&admin, "GET", "/api/admin/settings", false},
      {&admin, "POST", "/api/admin/import", false},
      {&landing, "GET", "/ca.crt", true},
      {&landing, "GET", "/p/abc", true},
      {&landing, "POST", "/api/run", true},  // without plain-http control: refused at once
  };
  for (const auto& c : cases) {
    const http::Request req{.method = c.method, .path = c.path};
    EXPECT_EQ(c.service->never_blocks(req), c.never) << c.method << " " << c.path;
  }
  change([](config::Config& c) { c.settings.allow_http_control = true; });
  EXPECT_FALSE(landing.never_blocks(http::Request{.method = "POST", .path = "/api/run"}));
  EXPECT_TRUE(landing.never_blocks(http::Request{.method = "GET", .path = "/api/state"}));
  EXPECT_TRUE(landing.never_blocks(http::Request{.method = "GET", .path = "/p/abc"}));
}

TEST_F(ServiceTest, AdminAuthentication) {
  const std::string key = store_->Get()->admin_key;
  EXPECT_EQ(callAdmin("GET", "/api/admin/settings").body,
            "{\"error\":\"open EmberSlate settings from the tray icon\",\"ok\":false}\n");
  EXPECT_EQ(callAdmin("GET", "/api/admin/settings", {{"X-EmberSlate-Admin", key + "x"}}).status,
            401);
  EXPECT_EQ(callAdmin("GET", "/api/admin/settings", {{"X-EmberSlate-Admin", key}}).status, 200);
  // The settings service has no pairing route: the Mac is never a paired device.
  EXPECT_EQ(callAdmin("POST", "/api/pair").status, 405);
}

TEST_F(ServiceTest, Files) {
  struct Case {
    const char* name;
    const http::Handler* handler;
    std::string path;
    int status;
    std::string body, type, cache;
  } cases[] = {
      {"page route", &phone_, "/settings", 200, "<meta name=\"emberslate-role\" content=\"phone\">",
       "text/html; charset=utf-8", "no-cache"},
      {"missing script", &phone_, "/missing.js", 404, "404 page not found\n", "", ""},
      {"dot dot", &phone_, "/../index.html", 404, "404 page not found\n", "", ""},
      {"script", &phone_, "/app.js", 200, "js", "text/javascript; charset=utf-8",
       "public, max-age=300"},
      {"manifest", &phone_, "/manifest.webmanifest", 200, "{}", "application/manifest+json",
       "public, max-age=300"},
      {"icon", &phone_, "/icons/icon-192.png", 200, "png", "image/png", "public, max-age=300"},
      {"service worker", &phone_, "/sw.js", 200, "sw", "text/javascript; charset=utf-8",
       "no-cache"},
      {"landing pairing link", &landing_, "/p/abc", 200, "landing", "text/html; charset=utf-8",
       "no-cache"},
      {"landing welcome", &landing_, "/welcome", 200, "landing", "text/html; charset=utf-8",
       "no-cache"},
      {"landing unknown page", &landing_, "/settings", 404, "404 page not found\n", "", ""},
  };
  for (const auto& c : cases) {
    auto resp = call(*c.handler, "GET", c.path);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
    if (!c.type.empty()) {
      EXPECT_EQ(resp.headers.Get("Content-Type"), c.type) << c.name;
    }
    if (!c.cache.empty()) {
      EXPECT_EQ(resp.headers.Get("Cache-Control"), c.cache) << c.name;
    }
  }
  EXPECT_EQ(call(phone_, "GET", "/sw.js").headers.Get("Service-Worker-Allowed"), "/");
  EXPECT_EQ(callAdmin("GET", "/").body, "<meta name=\"emberslate-role\" content=\"admin\">");
}

TEST_F(ServiceTest, PingCertificateAndLandingInfo) {
  auto ping = call(phone_, "GET", "/api/ping");
  EXPECT_EQ(ping.body, "{\"app\":\"EmberSlate\",\"version\":\"1.0.2\"}\n");
  EXPECT_EQ(ping.headers.Get("Access-Control-Allow-Origin"), "*");

  auto ca = call(landing_, "GET", "/ca.crt");
  EXPECT_EQ(ca.headers.Get("Content-Type"), "application/x-x509-ca-cert");
  EXPECT_EQ(ca.headers.Get("Content-Disposition"),
            "attachment; filename=\"EmberSlate-Local-CA.crt\"");
  EXPECT_EQ(ca.body, tls_->CADER());
  EXPECT_EQ(call(landing_, "GET", "/ca.pem").body, tls_->CAPEM());

  auto info = call(landing_, "GET", "/api/landing");
  auto j = base::Decode(info.body);
  ASSERT_OK(j);
  EXPECT_EQ(base::EncodeCompact(*j),
            base::EncodeCompact(base::Json{{"httpsPort", 8765},
                                           {"host", "192.168.1.10"},
                                           {"fingerprint", tls_->Fingerprint()},
                                           {"pcName", "Studio"},
                                           {"version", "1.0.2"},
                                           {"httpControl", false}}));
}

TEST_F(ServiceTest, LandingFallThroughFollowsTheSetting) {
  EXPECT_EQ(call(landing_, "GET", "/").body, "landing");
  auto post = call(landing_, "POST", "/api/run");
  EXPECT_EQ(post.status, 405);
  change([](config::Config& c) { c.settings.allow_http_control = true; });
  // Now the phone service answers, with its own token check.
  EXPECT_EQ(call(landing_, "POST", "/api/run").status, 401);
  EXPECT_EQ(call(landing_, "GET", "/").body, "<meta name=\"emberslate-role\" content=\"phone\">");
  EXPECT_EQ(call(landing_, "GET", "/p/abc").body, "landing");
}

// Every route, on the services that serve it, behind the authentication it needs.
TEST_F(ServiceTest, RoutesAreServedWhereTheyBelong) {
  enum Where { kPhoneOnly, kAdminOnly, kBoth };
  struct Case {
    std::string method, path;
    Where where;
    bool authenticated;
  } cases[] = {
      {"GET", "/api/ping", kBoth, false},
      {"GET", "/ca.crt", kBoth, false},
      {"GET", "/api/state", kBoth, true},
      {"GET", "/api/rev", kBoth, true},
      {"POST", "/api/run", kBoth, true},
      {"POST", "/api/library/run", kBoth, true},
      {"PUT", "/api/layout", kBoth, true},
      {"POST", "/api/command", kBoth, true},
      {"GET", "/api/search", kBoth, true},
      {"GET", "/api/library", kBoth, true},
      {"GET", "/api/library/item", kBoth, true},
      {"GET", "/api/icon/abc", kBoth, true},
      {"POST", "/api/pair", kPhoneOnly, false},
      {"POST", "/api/device/forget", kPhoneOnly, true},
      {"GET", "/api/admin/settings", kAdminOnly, true},
      {"PUT", "/api/admin/settings", kAdminOnly, true},
      {"POST", "/api/admin/pair/start", kAdminOnly, true},
      {"POST", "/api/admin/pair/cancel", kAdminOnly, true},
      {"GET", "/api/admin/devices", kAdminOnly, true},
      {"DELETE", "/api/admin/devices/dev9", kAdminOnly, true},
      {"PATCH", "/api/admin/devices/dev9", kAdminOnly, true},
      {"GET", "/api/admin/logs", kAdminOnly, true},
      {"GET", "/api/admin/permissions", kAdminOnly, true},
      {"POST", "/api/admin/permissions/open", kAdminOnly, true},
      {"POST", "/api/admin/open", kAdminOnly, true},
      {"POST", "/api/admin/import", kAdminOnly, true},
      {"GET", "/api/admin/update", kAdminOnly, true},
      {"POST", "/api/admin/update/check", kAdminOnly, true},
      {"POST", "/api/admin/update/install", kAdminOnly, true},
      {"POST", "/api/admin/launchbox/detect", kAdminOnly, true},
  };
  const auto isJSON = [](const http::Response& r) {
    return r.headers.Get("Content-Type") == "application/json; charset=utf-8";
  };
  for (const Case& c : cases) {
    const std::string name = c.method + " " + c.path;
    for (const bool on_admin : {false, true}) {
      SCOPED_TRACE(name + (on_admin ? " on the settings service" : " on the phone service"));
      clock_.Advance(std::chrono::seconds(10));  // the rate limiter stays out of the way
      const bool served = c.where == kBoth || (c.where == kAdminOnly) == on_admin;
      const http::Response anonymous =
          on_admin ? callAdmin(c.method, c.path) : call(phone_, c.method, c.path);
      if (!served) {
        // The page files or a refusal of the method, never an endpoint's answer.
        EXPECT_FALSE(isJSON(anonymous)) << anonymous.status << " " << anonymous.body;
        continue;
      }
      EXPECT_TRUE(isJSON(anonymous) || c.path == "/ca.crt") << anonymous.body;
      EXPECT_EQ(anonymous.status == 401, c.authenticated) << anonymous.status;
    }
  }
}

TEST_F(ServiceTest, BodiesAndHelpers) {
  http::Request big{.body_too_large = true};
  EXPECT_ERROR(readJSON(big), "bad request body: http: request body too large");
  http::Request bad{.body = "{"};
  auto r = readJSON(bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("bad request body: ")) << r.error().message();

  struct Case {
    std::string origin, host;
    bool same;
  } cases[] = {
      {"https://192.168.1.10:8765", "192.168.1.10:8765", true},
      {"http://LOCALHOST:8766", "localhost:8766", true},
      {"https://192.168.1.10", "192.168.1.10:8765", false},
      {"https://evil.example", "192.168.1.10:8765", false},
  };
  for (const auto& c : cases) EXPECT_EQ(App::sameOrigin(c.origin, c.host), c.same) << c.origin;
  EXPECT_FALSE(fileExists(dir_.path()));
  EXPECT_TRUE(fileExists(dir_.Path("tls/ca.crt")));
}

}  // namespace
}  // namespace emberslate::server
