// Routes requests by method and path. Patterns are "METHOD /path" or "/path" (every method);
// a path matches exactly, segment by segment, where "{name}" takes any one segment; the pattern
// "/" takes every path no other pattern takes. A GET route also answers HEAD. When a path has
// routes only under other methods, the answer is 405 with an Allow header; when it has none, 404.
// Build the router once, then serve from any number of threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace emberslate::http {

class Router {
 public:
  void Handle(std::string_view pattern, Handler handler);
  void Serve(Request& req, Response& resp) const;

 private:
  struct Route {
    std::string method;                 // empty: every method
    std::vector<std::string> segments;  // empty for the catch-all "/"
    bool catch_all = false;
    int wildcards = 0;
    Handler handler;
  };
  bool matches(const Route& r, const std::vector<std::string_view>& segs, Request* req) const;

  std::vector<Route> routes_;
};

// Writes a plain-text answer: the message, a line feed, and the content type of plain UTF-8 text.
void WritePlain(Response& resp, int status, std::string_view message);

}  // namespace emberslate::http
