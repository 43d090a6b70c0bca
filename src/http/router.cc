/*
 * Matches requests against registered routes. Handle splits each pattern once into an optional
 * method and path segments, and Serve splits the request path the same way. find then picks the
 * most specific route whose segments and method fit, and matches runs again on that route alone to
 * fill the request's params before its handler is called. Paths that only have routes under other
 * methods get 405 with the collected Allow list; paths with no route at all get 404.
 */
#include "http/router.h"

#include <algorithm>
#include <set>

namespace emberslate::http {

namespace {

// Drops one leading slash and splits on every slash, keeping empty segments. For example, "/a//b/"
// gives a, "", b, "", while "" and "/" each give a single empty segment.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    const size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

void WritePlain(Response& resp, int status, std::string_view message) {
  resp.status = status;
  resp.headers.Set("Content-Type", "text/plain; charset=utf-8");
  resp.body = std::string(message) + "\n";
}

void Router::Handle(std::string_view pattern, Handler handler, Blocking blocking) {
  Route r;
  r.blocking = blocking;
  const size_t space = pattern.find(' ');
  if (space != std::string_view::npos) {
    r.method = std::string(pattern.substr(0, space));
    pattern.remove_prefix(space + 1);
  }
  if (pattern == "/") {
    r.catch_all = true;
  } else {
    for (std::string_view s : splitPath(pattern)) {
      // A segment counts as named only with at least one character between the braces, so "{}"
      // stays a fixed segment that must match literally.
      if (s.size() > 2 && s.front() == '{' && s.back() == '}') ++r.wildcards;
      r.segments.emplace_back(s);
    }
  }
  r.handler = std::move(handler);
  routes_.push_back(std::move(r));
}

bool Router::matches(const Route& r, const std::vector<std::string_view>& segs,
                     Request* req) const {
  if (r.catch_all) return true;
  if (r.segments.size() != segs.size()) return false;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& want = r.segments[i];
    const bool wildcard = want.size() > 2 && want.front() == '{' && want.back() == '}';
    if (wildcard) {
      // An empty request segment never fills a named one, so "/x/" (segments x and "") misses
      // "/x/{id}".
      if (segs[i].empty()) return false;
      if (req) req->params[want.substr(1, want.size() - 2)] = std::string(segs[i]);
    } else if (want != segs[i]) {
      return false;
    }
  }
  return true;
}

const Router::Route* Router::find(std::string_view method,
                                  const std::vector<std::string_view>& segs,
                                  std::set<std::string>* allowed, bool* path_known) const {
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    if (!matches(r, segs, nullptr)) continue;
    *path_known = true;
    const bool method_ok =
        r.method.empty() || r.method == method || (r.method == "GET" && method == "HEAD");
    if (!method_ok) {
      if (allowed) {
        allowed->insert(r.method);
        if (r.method == "GET") allowed->insert("HEAD");
      }
      continue;
    }
    // The most specific route wins: a real path before the catch-all, fixed segments before
    // named ones.
    const auto rank = [](const Route* x) { return x->catch_all ? 1000 : x->wildcards; };
    if (best == nullptr || rank(&r) < rank(best)) best = &r;
  }
  return best;
}

bool Router::NeverBlocks(const Request& req) const {
  bool path_known = false;
  const Route* r = find(req.method, splitPath(req.path), nullptr, &path_known);
  return r == nullptr || r->blocking == Blocking::kNever;
}

void Router::Serve(Request& req, Response& resp) const {
  const auto segs = splitPath(req.path);
  std::set<std::string> allowed;
  bool path_known = false;
  const Route* best = find(req.method, segs, &allowed, &path_known);
  if (best != nullptr) {
    matches(*best, segs, &req);
    best->handler(req, resp);
    return;
  }
  if (path_known) {
    std::string allow;
    for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    resp.headers.Set("Allow", allow);
    WritePlain(resp, 405, "Method Not Allowed");
    return;
  }
  WritePlain(resp, 404, "404 page not found");
}

}  // namespace emberslate::http
