/*
 * Exercises the service's update feature end to end against a local release server. The fixture
 * publishes a signed manifest for a newer release with one disk image, points a checker at it, and
 * starts the service with an install hook that records what it was handed. Each test drives the
 * admin endpoints for checking, reading the record and installing. It then compares the JSON
 * answers, the state pages, the log and the temporary folder. Installing goes on after the answer,
 * so the hook fulfils a promise with the installed path, and tests that install wait on its future
 * before looking.
 */
#include "server/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "server/test_fixture.h"
#include "update/test_release_server.h"

namespace emberslate::server {
namespace {

using ::testing::HasSubstr;
using update::testing::ReleaseKey;
using update::testing::ReleaseServer;

constexpr std::string_view kImage = "a disk image of EmberSlate 1.1.0";

// Holds the release server, its signing key and a checker aimed at its manifest. The flags below
// decide how the next rebuildWithUpdates wires the service, so a test sets them before rebuilding.
class UpdateTest : public ServiceTest {
 protected:
  // The release server must be up before anything is put on it, and the image and manifest must be
  // in place before the service starts, since every check reads them.
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(releases_.Up());
    ASSERT_OK(base::MakeDirs(temp_));
    releases_.Put("/EmberSlate-1.1.0.dmg", std::string(kImage));
    // The entry is made with the fixture's key, so its signature and checksum match kImage; the
    // failure tests change the served bytes or the entry, then restore this pair.
    publish("1.1.0", {key_.Entry("1.1.0", "EmberSlate-1.1.0.dmg", kImage,
                                 releases_.URL("/EmberSlate-1.1.0.dmg"))});
    rebuildWithUpdates();
  }

  // Replaces the manifest the checker reads; only the version and files vary, so every check
  // reports the same notes and date.
  void publish(const std::string& version, std::vector<update::File> files) {
    update::Manifest m{.product = "EmberSlate",
                       .version = version,
                       .date = "2026-12-01",
                       .notes = "Faster buttons.",
                       .files = std::move(files)};
    releases_.Publish(m);
  }

  // with_installer_ is read only here, so changing it needs a rebuild; the hooks read in_place_
  // and install_result_ through this when they are called.
  void rebuildWithUpdates(std::string kind = "dmg") {
    Service::Deps d = deps();
    d.updater = &checker_;
    d.update_kind = std::move(kind);
    d.allow_any_update_host = update::AnyHost::kYes;  // the server is 127.0.0.1
    d.temp_dir = temp_;
    if (with_installer_) {
      // Reads the file before fulfilling the promise, so a test that waits on the future finds
      // installed_content_ already set. A promise takes one value, so the hook can run only once
      // per test.
      d.install_update = [this](const std::string& path) -> base::Result<void> {
        // A missing file gives a marker that never equals kImage.
        installed_content_ = base::ReadFile(path).value_or("(unreadable)");
        installed_path_.set_value(path);
        return install_result_;
      };
    }
    d.installed = [this] { return in_place_; };
    start(std::move(d));
  }

  // An undecodable body gives an empty Json, which then fails any comparison with an expected
  // record instead of dereferencing nothing.
  base::Json info(const http::Response& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = base::Decode(r.body);
    return j ? *j : base::Json();
  }
  base::Json check() { return info(admin("POST", "/api/admin/update/check")); }
  // A failed listing gives an empty list, the same as an empty folder.
  std::vector<std::string> tempEntries() {
    std::vector<std::string> names;
    if (auto entries = base::ListDir(temp_)) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    return names;
  }

  ReleaseKey key_;
  // The base fixture's dir_ is built before this member, so the server keeps its files in the
  // test's folder.
  ReleaseServer releases_{dir_.path()};
  update::Checker checker_{
      {.url = releases_.URL("/latest.json"), .pub = key_.Public(), .ca_file = releases_.CAFile()}};
  std::string temp_ = dir_.Path("tmp");
  bool with_installer_ = true;
  bool in_place_ = true;
  base::Result<void> install_result_;
  std::promise<std::string> installed_path_;
  std::string installed_content_;
};

// Before any check, checkedAt is the zero time and the record has no latest, notes, date,
// available or canInstall keys.
TEST_F(UpdateTest, NeverCheckedRecord) {
  EXPECT_EQ(admin("GET", "/api/admin/update").body,
            R"({"current":"1.0.2","checkedAt":"0001-01-01T00:00:00Z","error":"",)"
            R"("downloadPage":"https://emberslate.app/download"})"
            "\n");
}

TEST_F(UpdateTest, ACheckRecordsTheNewerReleaseForTheSettingsPageAndTheState) {
  const base::Json j = check();
  // checkedAt equals the fake clock's Now because the clock stands still during the check.
  EXPECT_EQ(j.dump(), base::Json({{"current", "1.0.2"},
                                  {"checkedAt", clock_.Now().Rfc3339()},
                                  {"error", ""},
                                  {"downloadPage", "https://emberslate.app/download"},
                                  {"latest", "1.1.0"},
                                  {"notes", "Faster buttons."},
                                  {"date", "2026-12-01"},
                                  {"available", true},
                                  {"canInstall", true}})
                          .dump());
  // A later GET returns the same record the check did; only the admin's state names the new
  // version, the phone's leaves it out.
  EXPECT_EQ(info(admin("GET", "/api/admin/update")), j);

  auto admin_state = base::Decode(admin("GET", "/api/state").body);
  ASSERT_TRUE(admin_state);
  EXPECT_EQ(admin_state->value("updateVersion", ""), "1.1.0");
  auto phone_state = base::Decode(call(phone_, "GET", "/api/state", phone_auth_).body);
  ASSERT_TRUE(phone_state);
  EXPECT_FALSE(phone_state->contains("updateVersion"));
}

TEST_F(UpdateTest, WhatCountsAsAnUpdateForThisBuild) {
  const std::string url = releases_.URL("/EmberSlate-1.1.0.dmg");
  struct Case {
    std::string name;
    std::string version;
    std::vector<update::File> files;
    std::string kind;  // this build's
    bool available, can_install;
  } cases[] = {
      {"the running version",
       "1.0.2",
       {key_.Entry("1.0.2", "a.dmg", kImage, url)},
       "dmg",
       false,
       false},
      {"an older version",
       "v1.0.1",
       {key_.Entry("v1.0.1", "a.dmg", kImage, url)},
       "dmg",
       false,
       false},
      {"another kind only",
       "1.1.0",
       {key_.Entry("1.1.0", "a.zip", kImage, url, "zip")},
       "dmg",
       false,
       false},
      {"another processor only",
       "1.1.0",
       {key_.Entry("1.1.0", "a.dmg", kImage, url, "dmg", "arm64")},
       "dmg",
       false,
       false},
      {"an empty arch matches",
       "1.1.0",
       {key_.Entry("1.1.0", "a.dmg", kImage, url, "dmg", "")},
       "dmg",
       true,
       true},
      {"the first match counts",
       "1.1.0",
       {key_.Entry("1.1.0", "a.zip", kImage, url, "zip"),
        key_.Entry("1.1.0", "b.dmg", kImage, url)},
       "dmg",
       true,
       true},
      {"an installer build takes any release", "1.1.0", {}, "installer", true, false},
  };
  // Each case republishes and restarts with that case's kind. A case can be available without
  // being installable: the installer kind with no files shows this.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.version, c.files);
    rebuildWithUpdates(c.kind);
    const base::Json j = check();
    // The default is the opposite of the expected value, so a missing key fails the check instead
    // of passing by default.
    EXPECT_EQ(j.value("available", !c.available), c.available);
    EXPECT_EQ(j.value("canInstall", !c.can_install), c.can_install);
    auto state = base::Decode(admin("GET", "/api/state").body);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->contains("updateVersion"), c.available);
    // The refusal text depends on which flag is false; installable cases are not installed here,
    // since that would use up the promise.
    if (!c.available) {
      EXPECT_EQ(admin("POST", "/api/admin/update/install").body,
                R"({"error":"no update available","ok":false})"
                "\n");
    } else if (!c.can_install) {
      EXPECT_EQ(
          admin("POST", "/api/admin/update/install").body,
          "{\"error\":\"no installer for this PC \u2014 use the download page\",\"ok\":false}\n");
    }
  }
}

// Either no place to install or no installer alone clears canInstall. A refused install never
// fetches the image, so the server counts no request for it.
TEST_F(UpdateTest, CanInstallNeedsTheInstallerAndAPlaceToInstall) {
  in_place_ = false;
  rebuildWithUpdates();
  EXPECT_FALSE(check().value("canInstall", true));

  in_place_ = true;
  with_installer_ = false;
  rebuildWithUpdates();
  const base::Json j = check();
  EXPECT_TRUE(j.value("available", false));
  EXPECT_FALSE(j.value("canInstall", true));
  EXPECT_EQ(admin("POST", "/api/admin/update/install").body,
            "{\"error\":\"no installer for this PC \u2014 use the download page\",\"ok\":false}\n");
  EXPECT_EQ(releases_.Requests("/EmberSlate-1.1.0.dmg"), 0);
}

// After a good check, a 503 on the manifest updates checkedAt and error but keeps latest from the
// earlier manifest. The 6 hours make the new checkedAt differ from the old one.
TEST_F(UpdateTest, AFailedCheckKeepsTheLastManifestAndShowsTheError) {
  check();
  releases_.Put("/latest.json", "gone", 503);
  clock_.Advance(std::chrono::hours(6));
  const base::Json j = check();
  EXPECT_EQ(j.value("error", ""), "update server answered HTTP 503");
  EXPECT_EQ(j.value("checkedAt", ""), clock_.Now().Rfc3339());
  EXPECT_EQ(j.value("latest", ""), "1.1.0");

  // The next good check clears the error.
  publish("1.2.0", {});
  // Publishing puts a manifest back in place of the 503 body, so this check succeeds.
  EXPECT_EQ(check().value("error", "?"), "");
}

// A check that never reached the site says so in words; one the site answered keeps its own
// reason. libcurl's text stays in the log.
TEST_F(UpdateTest, AnUnreachableSiteIsToldInWords) {
  // The text shown when no connection was made; the log keeps the library's own text, which must
  // not contain these words.
  const std::string unreachable =
      "EmberSlate couldn\u2019t reach its web site \u2014 check the internet connection";
  // Nothing listens on port 1 of the loopback address: the connection is refused.
  update::Checker nobody{{.url = "https://127.0.0.1:1/latest.json",
                          .pub = key_.Public(),
                          .ca_file = releases_.CAFile()}};
  // The site reached, but its certificate not trusted: no connection would mend that.
  update::Checker untrusting{{.url = releases_.URL("/latest.json"), .pub = key_.Public()}};
  struct Case {
    const char* name;
    const update::Checker* checker;
    ::testing::Matcher<std::string> error;
  } cases[] = {
      {"nothing listens", &nobody, unreachable},
      {"the site answers 503", &checker_, "update server answered HTTP 503"},
      {"an untrusted certificate", &untrusting, HasSubstr("certificate")},
  };
  // All three cases see the same 503, but only the checker that reaches and trusts the server gets
  // that answer.
  releases_.Put("/latest.json", "gone", 503);
  // Each case restarts the service with its checker. The log is counted before the check so
  // exactly one new line can be required.
  for (const Case& c : cases) {
    Service::Deps d = deps();
    d.updater = c.checker;
    start(std::move(d));
    const size_t lines = logLines().size();
    const std::string error = check().value("error", "");
    EXPECT_THAT(error, c.error) << c.name;
    // Only the unreachable case must add exactly one log line, carrying the library text instead
    // of these words.
    if (error != unreachable) continue;
    ASSERT_EQ(logLines().size(), lines + 1) << c.name;
    EXPECT_THAT(logLines().back(), HasSubstr("update check: ")) << c.name;
    EXPECT_EQ(logLines().back().find(unreachable), std::string::npos) << c.name;
  }
}

// Install answers at once and the installer runs later, so the future bounds the wait to 30
// seconds of real time.
TEST_F(UpdateTest, InstallDownloadsVerifiesAndHandsTheFileToTheInstaller) {
  check();
  const http::Response r = admin("POST", "/api/admin/update/install");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true,\"message\":\"Installing EmberSlate 1.1.0\u2026\"}\n");
  EXPECT_THAT(logLines(), ::testing::Contains("update 1.1.0 verified; starting installer"));

  auto path = installed_path_.get_future();
  ASSERT_EQ(path.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string image = path.get();
  EXPECT_EQ(installed_content_, kImage);
  // In a fresh private folder of its own, under the configured temporary folder.
  EXPECT_EQ(base::DirName(base::DirName(image)), temp_);
  // The private folder's name starts with EmberSlate-update-, and the file keeps the name given in
  // the manifest entry.
  EXPECT_THAT(image, HasSubstr("/EmberSlate-update-"));
  EXPECT_TRUE(image.ends_with("/EmberSlate-1.1.0.dmg"));
}

// Three ways a download fails. Each must answer 400 with the reason the log gives, keep the record
// as it was, and leave nothing in the temporary folder.
TEST_F(UpdateTest, AFailedDownloadAnswers400AndChangesNothing) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"server error", [&] { releases_.Put("/EmberSlate-1.1.0.dmg", "oops", 500); },
       "download failed: HTTP 500"},
      {"other bytes", [&] { releases_.Put("/EmberSlate-1.1.0.dmg", "tampered"); },
       "checksum mismatch (got " + base::Sha256Hex("tampered") + ")"},
      {"unsigned entry",
       [&] {
         update::File f = key_.Entry("1.1.0", "EmberSlate-1.1.0.dmg", kImage,
                                     releases_.URL("/EmberSlate-1.1.0.dmg"));
         // Clearing only the signature keeps the checksum right, so the signature is the sole
         // reason to reject.
         f.sig.clear();
         publish("1.1.0", {f});
       },
       "missing or malformed signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    check();
    const base::Json before = info(admin("GET", "/api/admin/update"));
    const http::Response r = admin("POST", "/api/admin/update/install");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(
        r.body,
        base::Json({{"error", "update not installed: " + c.error}, {"ok", false}}).dump() + "\n");
    EXPECT_THAT(logLines(), ::testing::Contains("update download failed: " + c.error));
    EXPECT_EQ(info(admin("GET", "/api/admin/update")), before);
    EXPECT_EQ(tempEntries(), std::vector<std::string>{});
    // Restores the good image and entry so the next case fails only for its own reason.
    releases_.Put("/EmberSlate-1.1.0.dmg", std::string(kImage));
    publish("1.1.0", {key_.Entry("1.1.0", "EmberSlate-1.1.0.dmg", kImage,
                                 releases_.URL("/EmberSlate-1.1.0.dmg"))});
  }
}

TEST_F(UpdateTest, DownloadsComeOnlyFromTheWebSiteUnlessAnyHostIsAllowed) {
  Service::Deps d = deps();
  d.updater = &checker_;
  d.temp_dir = temp_;
  d.install_update = [](const std::string&) -> base::Result<void> { return {}; };
  d.installed = [] { return true; };
  start(std::move(d));
  check();
  const http::Response r = admin("POST", "/api/admin/update/install");
  EXPECT_EQ(r.status, 400);
  EXPECT_THAT(r.body, HasSubstr("update not installed: update URL is not on emberslate.app"));
  EXPECT_EQ(releases_.Requests("/EmberSlate-1.1.0.dmg"), 0);
}

// The hook returns a failure, yet the install request still answers 200 because the installer runs
// after the answer.
TEST_F(UpdateTest, AnInstallerThatFailsIsLoggedAndItsDownloadRemoved) {
  install_result_ = base::Fail("update refused: Gatekeeper rejected the new app (not notarized?)");
  rebuildWithUpdates();
  check();
  EXPECT_EQ(admin("POST", "/api/admin/update/install").status, 200);
  auto path = installed_path_.get_future();
  ASSERT_EQ(path.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The group's task logs and cleans up after the hook returns; rebuilding waits for it.
  rebuildWithUpdates();
  // The log line puts the installer's own message after the "starting installer: " prefix, and the
  // downloaded folder is gone.
  EXPECT_THAT(logLines(),
              ::testing::Contains(
                  "starting installer: update refused: Gatekeeper rejected the new app (not "
                  "notarized?)"));
  EXPECT_EQ(tempEntries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace emberslate::server
