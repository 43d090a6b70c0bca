// The request and response of the HTTP transport, as handlers see them. A handler is an ordinary
// blocking function from a request to a response; the transport runs it on a worker thread, so a
// handler may wait (a run may take 20 s) without delaying other requests, unless its service says
// that it never blocks for that request: then it runs on the I/O thread that read it.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"

namespace emberslate::http {

// The security headers on every answer EmberSlate gives: the service puts them on its own, and
// the transport on the answers it writes itself (400, 431, 500), since a browser may show those
// as well. One list, so the two cannot drift apart.
inline constexpr std::pair<const char*, const char*> kSecurityHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Permissions-Policy", "microphone=(self), camera=(), geolocation=()"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
     "script-src 'self'; connect-src 'self' https: http:; base-uri 'none'; form-action "
     "'self'; frame-ancestors 'none'"},
};

// Header fields in arrival order; names compare without regard to ASCII letter case.
class Headers {
 public:
  // The first value of `name`, or "" when absent.
  std::string Get(std::string_view name) const;
  // Whether a field named `name` is present, even with an empty value.
  bool HasForTest(std::string_view name) const;
  // Replaces every field named `name` by one with `value`.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: "/api/search?q=x"
  std::string path;    // the target's path, percent-decoded
  std::string query;   // the raw query after "?", or ""
  Headers headers;
  std::string body;
  // The body was longer than the transport's limit: `body` holds nothing, and reading it must
  // fail as a bad request body.
  bool body_too_large = false;
  std::string remote_addr;  // "192.168.1.20:53122"
  bool tls = false;
  std::map<std::string, std::string> params;  // path segments named in the route ("id")
  // What an outer handler attached for the inner ones (the service attaches the caller).
  std::any attached;
  // Ends when the server stops for good: cut at once, or when a graceful stop's grace has
  // passed. A client going away does not end it. Null only for requests built outside the
  // transport (tests); handlers treat null as a context that never ends.
  base::ContextPtr ctx;

  // The query parameter `name` (percent-decoded, "+" as blank), or "".
  std::string Query(std::string_view name) const;
  // The path segment the route named `name`, or "".
  std::string Param(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Bytes that outlive every answer (the embedded web files), sent in place of `body` without
  // copying them; empty: `body` is sent.
  std::string_view static_body;

  // What is sent.
  std::string_view Body() const {
    return static_body.empty() ? std::string_view(body) : static_body;
  }
};

using Handler = std::function<void(Request&, Response&)>;

// A handler with what the transport needs to know to run it: whether it answers a request without
// ever blocking (see ServerOptions::never_blocks).
struct Service {
  Handler handler;
  std::function<bool(const Request&)> never_blocks;  // unset: every request may block
};

// "%XX" sequences decoded (and "+" as a blank when `plus_is_space`); malformed escapes are kept
// as they are.
std::string PercentDecode(std::string_view s, bool plus_is_space = false);

// Splits "host:port" or "[v6]:port"; false when there is no port.
bool SplitHostPort(std::string_view hostport, std::string& host, std::string& port);

}  // namespace emberslate::http
