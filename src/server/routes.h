// How the endpoint groups hand their routes to the frame. A group says where each route is served
// (the phone service, the settings service or both) and whether the caller must be authenticated;
// the frame assembles the routers from that, putting the authentication of each service in front
// of the handlers that need it. Groups are made and register their routes once, while the frame
// is made (one thread); the handlers they register run on the transport's threads, any number at
// once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/message.h"
#include "http/router.h"

namespace emberslate::server {

// The services a route is served on.
enum class On { kPhone, kAdmin, kBoth };

// Whether the frame authenticates the caller first: a paired phone's token on the phone service,
// the settings-page key on the settings service. The handler then finds the caller with Who().
enum class Access { kPublic, kAuthenticated };

class Routes {
 public:
  struct Route {
    On on;
    Access access;
    std::string pattern;  // as http::Router takes it: "POST /api/run", "DELETE /api/x/{id}"
    http::Handler handler;
    // kNever: the handler answers from memory (no disk, process, network or long wait), and the
    // frame's checks in front of it never block either, so the transport runs it on the I/O
    // thread that read the request.
    http::Blocking blocking = http::Blocking::kMay;
  };

  // Adds a route: `pattern` served by `handler` on the services `on` names, behind the frame's
  // authentication when `access` asks for it.
  void Handle(On on, Access access, std::string pattern, http::Handler handler,
              http::Blocking blocking = http::Blocking::kMay) {
    routes_.push_back({on, access, std::move(pattern), std::move(handler), blocking});
  }
  // The same for a member function of a group, which must outlive the routers.
  template <class G>
  void Handle(On on, Access access, std::string pattern, G* group,
              void (G::*method)(http::Request&, http::Response&),
              http::Blocking blocking = http::Blocking::kMay) {
    Handle(
        on, access, std::move(pattern),
        [group, method](http::Request& req, http::Response& resp) { (group->*method)(req, resp); },
        blocking);
  }

  const std::vector<Route>& All() const { return routes_; }

  // Fails with "route %q is registered twice" when one service got the same pattern twice (a
  // group taking another's route would otherwise win or lose silently).
  base::Result<void> Check() const;

 private:
  std::vector<Route> routes_;
};

// An endpoint group: a few related routes served by one class, made from a struct of exactly the
// parts it uses. Its handlers may run on any number of threads at once.
class Group {
 public:
  virtual ~Group() = default;
  // Adds the group's routes; called once, before any request.
  virtual void Register(Routes& routes) = 0;
};

}  // namespace emberslate::server
