/*
 * Tests the HTTP frame from outside: each case builds a request, sends it through the fixture's
 * phone, settings or landing handler, and checks the status, body and headers that come back. The
 * table-driven tests cover the guard's refusals and rate limit, phone and settings authentication,
 * the throttled last-seen writes, which requests may run on I/O threads, the web files with their
 * compressed forms and entity tags, the small endpoints, and the landing service's fall-through to
 * the phone service. Several tests change settings through the fixture's change helper or swap the
 * file table with useWeb, so the calls after that see the new state. Time moves only when a test
 * advances the fixture's clock, and the rate limiter and the five-minute seen interval depend on
 * it.
 */
#include "server/service.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "server/test_fixture.h"
#include "testing/decompress.h"
#include "testing/status.h"

namespace emberslate::server {
namespace {

TEST_F(ServiceTest, GuardRefusals) {
  // admin picks the settings handler over the phone's; remote is the peer address; an empty origin
  // means no Origin header; an empty body means the body is not checked.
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
    // The header is left out rather than sent empty, so "write without origin" tests a request
    // that has no Origin at all.
    if (!c.origin.empty()) h.emplace_back("Origin", c.origin);
    auto resp = call(c.admin ? admin_ : phone_, c.method, c.path, h, c.remote);
    EXPECT_EQ(resp.status, c.status) << c.name;
    // The 200 and 401 answers have no pinned body, so only the refusals' texts are compared.
    if (!c.body.empty()) {
      EXPECT_EQ(resp.body, c.body) << c.name;
    }
    // Whatever the answer, the security headers are there.
    EXPECT_EQ(resp.headers.Get("X-Frame-Options"), "DENY") << c.name;
    // Refusals carry these headers too, so the headers must be added before any step of the guard
    // can answer.
    EXPECT_EQ(resp.headers.Get("Permissions-Policy"),
              "microphone=(self), camera=(), geolocation=()")
        << c.name;
  }
}

// The clock never moves in this test, so the address's bucket cannot refill. Sixty /api/ calls
// pass, and the sixty-first from the same address gets 429 with a JSON error.
TEST_F(ServiceTest, ApiRequestsAreRateLimitedPerAddress) {
  for (int i = 0; i < 60; ++i) ASSERT_EQ(call(phone_, "GET", "/api/ping").status, 200) << i;
  auto refused = call(phone_, "GET", "/api/ping");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "{\"error\":\"slow down\",\"ok\":false}\n");
  // Files are not limited, and another address has its own bucket.
  EXPECT_EQ(call(phone_, "GET", "/").status, 200);
  // A different peer address starts with its own full bucket, so this call passes even though the
  // first address is exhausted.
  EXPECT_EQ(call(phone_, "GET", "/api/ping", {}, "192.168.1.21:5000").status, 200);
}

// A missing token and an unknown token get the same message, so a refusal does not reveal which
// case happened. The "bearer" scheme in lower case is accepted.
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
    // Refusals are JSON as well: the body must decode in every case, not only on success.
    auto j = base::Decode(resp.body);
    ASSERT_OK(j);
    if (!c.error.empty()) {
      EXPECT_EQ((*j)["error"], c.error) << c.name;
    }
    // JSON type and no-store hold on the 401 answers as well as on the 200 answer.
    EXPECT_EQ(resp.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(resp.headers.Get("Cache-Control"), "no-store");
  }
}

// A paused computer refuses with 423, but the device is still recorded as seen. Worked through:
// the first call writes time T. At T+4 min the call is seen but not written. At T+5 min, five
// minutes after the last write, the new time and address are written.
TEST_F(ServiceTest, PausedPhoneIsRefusedButStillSeenAtMostEveryFiveMinutes) {
  change([](config::Config& c) { c.settings.paused = true; });
  const std::vector<std::pair<std::string, std::string>> h{
      {"Authorization", std::string("Bearer ") + kToken}};
  auto resp = call(phone_, "GET", "/api/state", h);
  EXPECT_EQ(resp.status, 423);
  EXPECT_EQ(resp.body, "{\"error\":\"EmberSlate is paused on the PC\",\"ok\":false}\n");
  const base::Time first = clock_.Now();
  EXPECT_EQ(store_->Get()->devices[0].last_seen, first);
  EXPECT_EQ(store_->Get()->devices[0].last_ip, "192.168.1.20");

  clock_.Advance(std::chrono::minutes(4));
  call(phone_, "GET", "/api/state", h, "192.168.1.30:5000");
  // Four minutes after the write, the new time and the new address both stay pending, and the
  // store keeps the first values.
  EXPECT_EQ(store_->Get()->devices[0].last_seen, first);  // within five minutes: not written
  clock_.Advance(std::chrono::minutes(1));
  call(phone_, "GET", "/api/state", h, "192.168.1.30:5000");
  // At exactly five minutes the write happens, so the interval check admits equality. The time and
  // address held back from four minutes ago are replaced by the latest ones.
  EXPECT_EQ(store_->Get()->devices[0].last_seen, clock_.Now());
  EXPECT_EQ(store_->Get()->devices[0].last_ip, "192.168.1.30");
}

// Which requests run on the I/O threads: those answered from memory, and nothing that writes,
// runs, imports or reads the disk.
TEST_F(ServiceTest, WhatAnswersFromMemory) {
  // The landing service is built with the phone service as its fall-through, as the application
  // does for plain-http control.
  const http::Service phone = service_->PhoneService();
  const http::Service admin = service_->AdminService();
  const http::Service landing = service_->LandingService(phone);
  struct Case {
    const http::Service* service;
    std::string method, path;
    // never is the expected never_blocks answer: true when the request may be answered on an I/O
    // thread.
    bool never;
  } cases[] = {
      {&phone, "GET", "/api/state", true},
      {&phone, "GET", "/api/rev", true},
      {&phone, "GET", "/api/ping", true},
      {&phone, "GET", "/app/core.js", true},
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
    // The request has only a method and a path, so never_blocks must decide from those two alone,
    // before any header or body is read.
    const http::Request req{.method = c.method, .path = c.path};
    // Unknown routes such as /api/nothing count as answered from memory. Anything that pairs,
    // runs, writes the layout or reads the library does not.
    EXPECT_EQ(c.service->never_blocks(req), c.never) << c.method << " " << c.path;
  }
  // The landing service reads the setting per request. Once plain-http control is on, POST
  // /api/run goes to the phone service and may block. GET /api/state still answers from memory,
  // and /p/abc remains the landing's own page.
  change([](config::Config& c) { c.settings.allow_http_control = true; });
  EXPECT_FALSE(landing.never_blocks(http::Request{.method = "POST", .path = "/api/run"}));
  EXPECT_TRUE(landing.never_blocks(http::Request{.method = "GET", .path = "/api/state"}));
  EXPECT_TRUE(landing.never_blocks(http::Request{.method = "GET", .path = "/p/abc"}));
}

TEST_F(ServiceTest, AdminAuthentication) {
  // The key the settings page must send, read from the configuration the fixture stored.
  const std::string key = store_->Get()->admin_key;
  // Without the header, the refusal tells the user where the settings are opened rather than just
  // giving a status.
  EXPECT_EQ(callAdmin("GET", "/api/admin/settings").body,
            "{\"error\":\"open EmberSlate settings from the tray icon\",\"ok\":false}\n");
  // The right key with one extra character is refused, so the whole value must match, not a
  // prefix.
  EXPECT_EQ(callAdmin("GET", "/api/admin/settings", {{"X-EmberSlate-Admin", key + "x"}}).status,
            401);
  EXPECT_EQ(callAdmin("GET", "/api/admin/settings", {{"X-EmberSlate-Admin", key}}).status, 200);
  // The settings service has no pairing route: the Mac is never a paired device.
  EXPECT_EQ(callAdmin("POST", "/api/pair").status, 405);
}

// Served with the fixture's default file table, whose files are a few bytes each, so nothing is
// compressed. Page routes such as /settings get index.html, and asking the phone service for
// admin.html still yields the phone page. Paths climbing with ".." are 404. Pages and the service
// worker are no-cache; modules, the manifest and icons may be cached for five minutes.
TEST_F(ServiceTest, Files) {
  const std::string phone_page = "<meta name=\"emberslate-role\" content=\"phone\">";
  const std::string admin_page = "<meta name=\"emberslate-role\" content=\"admin\">";
  const char* const kHtml = "text/html; charset=utf-8";
  struct Case {
    const char* name;
    const http::Handler* handler;
    std::string path;
    int status;
    std::string body, type, cache;
  } cases[] = {
      {"page route", &phone_, "/settings", 200, phone_page, kHtml, "no-cache"},
      {"phone page by name", &phone_, "/index.html", 200, phone_page, kHtml, "no-cache"},
      // The settings page is never a phone's, whatever it asks for.
      {"settings page asked by a phone", &phone_, "/admin.html", 200, phone_page, kHtml,
       "no-cache"},
      {"settings page", &admin_, "/", 200, admin_page, kHtml, "no-cache"},
      {"settings page route", &admin_, "/devices", 200, admin_page, kHtml, "no-cache"},
      {"settings page by either name", &admin_, "/index.html", 200, admin_page, kHtml, "no-cache"},
      {"missing script", &phone_, "/missing.js", 404, "404 page not found\n", "", ""},
      {"missing module", &phone_, "/app/missing.js", 404, "404 page not found\n", "", ""},
      {"dot dot", &phone_, "/../index.html", 404, "404 page not found\n", "", ""},
      {"module", &phone_, "/app/core.js", 200, "js", "text/javascript; charset=utf-8",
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
      {"landing, the phone page by name", &landing_, "/index.html", 200, phone_page, kHtml,
       "no-cache"},
  };
  for (const auto& c : cases) {
    // The settings handler is reached through callAdmin, the other two through call.
    auto resp = c.handler == &admin_ ? callAdmin("GET", c.path) : call(*c.handler, "GET", c.path);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.Body(), c.body) << c.name;
    if (!c.type.empty()) {
      EXPECT_EQ(resp.headers.Get("Content-Type"), c.type) << c.name;
    }
    if (!c.cache.empty()) {
      EXPECT_EQ(resp.headers.Get("Cache-Control"), c.cache) << c.name;
    }
    // Only answers that carry a file are expected to have a tag; 404 answers are not checked for
    // one.
    if (c.status == 200) {
      // 18 characters: a pair of quotes around a 16-character tag, whose hex form the coding test
      // checks.
      EXPECT_EQ(resp.headers.Get("ETag").size(), 18u) << c.name;
      // Too small to compress: one form only, so nothing for caches to keep apart.
      EXPECT_FALSE(resp.headers.HasForTest("Vary")) << c.name;
      EXPECT_FALSE(resp.headers.HasForTest("Content-Encoding")) << c.name;
    }
  }
  // The service worker gets Service-Worker-Allowed "/", so its scope may cover the whole site.
  EXPECT_EQ(call(phone_, "GET", "/sw.js").headers.Get("Service-Worker-Allowed"), "/");
}

// `line` `n` times.
std::string repeated(std::string_view line, int n) {
  // With n zero or negative the loop never runs and the result is empty.
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

// Twenty repeated lines make each page large enough to be compressed. The differing role meta tags
// and bodies keep the three pages apart, so their tags must differ.
const std::string kPage = "<!doctype html>\n<meta name=\"emberslate-role\" content=\"phone\">\n" +
                          repeated("<section class=\"deck\"></section>\n", 20);
const std::string kAdminPage =
    "<!doctype html>\n<meta name=\"emberslate-role\" content=\"admin\">\n" +
    repeated("<nav class=\"tabs\"></nav>\n", 20);
const std::string kLanding =
    "<!doctype html>\n<title>Pair</title>\n" + repeated("<p>Scan</p>\n", 40);
const std::string kScript = repeated("render(state.pages[state.page]);\n", 30);
const std::string kWorker = repeated("self.addEventListener('fetch', onFetch);\n", 10);

// Files large enough to be compressed, and an icon too small for it; made once, like the
// embedded table, so it outlives every service that serves it.
const WebFiles& compressibleWeb() {
  // A function-local static is built on the first call and lives until the program ends, so
  // handlers made from it never point into a destroyed table. The three-byte icon stays below the
  // size worth compressing.
  static const WebFiles web = WebFiles::ForTest({{"index.html", kPage},
                                                 {"admin.html", kAdminPage},
                                                 {"landing.html", kLanding},
                                                 {"app/core.js", kScript},
                                                 {"sw.js", kWorker},
                                                 {"icons/icon-192.png", "png"}});
  return web;
}

// What a compressed answer stands for, decoded by its Content-Encoding; nothing when it does not
// decode.
std::optional<std::string> decoded(const http::Response& resp) {
  const std::string coding = resp.headers.Get("Content-Encoding");
  // Unbrotli and Gunzip give an optional, which is empty when the bytes do not decode, so a bad
  // body fails the comparison with the expected text.
  if (coding == "br") return testing::Unbrotli(resp.Body());
  if (coding == "gzip") return testing::Gunzip(resp.Body());
  if (coding.empty()) return std::string(resp.Body());
  // An unknown coding yields nothing, which never equals any case's text.
  return std::nullopt;
}

// Worked through the cases: Brotli wins whenever it is acceptable, even at a lower q than gzip
// ("gzip;q=1.0, br;q=0.5" gives br). q=0 refuses a coding, and "*" accepts both unless one is
// refused by name ("*, br;q=0" gives gzip). A field naming only identity or deflate, or refusing
// everything, gets the bytes as they are. The icon is always sent as it is.
TEST_F(ServiceTest, FilesAreSentInTheCodingAccepted) {
  useWeb(compressibleWeb());
  const char* const kHtml = "text/html; charset=utf-8";
  const char* const kJs = "text/javascript; charset=utf-8";
  const char* const kNoCache = "no-cache";
  const char* const kFiveMinutes = "public, max-age=300";
  struct Case {
    const char* role;  // "phone", "admin" or "landing": the service asked
    std::string path;
    const char* accept;  // the Accept-Encoding field; null: none sent
    std::string coding;  // Content-Encoding expected ("": the bytes as they are)
    std::string text;    // what the body stands for
    const char *type, *cache;
  } cases[] = {
      {"phone", "/app/core.js", nullptr, "", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "gzip", "gzip", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "br", "br", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "gzip, deflate, br", "br", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "gzip;q=1.0, br;q=0.5", "br", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "br;q=0, gzip", "gzip", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "gzip;q=0", "", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "gzip;q=0, br;q=0", "", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "*", "br", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "*;q=0", "", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "*, br;q=0", "gzip", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "identity", "", kScript, kJs, kFiveMinutes},
      {"phone", "/app/core.js", "deflate", "", kScript, kJs, kFiveMinutes},
      {"phone", "/sw.js", "gzip, br", "br", kWorker, kJs, kNoCache},
      {"phone", "/", "gzip, br", "br", kPage, kHtml, kNoCache},
      {"phone", "/p/abc", "gzip", "gzip", kPage, kHtml, kNoCache},
      {"phone", "/settings", nullptr, "", kPage, kHtml, kNoCache},
      {"admin", "/", "br", "br", kAdminPage, kHtml, kNoCache},
      {"admin", "/", "gzip", "gzip", kAdminPage, kHtml, kNoCache},
      {"admin", "/", nullptr, "", kAdminPage, kHtml, kNoCache},
      {"landing", "/", "br", "br", kLanding, kHtml, kNoCache},
      {"landing", "/welcome", "gzip", "gzip", kLanding, kHtml, kNoCache},
      {"landing", "/index.html", "br", "br", kPage, kHtml, kNoCache},
      {"landing", "/index.html", nullptr, "", kPage, kHtml, kNoCache},
      {"phone", "/icons/icon-192.png", "gzip, br", "", "png", "image/png", kFiveMinutes},
  };
  // Tags by the body they stand for (file, role and coding): one body, one tag, and never the
  // tag of another body.
  std::map<std::string, std::string> tag_of;
  // The reverse of tag_of: from a tag to the body it was first seen on, to catch two bodies
  // sharing one tag.
  std::map<std::string, std::string> body_of;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + c.path + " accepting " +
                 (c.accept ? c.accept : "(no field)"));
    Headers h;
    if (c.accept) h.emplace_back("Accept-Encoding", c.accept);
    const std::string role = c.role;
    // The role string picks the handler; "phone" and "landing" both go through call.
    const http::Response resp = role == "admin"
                                    ? callAdmin("GET", c.path, h)
                                    : call(role == "landing" ? landing_ : phone_, "GET", c.path, h);
    ASSERT_EQ(resp.status, 200);
    EXPECT_EQ(resp.headers.Get("Content-Encoding"), c.coding);
    EXPECT_EQ(decoded(resp), c.text);
    EXPECT_EQ(resp.headers.Get("Content-Type"), c.type);
    EXPECT_EQ(resp.headers.Get("Cache-Control"), c.cache);
    // Sent from the table, not copied into the answer.
    EXPECT_TRUE(resp.body.empty());
    // The icon has a single form, so it alone carries no Vary.
    const bool small = c.path.starts_with("/icons/");
    EXPECT_EQ(resp.headers.Get("Vary"), small ? "" : "Accept-Encoding");
    if (c.path == "/sw.js") EXPECT_EQ(resp.headers.Get("Service-Worker-Allowed"), "/");

    const std::string etag = resp.headers.Get("ETag");
    ASSERT_EQ(etag.size(), 18u) << etag;
    EXPECT_EQ(etag.front(), '"');
    EXPECT_EQ(etag.back(), '"');
    // Searching from index 1 for a non-hex character must land on 17, the closing quote. So
    // characters 1 to 16 are all lowercase hex.
    EXPECT_EQ(etag.find_first_not_of("0123456789abcdef", 1), 17u) << etag;
    // The key is the text and the coding, not the path. The phone page served at "/", "/p/abc" and
    // the landing's "/index.html" in Brotli is one body and must carry one tag.
    const std::string body_key = c.text + "|" + c.coding;
    // emplace keeps the first tag seen for a body. Each later request for that body must match it,
    // and a new body must not reuse a tag already held.
    const auto [tag, fresh] = tag_of.emplace(body_key, etag);
    EXPECT_EQ(tag->second, etag) << "the same body is tagged alike every time";
    const auto [body, new_tag] = body_of.emplace(etag, body_key);
    EXPECT_EQ(body->second, body_key) << "two bodies share the tag " << etag;
  }
  // The pages are three bodies in each coding.
  for (const std::string coding : {"", "gzip", "br"}) {
    EXPECT_NE(tag_of[kPage + "|" + coding], tag_of[kAdminPage + "|" + coding]);
    EXPECT_NE(tag_of[kAdminPage + "|" + coding], tag_of[kLanding + "|" + coding]);
  }
}

// Worked through: If-None-Match gets 304 when it holds the tag of the body that would be sent.
// That tag can be alone, in a list, weak ("W/"), or "*". The Brotli body's tag does not match when
// gzip would be sent, or the bytes as they are ("br;q=0"). Another role's page tag gets 200 on the
// settings service.
TEST_F(ServiceTest, FilesAnswerNotModifiedToTheBodyHeld) {
  useWeb(compressibleWeb());
  const auto get = [&](const http::Handler& h, const char* path, const char* accept,
                       const std::string& none_match) {
    Headers headers;
    if (accept) headers.emplace_back("Accept-Encoding", accept);
    if (!none_match.empty()) headers.emplace_back("If-None-Match", none_match);
    return call(h, "GET", path, headers);
  };
  // The tags of each form are fetched first, so the cases can name them.
  const std::string br = get(phone_, "/app/core.js", "br", "").headers.Get("ETag");
  const std::string gzip = get(phone_, "/app/core.js", "gzip", "").headers.Get("ETag");
  const std::string identity = get(phone_, "/app/core.js", nullptr, "").headers.Get("ETag");
  const std::string phone_page = get(phone_, "/", "br", "").headers.Get("ETag");
  const std::string icon = get(phone_, "/icons/icon-192.png", nullptr, "").headers.Get("ETag");
  struct Case {
    const char* name;
    const http::Handler* handler;
    const char* path;
    const char* accept;
    std::string none_match;
    int status;
    // An empty etag (another role's page) means the tag sent is not compared, only required to be
    // present.
    std::string etag;  // of the body that is (or would be) sent
  } cases[] = {
      {"the body held", &phone_, "/app/core.js", "br", br, 304, br},
      {"any body", &phone_, "/app/core.js", "br", "*", 304, br},
      {"a list holding it", &phone_, "/app/core.js", "br", "\"0000000000000000\", " + br, 304, br},
      {"weakly", &phone_, "/app/core.js", "br", "W/" + br, 304, br},
      {"a stale tag", &phone_, "/app/core.js", "br", "\"0000000000000000\"", 200, br},
      {"another coding's body", &phone_, "/app/core.js", "br", gzip, 200, br},
      {"the gzip body", &phone_, "/app/core.js", "gzip, deflate", gzip, 304, gzip},
      {"the bytes as they are", &phone_, "/app/core.js", nullptr, identity, 304, identity},
      {"compressed, now refused", &phone_, "/app/core.js", "br;q=0", br, 200, identity},
      {"another role's page", &admin_, "/", "br", phone_page, 200, ""},
      {"a file with one form", &phone_, "/icons/icon-192.png", "br", icon, 304, icon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const http::Response resp =
        c.handler == &admin_
            ? callAdmin("GET", c.path,
                        {{"Accept-Encoding", c.accept}, {"If-None-Match", c.none_match}})
            : get(*c.handler, c.path, c.accept, c.none_match);
    // A 304 keeps the tag, Cache-Control and Vary of the body it stands for, but drops the body,
    // Content-Encoding and Content-Type.
    EXPECT_EQ(resp.status, c.status);
    if (!c.etag.empty()) {
      EXPECT_EQ(resp.headers.Get("ETag"), c.etag);
    }
    EXPECT_FALSE(resp.headers.Get("ETag").empty());
    EXPECT_EQ(resp.headers.Get("Cache-Control"),
              std::string_view(c.path) == "/" ? "no-cache" : "public, max-age=300");
    EXPECT_EQ(resp.headers.HasForTest("Vary"), std::string_view(c.path) != "/icons/icon-192.png");
    if (c.status == 304) {
      EXPECT_TRUE(resp.Body().empty());
      EXPECT_FALSE(resp.headers.HasForTest("Content-Encoding"));
      EXPECT_FALSE(resp.headers.HasForTest("Content-Type"));
    } else {
      EXPECT_FALSE(resp.Body().empty());
    }
  }
}

// The table this build embedded: its modules, style sheet and pages have gzip and Brotli forms
// that decode to the files, and a browser that accepts Brotli gets it.
TEST_F(ServiceTest, EmbeddedFilesAreSentCompressed) {
  // EmbeddedWeb is the table built into the program, not a test table, so this checks what the
  // build made.
  const WebFiles& web = EmbeddedWeb();
  for (const char* name :
       {"app/core.js", "app/phone.js", "app/admin.js", "app/editor.js", "app/vocabulary.js",
        "app.css", "index.html", "admin.html", "landing.html", "sw.js"}) {
    SCOPED_TRACE(name);
    const WebFile* file = web.Find(name);
    ASSERT_NE(file, nullptr);
    const std::string_view bytes = file->Identity().bytes;
    EXPECT_EQ(web.ReadForTest(name), bytes);
    const WebBody* gz = file->Coded("gzip");
    const WebBody* br = file->Coded("br");
    ASSERT_NE(gz, nullptr);
    ASSERT_NE(br, nullptr);
    // Each compressed form must be smaller than the file, and must decode to exactly its bytes.
    EXPECT_LT(br->bytes.size(), bytes.size());
    EXPECT_LT(gz->bytes.size(), bytes.size());
    EXPECT_EQ(testing::Gunzip(gz->bytes), bytes);
    EXPECT_EQ(testing::Unbrotli(br->bytes), bytes);
    // The three forms carry three tags, so a tag held for one coding never matches another.
    EXPECT_NE(gz->etag, br->etag);
    EXPECT_NE(gz->etag, file->Identity().etag);
  }

  useWeb(web);
  // What Chromium sends.
  const Headers chromium{{"Accept-Encoding", "gzip, deflate, br"}};
  // Chromium accepts gzip, deflate and br, so Brotli is chosen and Vary tells caches the answer
  // depends on Accept-Encoding.
  const http::Response script = call(phone_, "GET", "/app/core.js", chromium);
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.headers.Get("Content-Encoding"), "br");
  EXPECT_EQ(script.headers.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(testing::Unbrotli(script.Body()), web.ReadForTest("app/core.js"));
  // The settings page, a file of its own, compressed at build time as well.
  const http::Response page = callAdmin("GET", "/", chromium);
  EXPECT_EQ(page.headers.Get("Content-Encoding"), "br");
  const std::optional<std::string> text = testing::Unbrotli(page.Body());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("content=\"admin\""), std::string::npos);
}

// The pages' vocabulary module is made by the build, not kept in web/, and is served like every
// web file: as a script, with its compressed forms.
TEST_F(ServiceTest, EmbeddedVocabularyModuleIsServed) {
  const WebFiles& web = EmbeddedWeb();
  // The generated module must exist in the table; the loop below looks for each list it exports.
  const std::optional<std::string_view> module = web.ReadForTest("app/vocabulary.js");
  ASSERT_TRUE(module);
  for (const char* name :
       {"ACTION_TYPES", "MEDIA_KEYS", "SYSTEM_ACTIONS", "SHELLS", "THEMES", "SOURCES"}) {
    // The leading newline requires each export to start a line, so the name is not just found
    // inside other text.
    EXPECT_NE(module->find("\nexport const " + std::string(name) + " = ["), std::string::npos)
        << name;
  }

  useWeb(web);
  const http::Response resp =
      call(phone_, "GET", "/app/vocabulary.js", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(resp.headers.Get("Content-Encoding"), "br");
  EXPECT_EQ(testing::Unbrotli(resp.Body()), module);
}

TEST_F(ServiceTest, PingCertificateAndLandingInfo) {
  auto ping = call(phone_, "GET", "/api/ping");
  // Ping names the application and the version the fixture gave, and any origin may read it,
  // unlike the other /api/ answers.
  EXPECT_EQ(ping.body, "{\"app\":\"EmberSlate\",\"version\":\"1.0.2\"}\n");
  EXPECT_EQ(ping.headers.Get("Access-Control-Allow-Origin"), "*");

  auto ca = call(landing_, "GET", "/ca.crt");
  // The CA is offered as a file download: DER at /ca.crt, PEM at /ca.pem, both from the TLS
  // manager.
  EXPECT_EQ(ca.headers.Get("Content-Type"), "application/x-x509-ca-cert");
  EXPECT_EQ(ca.headers.Get("Content-Disposition"),
            "attachment; filename=\"EmberSlate-Local-CA.crt\"");
  EXPECT_EQ(ca.body, tls_->CADER());
  EXPECT_EQ(call(landing_, "GET", "/ca.pem").body, tls_->CAPEM());

  auto info = call(landing_, "GET", "/api/landing");
  auto j = base::Decode(info.body);
  ASSERT_OK(j);
  // Both sides go through EncodeCompact, so the answer and the expected object are compared in one
  // form. httpControl is false because the fixture leaves plain-http control off.
  EXPECT_EQ(base::EncodeCompact(*j),
            base::EncodeCompact(base::Json{{"httpsPort", 8765},
                                           {"host", "192.168.1.10"},
                                           {"fingerprint", tls_->Fingerprint()},
                                           {"pcName", "Studio"},
                                           {"version", "1.0.2"},
                                           {"httpControl", false}}));
}

TEST_F(ServiceTest, LandingFallThroughFollowsTheSetting) {
  EXPECT_EQ(call(landing_, "GET", "/").Body(), "landing");
  // With plain-http control off, the landing service has no route for this and refuses the method.
  auto post = call(landing_, "POST", "/api/run");
  EXPECT_EQ(post.status, 405);
  change([](config::Config& c) { c.settings.allow_http_control = true; });
  // Now the phone service answers, with its own token check.
  EXPECT_EQ(call(landing_, "POST", "/api/run").status, 401);
  // Paths the landing service does not claim now fall through. "/" becomes the phone page, while
  // /p/abc remains the landing page.
  EXPECT_EQ(call(landing_, "GET", "/").Body(), "<meta name=\"emberslate-role\" content=\"phone\">");
  EXPECT_EQ(call(landing_, "GET", "/p/abc").Body(), "landing");
}

// Every route, on the services that serve it, behind the authentication it needs.
TEST_F(ServiceTest, RoutesAreServedWhereTheyBelong) {
  enum Where { kPhoneOnly, kAdminOnly, kBoth };
  struct Case {
    std::string method, path;
    Where where;
    // authenticated: whether a request without credentials must get 401 where the route is served.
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
      // Worked through: kBoth is served on both; kAdminOnly only when on_admin is true; kPhoneOnly
      // only when on_admin is false, since (false == false) holds on the phone service alone.
      const bool served = c.where == kBoth || (c.where == kAdminOnly) == on_admin;
      const http::Response anonymous =
          on_admin ? callAdmin(c.method, c.path) : call(phone_, c.method, c.path);
      if (!served) {
        // The page files or a refusal of the method, never an endpoint's answer.
        EXPECT_FALSE(isJSON(anonymous)) << anonymous.status << " " << anonymous.body;
        continue;
      }
      // Every served endpoint answers in JSON even without credentials, except the certificate
      // download.
      EXPECT_TRUE(isJSON(anonymous) || c.path == "/ca.crt") << anonymous.body;
      // 401 exactly for routes behind authentication: pairing and ping answer anonymous calls with
      // some other status.
      EXPECT_EQ(anonymous.status == 401, c.authenticated) << anonymous.status;
    }
  }
}

TEST_F(ServiceTest, BodiesAndHelpers) {
  // A body the transport flagged as too large is refused before parsing, with its own message.
  http::Request big{.body_too_large = true};
  EXPECT_ERROR(ReadJSON(big), "bad request body: http: request body too large");
  http::Request bad{.body = "{"};
  // Truncated JSON fails with the same "bad request body: " prefix, followed by the parser's
  // message.
  auto r = ReadJSON(bad);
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
  for (const auto& c : cases) EXPECT_EQ(internal::sameOrigin(c.origin, c.host), c.same) << c.origin;
}

}  // namespace
}  // namespace emberslate::server
