// The common answers of the HTTP service, shared by the frame and every endpoint group: who is
// calling, JSON answers and error answers, and reading a JSON body. Plain functions of the request
// and the response; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "http/message.h"

namespace emberslate::server {

enum class Role { kPhone = 0, kAdmin = 1 };

// Who is calling: a paired phone, or the admin ("This PC").
struct Principal {
  Role role = Role::kPhone;
  std::string device_id;  // empty for the admin
  std::string name;
};

// The largest request body the service reads; a longer one is a bad request body.
inline constexpr size_t kMaxBodyBytes = 524288;

// The caller the frame's authentication attached; the zero principal on public routes.
Principal Who(const http::Request& req);

// Answers `value` as compact JSON and a line feed, never cached.
void WriteJSON(http::Response& resp, int status, const base::Json& value);
// Answers {"error": message, "ok": false}.
void WriteErr(http::Response& resp, int status, std::string_view message);

// The body as JSON; fails with "bad request body: " and why (a body over kMaxBodyBytes: "http:
// request body too large").
base::Result<base::Json> ReadJSON(const http::Request& req);
// The body as JSON handed to `fill`; a failure to decode or to fill reads "bad request body: …".
base::Result<void> ReadBody(const http::Request& req,
                            const std::function<base::Result<void>(const base::Json&)>& fill);
// The body decoded into a record with its FromJson(json, path, out).
template <class T>
base::Result<void> ReadJSON(const http::Request& req, T& out) {
  return ReadBody(req, [&out](const base::Json& j) { return FromJson(j, "", out); });
}

}  // namespace emberslate::server
