/*
 * Implements the service's shared answer helpers: who is calling, JSON and error answers, and
 * reading a body as JSON. WriteErr builds on WriteJSON, and ReadBody on ReadJSON.
 */
#include "server/answer.h"

#include <any>

#include "base/json.h"

namespace emberslate::server {

Principal Who(const http::Request& req) {
  // The pointer form of any_cast gives null when nothing or another type is attached, so public
  // routes get the default principal.
  if (const auto* p = std::any_cast<Principal>(&req.attached)) return *p;
  return Principal{};
}

void WriteJSON(http::Response& resp, int status, const base::Json& value) {
  resp.status = status;
  resp.headers.Set("Content-Type", "application/json; charset=utf-8");
  resp.headers.Set("Cache-Control", "no-store");
  resp.body = base::EncodeCompact(value) + "\n";
}

void WriteErr(http::Response& resp, int status, std::string_view message) {
  base::Json j = base::Json::object();
  j["error"] = message;
  j["ok"] = false;
  WriteJSON(resp, status, j);
}

base::Result<base::Json> ReadJSON(const http::Request& req) {
  // Checked before decoding, so a body cut short at the size limit never reaches the decoder.
  if (req.body_too_large) return base::Fail("bad request body: http: request body too large");
  auto j = base::Decode(req.body);
  if (!j) return base::Fail(base::Wrapf(j.error(), "bad request body: {}", j.error().message()));
  return j;
}

base::Result<void> ReadBody(const http::Request& req,
                            const std::function<base::Result<void>(const base::Json&)>& fill) {
  auto j = ReadJSON(req);
  if (!j) return base::Fail(j.error());
  if (auto r = fill(*j); !r) {
    // Only fill's failures are wrapped here, because ReadJSON's already carry the prefix.
    return base::Fail(base::Wrapf(r.error(), "bad request body: {}", r.error().message()));
  }
  return {};
}

}  // namespace emberslate::server
