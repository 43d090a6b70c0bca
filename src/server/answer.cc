#include "server/answer.h"

#include <sys/stat.h>

#include <any>

#include "base/json.h"

namespace emberslate::server {

Principal who(const http::Request& req) {
  if (const auto* p = std::any_cast<Principal>(&req.attached)) return *p;
  return Principal{};
}

void writeJSON(http::Response& resp, int status, const base::Json& value) {
  resp.status = status;
  resp.headers.Set("Content-Type", "application/json; charset=utf-8");
  resp.headers.Set("Cache-Control", "no-store");
  resp.body = base::EncodeCompact(value) + "\n";
}

void writeErr(http::Response& resp, int status, std::string_view message) {
  base::Json j = base::Json::object();
  j["error"] = message;
  j["ok"] = false;
  writeJSON(resp, status, j);
}

base::Result<base::Json> readJSON(const http::Request& req) {
  if (req.body_too_large) return base::Fail("bad request body: http: request body too large");
  auto j = base::Decode(req.body);
  if (!j) return base::Fail(base::Wrapf(j.error(), "bad request body: {}", j.error().message()));
  return j;
}

base::Result<void> readBody(const http::Request& req,
                            const std::function<base::Result<void>(const base::Json&)>& fill) {
  auto j = readJSON(req);
  if (!j) return base::Fail(j.error());
  if (auto r = fill(*j); !r) {
    return base::Fail(base::Wrapf(r.error(), "bad request body: {}", r.error().message()));
  }
  return {};
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace emberslate::server
