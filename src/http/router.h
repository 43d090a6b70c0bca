// Routes requests by method and path. Patterns are "METHOD /path" or "/path" (every method);
// a path matches exactly, segment by segment, where "{name}" takes any one segment; the pattern
// "/" takes every path no other pattern takes. A GET route also answers HEAD. When a path has
// routes only under other methods, the answer is 405 with an Allow header; when it has none, 404.
// Build the router once, then serve from any number of threads.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace emberslate::http {

// Whether a route's handler may block (disk, processes, the network, waiting) or answers from
// memory and never does.
enum class Blocking { kMay, kNever };

class Router {
 public:
  void Handle(std::string_view pattern, Handler handler, Blocking blocking = Blocking::kMay);
  void Serve(Request& req, Response& resp) const;
  // Whether serving `req` never blocks: its route was registered with Blocking::kNever, or no
  // route takes it (the 404 and 405 answers).
  bool NeverBlocks(const Request& req) const;

 private:
  struct Route {
    std::string method;                 // empty: every method
    std::vector<std::string> segments;  // empty for the catch-all "/"
    bool catch_all = false;
    int wildcards = 0;
    Handler handler;
    Blocking blocking = Blocking::kMay;
  };
  bool matches(const Route& r, const std::vector<std::string_view>& segs, Request* req) const;
  // The route that serves `method` on the path split into `segs`, or null; `allowed` gets the
  // methods of the routes of that path, `path_known` whether it has any.
  const Route* find(std::string_view method, const std::vector<std::string_view>& segs,
                    std::set<std::string>* allowed, bool* path_known) const;

  std::vector<Route> routes_;
};

// Writes a plain-text answer: the message, a line feed, and the content type of plain UTF-8 text.
void WritePlain(Response& resp, int status, std::string_view message);

}  // namespace emberslate::http
