/*
 * Tests that Check rejects a pattern given twice to one service, counting kBoth for both services.
 * It also allows the same pattern on different services, or another method on one path. A second
 * test checks that the member-function form of Handle calls the group it was registered with.
 */
#include "server/routes.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/status.h"

namespace emberslate::server {
namespace {

TEST(RoutesTest, ARouteMayBeTakenOncePerService) {
  struct Route {
    On on;
    const char* pattern;
  };
  struct Case {
    const char* name;
    std::vector<Route> routes;
    std::string error;  // "" when the table is fine
  } cases[] = {
      {"one each", {{On::kPhone, "POST /api/pair"}, {On::kAdmin, "GET /api/admin/logs"}}, ""},
      {"the same path on each service",
       {{On::kPhone, "GET /api/state"}, {On::kAdmin, "GET /api/state"}},
       ""},
      {"another method of the same path", {{On::kBoth, "GET /x"}, {On::kBoth, "PUT /x"}}, ""},
      {"twice on one service",
       {{On::kAdmin, "GET /api/admin/logs"}, {On::kAdmin, "GET /api/admin/logs"}},
       "route \"GET /api/admin/logs\" is registered twice"},
      {"both, then one of them",
       {{On::kBoth, "GET /api/rev"}, {On::kPhone, "GET /api/rev"}},
       "route \"GET /api/rev\" is registered twice"},
      {"one, then both",
       {{On::kAdmin, "GET /api/rev"}, {On::kBoth, "GET /api/rev"}},
       "route \"GET /api/rev\" is registered twice"},
  };
  for (const Case& c : cases) {
    Routes routes;
    for (const Route& r : c.routes) {
      // The handlers do nothing; Check looks only at each route's services and pattern.
      routes.Handle(r.on, Access::kPublic, r.pattern, [](http::Request&, http::Response&) {});
    }
    // Handle keeps duplicates; only Check reports them.
    EXPECT_EQ(routes.All().size(), c.routes.size()) << c.name;
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      EXPECT_OK(routes.Check());
    } else {
      EXPECT_ERROR(routes.Check(), c.error);
    }
  }
}

// A group's member function is called on the group the route was registered with.
TEST(RoutesTest, MemberHandlersReachTheirGroup) {
  struct Counter {
    int calls = 0;
    // Each call sets the status to 200 plus the call count, so two calls on b give 202 and leave a
    // untouched.
    void handle(http::Request&, http::Response& resp) { resp.status = 200 + ++calls; }
  } a, b;
  Routes routes;
  routes.Handle(On::kBoth, Access::kAuthenticated, "GET /a", &a, &Counter::handle);
  routes.Handle(On::kPhone, Access::kPublic, "GET /b", &b, &Counter::handle);
  ASSERT_EQ(routes.All().size(), 2u);
  EXPECT_EQ(routes.All()[0].access, Access::kAuthenticated);
  EXPECT_EQ(routes.All()[1].on, On::kPhone);
  http::Request req;
  http::Response resp;
  // Calling route 1 twice must reach b each time, never a.
  routes.All()[1].handler(req, resp);
  routes.All()[1].handler(req, resp);
  EXPECT_EQ(resp.status, 202);
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(b.calls, 2);
}

}  // namespace
}  // namespace emberslate::server
