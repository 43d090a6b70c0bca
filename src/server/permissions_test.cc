/*
 * Drives the three permissions and link endpoints through the ServiceTest fixture, checking status
 * codes and exact answer bodies. FakePermissions stands in for the platform's permissions: each
 * test sets the report it returns and reads back which panes Open was asked for. The fixture's
 * host_ records the links it was asked to open and can be made to fail. The Take methods empty
 * their records, so one case's calls never show up in the next.
 */
#include "server/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/test_fixture.h"

namespace emberslate::server {
namespace {

// The Mac's permissions as the test sets them, and a settings opener that knows four panes.
class FakePermissions final : public Permissions {
 public:
  // Handlers may call this from several threads at once, so the report is copied out under the
  // lock.
  PermissionReport Report() override {
    base::MutexLock lock(&mu_);
    return report_;
  }
  // Records every name, known or not, before checking it, so a test sees exactly what the handler
  // passed. An unknown name fails with that name quoted, and the handler returns the message as a
  // 400 answer.
  base::Result<void> Open(const std::string& name) override {
    static const std::set<std::string> panes{"accessibility", "localnetwork", "automation",
                                             "loginitems"};
    base::MutexLock lock(&mu_);
    asked_.push_back(name);
    if (!panes.contains(name)) {
      return base::Fail(base::Errorf("unknown settings pane {}", base::Quote(name)));
    }
    return {};
  }

  void Set(PermissionReport report) {
    base::MutexLock lock(&mu_);
    report_ = report;
  }
  // The panes Open was asked for, emptied by each call.
  std::vector<std::string> TakeAsked() {
    base::MutexLock lock(&mu_);
    // std::exchange hands back the list and leaves it empty for the next case.
    return std::exchange(asked_, {});
  }

 private:
  base::Mutex mu_;
  PermissionReport report_ GUARDED_BY(mu_);
  std::vector<std::string> asked_ GUARDED_BY(mu_);
};

class PermissionsTest : public ServiceTest {
 protected:
  FakePermissions perms_;

  void SetUp() override {
    permissions_ = &perms_;
    ServiceTest::SetUp();
  }

  // The service of a computer that asks for permissions (or of one that asks for none).
  void asksForPermissions(bool asks) {
    // With null, the group reads no report, and opening a pane answers 400.
    permissions_ = asks ? &perms_ : nullptr;
    rebuild();
  }
};

TEST_F(PermissionsTest, PermissionReport) {
  struct Case {
    const char* name;
    bool asks;
    PermissionReport report;
    std::string body;
  } cases[] = {
      {"no permissions to ask for", false, {}, "{\"os\":\"darwin\"}\n"},
      {"without the permission",
       true,
       {.accessibility = false, .accessibility_known = true, .app_bundle = false},
       "{\"accessibility\":false,\"accessibilityKnown\":true,\"appBundle\":false,\"os\":\"darwin\"}"
       "\n"},
      {"granted, in a bundle",
       true,
       {.accessibility = true, .accessibility_known = true, .app_bundle = true},
       "{\"accessibility\":true,\"accessibilityKnown\":true,\"appBundle\":true,\"os\":\"darwin\"}"
       "\n"},
      {"not known",
       true,
       {},
       "{\"accessibility\":false,\"accessibilityKnown\":false,\"appBundle\":false,"
       "\"os\":\"darwin\"}\n"},
  };
  // The first case expects only os, since no report is read without permissions. The last case
  // shows that a default report gives all three flags as false. Keys come out in alphabetical
  // order, and os is darwin here, so capabilities never appear.
  for (const auto& c : cases) {
    asksForPermissions(c.asks);
    // Set even when the service was rebuilt without the fake; it is simply not read then.
    perms_.Set(c.report);
    auto resp = admin("GET", "/api/admin/permissions");
    EXPECT_EQ(resp.status, 200) << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
  }
  // Granted while running: the next request sees it.
  asksForPermissions(true);
  // The report is read on every request rather than kept, so a change between two requests shows
  // in the second.
  perms_.Set({.accessibility = false, .accessibility_known = true});
  EXPECT_EQ(json(admin("GET", "/api/admin/permissions"))["accessibility"], false);
  perms_.Set({.accessibility = true, .accessibility_known = true});
  EXPECT_EQ(json(admin("GET", "/api/admin/permissions"))["accessibility"], true);
}

// Another platform's answer carries its capability report (each entry's members in the record's
// order), the Mac's never does.
TEST_F(PermissionsTest, CapabilityReportOutsideTheMac) {
  // The first capability leaves unavailable and fix unset; they still appear, as empty strings.
  const PermissionReport report{
      .accessibility = false,
      .accessibility_known = true,
      .capabilities = {{.name = "launch", .backend = "GIO"},
                       {.name = "keys",
                        .backend = "XTest",
                        .unavailable = "the X server has no XTEST extension",
                        .fix = "log in to an X11 session"}}};
  struct Case {
    const char* name;
    std::string os;
    PermissionReport report;
    std::string body;
  } cases[] = {
      {"the Mac", "darwin", report,
       "{\"accessibility\":false,\"accessibilityKnown\":true,\"appBundle\":false,\"os\":\"darwin\"}"
       "\n"},
      {"the Linux desktop", "linux", report,
       "{\"accessibility\":false,\"accessibilityKnown\":true,\"appBundle\":false,"
       "\"capabilities\":[{\"name\":\"launch\",\"backend\":\"GIO\",\"unavailable\":\"\",\"fix\":"
       "\"\"},"
       "{\"name\":\"keys\",\"backend\":\"XTest\","
       "\"unavailable\":\"the X server has no XTEST extension\",\"fix\":\"log in to an X11 "
       "session\"}],\"os\":\"linux\"}\n"},
      {"the Linux desktop, nothing reported",
       "linux",
       {.accessibility = true, .accessibility_known = true},
       "{\"accessibility\":true,\"accessibilityKnown\":true,\"appBundle\":false,"
       "\"capabilities\":[],\"os\":\"linux\"}\n"},
  };
  // On darwin the capabilities are dropped even though the fake reports them. On linux each entry
  // keeps the order name, backend, unavailable, fix rather than alphabetical order, and an empty
  // list still gives an empty array.
  for (const auto& c : cases) {
    Service::Deps d = deps();
    d.os = c.os;
    start(std::move(d));
    perms_.Set(c.report);
    auto resp = admin("GET", "/api/admin/permissions");
    EXPECT_EQ(resp.status, 200) << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
  }
}

TEST_F(PermissionsTest, OpenPermissionPane) {
  struct Case {
    const char* name;
    bool asks;
    std::string body;
    int status;
    std::string answer;
    std::string asked;  // the pane name the opener got
  } cases[] = {
      {"accessibility", true, "{\"which\":\"accessibility\"}", 200, "{\"ok\":true}\n",
       "accessibility"},
      {"key in any case", true, "{\"Which\":\"loginitems\"}", 200, "{\"ok\":true}\n", "loginitems"},
      {"unknown pane", true, "{\"which\":\"camera\"}", 400,
       "{\"error\":\"unknown settings pane \\\"camera\\\"\",\"ok\":false}\n", "camera"},
      {"empty body", true, "", 400, "{\"error\":\"unknown settings pane \\\"\\\"\",\"ok\":false}\n",
       ""},
      {"wrong type", true, "{\"which\":7}", 400,
       "{\"error\":\"unknown settings pane \\\"\\\"\",\"ok\":false}\n", ""},
      {"no permissions to ask for", false, "{\"which\":\"accessibility\"}", 400,
       "{\"error\":\"not needed on this computer\",\"ok\":false}\n", ""},
  };
  // Key names match in any case, so Which works. An empty body or a non-string value leaves the
  // name empty; the handler still passes it to Open, which rejects it with empty quotes. Without
  // permissions the handler answers before calling Open, so nothing is recorded.
  for (const auto& c : cases) {
    asksForPermissions(c.asks);
    auto resp = admin("POST", "/api/admin/permissions/open", c.body);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.body, c.answer) << c.name;
    if (c.asks) {
      EXPECT_EQ(perms_.TakeAsked(), std::vector<std::string>{c.asked}) << c.name;
    } else {
      EXPECT_TRUE(perms_.TakeAsked().empty()) << c.name;
    }
  }
}

TEST_F(PermissionsTest, OpenLink) {
  Service::Deps d = deps();
  // A subfolder, so the logs path differs from dir_.path(), which the data case expects.
  d.log_dir = dir_.Path("Logs");
  start(std::move(d));
  struct Case {
    const char* name;
    std::string body, fail;
    int status;
    std::string answer;
    std::string opened;  // "" when nothing may be opened
  } cases[] = {
      {"download", "{\"target\":\"download\"}", "", 200, "{\"ok\":true}\n",
       "https://emberslate.app/download"},
      {"help", "{\"Target\":\"help\"}", "", 200, "{\"ok\":true}\n", "https://emberslate.app/help"},
      {"logs", "{\"target\":\"logs\"}", "", 200, "{\"ok\":true}\n", dir_.Path("Logs")},
      {"data", "{\"target\":\"data\"}", "", 200, "{\"ok\":true}\n", dir_.path()},
      {"name in other case", "{\"target\":\"Logs\"}", "", 400,
       "{\"error\":\"unknown link\",\"ok\":false}\n", ""},
      {"any address", "{\"target\":\"https://evil.example\"}", "", 400,
       "{\"error\":\"unknown link\",\"ok\":false}\n", ""},
      {"empty body", "", "", 400, "{\"error\":\"unknown link\",\"ok\":false}\n", ""},
      {"open fails", "{\"target\":\"help\"}", "open: exit status 1", 500,
       "{\"error\":\"open: exit status 1\",\"ok\":false}\n", "https://emberslate.app/help"},
  };
  // Only four fixed names open anything. The key name ignores case, as Target shows, but the value
  // must match exactly, so Logs and any address fail with 400 and open nothing. A failing host
  // gives 500 with its message, yet the link was still handed to it.
  for (const auto& c : cases) {
    // Set on every case, and an empty fail lets opening succeed, as the 200 cases show, so one
    // case's failure does not reach the next.
    host_.FailOpening(c.fail);
    auto resp = admin("POST", "/api/admin/open", c.body);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(resp.body, c.answer) << c.name;
    if (c.opened.empty()) {
      EXPECT_TRUE(host_.TakeOpened().empty()) << c.name;
    } else {
      EXPECT_EQ(host_.TakeOpened(), std::vector<std::string>{c.opened}) << c.name;
    }
  }
}

}  // namespace
}  // namespace emberslate::server
