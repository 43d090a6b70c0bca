/*
 * Checks Router dispatch and NeverBlocks on small route tables. Each handler writes its own name
 * and, when present, the id parameter, so the body shows which route ran and what it captured.
 * Expected Allow lists are in sorted order because the router gathers methods in a std::set.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace emberslate::http {
namespace {

Handler named(std::string name) {
  return [name](Request& req, Response& resp) {
    resp.body = name;
    if (!req.Param("id").empty()) resp.body += ":" + req.Param("id");
  };
}

// A request never blocks when its route says so, or when nothing takes it (404 and 405 answers).
TEST(RouterTest, NeverBlocks) {
  Router r;
  r.Handle("GET /api/state", named("state"), Blocking::kNever);
  r.Handle("POST /api/run", named("run"));
  r.Handle("DELETE /api/x/{id}", named("x"), Blocking::kMay);
  r.Handle("GET /", named("files"), Blocking::kNever);
  struct Case {
    std::string method, path;
    bool never;
  } cases[] = {
      {"GET", "/api/state", true}, {"HEAD", "/api/state", true},  {"POST", "/api/run", false},
      {"GET", "/api/run", true},   {"DELETE", "/api/x/1", false}, {"PUT", "/api/x/1", true},
      {"GET", "/app.js", true},    {"POST", "/app.js", true},
  };
  for (const auto& c : cases) {
    Request req{.method = c.method, .path = c.path};
    EXPECT_EQ(r.NeverBlocks(req), c.never) << c.method << " " << c.path;
  }
}

TEST(RouterTest, Dispatch) {
  Router r;
  r.Handle("GET /api/ping", named("ping"));
  r.Handle("POST /api/run", named("run"));
  r.Handle("DELETE /api/admin/devices/{id}", named("delete"));
  r.Handle("PATCH /api/admin/devices/{id}", named("rename"));
  r.Handle("GET /api/admin/devices", named("devices"));
  r.Handle("GET /", named("files"));
  // The catch-all "GET /" matches every path, so every path here counts as known. A method with no
  // route of its own therefore gets 405 with at least GET and HEAD allowed, never 404.
  struct Case {
    std::string method, path;
    int status;
    std::string body, allow;
  } cases[] = {
      {"GET", "/api/ping", 200, "ping", ""},
      {"HEAD", "/api/ping", 200, "ping", ""},
      {"POST", "/api/ping", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"POST", "/api/run", 200, "run", ""},
      {"GET", "/api/run", 200, "files", ""},  // the catch-all takes GET of every path
      {"DELETE", "/api/admin/devices/abc", 200, "delete:abc", ""},
      {"PATCH", "/api/admin/devices/abc", 200, "rename:abc", ""},
      {"PUT", "/api/admin/devices/abc", 405, "Method Not Allowed\n", "DELETE, GET, HEAD, PATCH"},
      {"DELETE", "/api/admin/devices/", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"GET", "/api/admin/devices", 200, "devices", ""},
      {"GET", "/anything/else", 200, "files", ""},
      {"POST", "/x", 405, "Method Not Allowed\n", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    Request req{.method = c.method, .path = c.path};
    Response resp;
    r.Serve(req, resp);
    EXPECT_EQ(resp.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(resp.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(resp.headers.Get("Allow"), c.allow) << c.method << " " << c.path;
  }
}

TEST(RouterTest, NotFoundWithoutCatchAllAndAnyMethodRoute) {
  Router r;
  r.Handle("GET /ca.crt", named("ca"));
  // A pattern without a method takes every method, so a POST to an unregistered path reaches it
  // instead of getting a 405.
  r.Handle("/", named("landing"));  // every method
  Request post{.method = "POST", .path = "/api/run"};
  Response resp;
  r.Serve(post, resp);
  EXPECT_EQ(resp.body, "landing");

  // Without a catch-all, an unknown path matches no route at all and gets the plain-text 404.
  Router bare;
  bare.Handle("GET /ca.crt", named("ca"));
  Request get{.method = "GET", .path = "/nope"};
  Response nf;
  bare.Serve(get, nf);
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "404 page not found\n");
}

}  // namespace
}  // namespace emberslate::http
