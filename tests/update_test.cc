// Self-update of the running program, end to end: a release server over https made by the test,
// the program pointed at it through the environment, the settings page's update endpoints, and
// the install on the simulated Mac from a copy of the program inside an application bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "child_process.h"
#include "config/config.h"
#include "http_client.h"
#include "program_home.h"
#include "testing/status.h"
#include "testing/temp_dir.h"
#include "update/test_release_server.h"

namespace emberslate::blackbox {
namespace {

using ::testing::HasSubstr;
using update::testing::ReleaseKey;
using update::testing::ReleaseServer;

// Tests the program's self-update end to end against a release server the fixture starts and
// publishes to. SetUp writes a config on free ports into the data folder, serves one disk image
// and publishes a manifest whose single file entry is made by key_ from that image's bytes.
// start() then launches a program whose environment points the updater at the server's manifest,
// the public key and the server's CA file, and waits for the admin ping. Each test drives the
// update through the admin endpoints and judges the outcome by the exit status, the log, the
// journal of simulated commands and what is left in the temporary folder.
constexpr std::string_view kImage = "the disk image of EmberSlate 1.1.0";

class UpdateBlackBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server must be up before its URL() values go into the manifest entry and the program's
    // environment.
    ASSERT_TRUE(releases_.Up());
    data_ = home_.Path("data");
    temp_ = home_.Path("tmp");
    // start() sets TMPDIR to this folder, so tempEntries sees every download, mount point and
    // script folder the updater leaves behind.
    ASSERT_OK(base::MakeDirs(temp_));
    config_ = ConfigOnFreePorts();
    ASSERT_OK(base::MakeDirs(data_));
    ASSERT_OK(base::WriteFileAtomic(data_ + "/config.json", config::Encode(config_)));

    // The served bytes and the bytes given to Entry are the same kImage, so the download matches
    // the manifest until a test replaces the file, as ADownloadThatFailsChangesNothing does after
    // the check.
    releases_.Put("/EmberSlate-1.1.0.dmg", std::string(kImage));
    update::Manifest m{.product = "EmberSlate",
                       .version = "1.1.0",
                       .date = "2026-12-01",
                       .notes = "Faster buttons.",
                       .files = {key_.Entry("1.1.0", "EmberSlate-1.1.0.dmg", kImage,
                                            releases_.URL("/EmberSlate-1.1.0.dmg"))}};
    releases_.Publish(m);
  }

  // A copy of the built program inside an application bundle, as it runs on a Mac.
  std::string bundledProgram() {
    // Contents/MacOS under bundle_ mirrors an application bundle;
    // OutsideABundleUpdatesAreOnlyReported runs Binary() in place to be outside one.
    const std::string macos = bundle_ + "/Contents/MacOS";
    EXPECT_OK(base::MakeDirs(macos, 0755));
    const std::string program = macos + "/emberslate";
    std::filesystem::copy_file(Binary(), program,
                               std::filesystem::copy_options::overwrite_existing);
    // The copy must stay executable for the owner, or the child process cannot start.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
  }

  std::unique_ptr<ChildProcess> start(const std::string& program,
                                      std::map<std::string, std::string> extra = {}) {
    auto env = UserEnv(home_, home_.Path("journal"));
    env["TMPDIR"] = temp_;
    env["EMBERSLATE_UPDATE_MANIFEST"] = releases_.URL("/latest.json");
    env["EMBERSLATE_UPDATE_KEY"] = key_.PublicBase64();
    env["EMBERSLATE_UPDATE_CA"] = releases_.CAFile();
    // The extra variables are applied last, so they can override any of the settings above.
    for (auto& [k, v] : extra) env[k] = v;
    auto p = StartListening<
        ChildProcess>(home_, config_, data_ + "/config.json", data_ + "/logs/emberslate.log", [&] {
      return std::make_unique<ChildProcess>(program, std::vector<std::string>{"-data", data_}, env);
    });
    const bool up = Eventually([&] {
      // Polling ends on a ping answered with 200 or when the zero-timeout Wait reports true; if
      // neither happens in time, the child's stderr is printed.
      return admin("GET", "/api/ping").status == 200 || p->Wait(std::chrono::milliseconds(0));
    });
    EXPECT_TRUE(up) << p->Stderr();
    return p;
  }

  Answer admin(const std::string& method, const std::string& path) {
    const int port = config_.settings.admin_port;
    // Each request carries the admin key from the config in its own header, plus a Host header
    // naming the same port.
    return Do({.method = method,
               .url = fmt::format("http://127.0.0.1:{}{}", port, path),
               .headers = {fmt::format("Host: 127.0.0.1:{}", port),
                           "X-EmberSlate-Admin: " + config_.admin_key,
                           "Content-Type: application/json"}});
  }
  base::Json json(const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.body << a.error;
    // A body that is not JSON gives an empty Json, so the callers' value() defaults apply instead
    // of a crash; a wrong status is only reported.
    auto j = base::Decode(a.body);
    return j ? *j : base::Json();
  }

  std::string log() { return base::ReadFile(data_ + "/logs/emberslate.log").value_or(""); }
  std::string journal() { return base::ReadFile(home_.Path("journal")).value_or(""); }
  std::vector<std::string> tempEntries() {
    std::vector<std::string> names;
    if (auto entries = base::ListDir(temp_)) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    return names;
  }
  // The one entry of the temporary folder whose name begins with `prefix`.
  std::string tempEntry(std::string_view prefix) {
    for (const std::string& name : tempEntries()) {
      if (name.starts_with(prefix)) return temp_ + "/" + name;
    }
    // When no entry matches, the returned text names the missing prefix, so the path assertions
    // that use it fail with a readable message.
    return "(no " + std::string(prefix) + ")";
  }

  testing::TempDir home_;
  std::string data_, temp_;
  // Members are built in declaration order, so home_ exists before bundle_ and releases_ use its
  // path.
  std::string bundle_ = home_.Path("Applications/EmberSlate.app");
  config::Config config_;
  ReleaseKey key_;
  ReleaseServer releases_{home_.path()};
};

TEST_F(UpdateBlackBoxTest, InstallsANewReleaseOnTheSimulatedMac) {
  auto p = start(bundledProgram());

  const base::Json checked = json(admin("POST", "/api/admin/update/check"));
  EXPECT_EQ(checked.value("error", "?"), "");
  EXPECT_EQ(checked.value("current", ""), "1.0.2");
  EXPECT_EQ(checked.value("latest", ""), "1.1.0");
  EXPECT_TRUE(checked.value("available", false));
  EXPECT_TRUE(checked.value("canInstall", false));
  EXPECT_EQ(json(admin("GET", "/api/state")).value("updateVersion", ""), "1.1.0");

  const Answer installed = admin("POST", "/api/admin/update/install");
  EXPECT_EQ(installed.status, 200);
  EXPECT_EQ(installed.body, "{\"ok\":true,\"message\":\"Installing EmberSlate 1.1.0\u2026\"}\n");

  // The application stops by itself, and the process exits with status 0.
  EXPECT_EQ(p->Wait(std::chrono::seconds(30)), 0) << p->Stderr();

  // The three prefixes pick out the mount point, the download folder and the folder of the swap
  // script.
  const std::string mnt = tempEntry("emberslate-update-");
  const std::string download = tempEntry("EmberSlate-update-") + "/EmberSlate-1.1.0.dmg";
  const std::string script = tempEntry("emberslate-swap-") + "/emberslate-swap.sh";
  EXPECT_EQ(base::ReadFile(download).value_or(""), kImage);
  const std::string j = journal();
  // The bundle is compared in canonical form, so symlinks in the temporary home's path do not
  // cause a mismatch.
  const std::string bundle = std::filesystem::canonical(bundle_).string();
  EXPECT_THAT(j, HasSubstr("hdiutil attach -nobrowse -readonly -noautoopen -mountpoint " + mnt +
                           " " + download + "\n"));
  EXPECT_THAT(j, HasSubstr("codesign --verify --deep --strict " + mnt + "/EmberSlate.app\n"));
  EXPECT_THAT(j, HasSubstr("spctl --assess --type execute " + mnt + "/EmberSlate.app\n"));
  // The script gets the mounted new app, the bundle it replaces, the running program's pid and the
  // mount point.
  EXPECT_THAT(j, HasSubstr(fmt::format("bash {} {}/EmberSlate.app {} {} {}\n", script, mnt, bundle,
                                       p->Pid(), mnt)));
  // On success the image is never detached; its mount point is passed to the script as the last
  // argument.
  EXPECT_THAT(j, ::testing::Not(HasSubstr("hdiutil detach")));
  const std::string l = log();
  EXPECT_THAT(l, HasSubstr("update 1.1.0 verified; starting installer"));
  EXPECT_THAT(l, HasSubstr("update verified; swapping " + bundle + " and relaunching"));
  EXPECT_THAT(l, HasSubstr("EmberSlate stopped"));
}

TEST_F(UpdateBlackBoxTest, ARefusedInstallKeepsTheProgramRunningAndCleansUp) {
  // The simulated codesign and spctl both fail; the log expected below names only the code
  // signature.
  auto p = start(bundledProgram(), {{"EMBERSLATE_MACSIM_FAIL", "codesign,spctl"}});
  json(admin("POST", "/api/admin/update/check"));
  EXPECT_EQ(admin("POST", "/api/admin/update/install").status, 200);
  EXPECT_TRUE(Eventually([&] { return log().find("starting installer:") != std::string::npos; }));
  EXPECT_THAT(log(), HasSubstr("update refused: the new app's code signature is invalid "
                               "codesign: simulated failure\n"));
  EXPECT_THAT(log(), HasSubstr("starting installer: update refused: the new app's code signature "
                               "is invalid\n"));
  // A refused install detaches the image, never runs the swap script and empties the temporary
  // folder, and the program keeps answering.
  EXPECT_THAT(journal(), HasSubstr("hdiutil detach -quiet " + temp_ + "/emberslate-update-"));
  EXPECT_THAT(journal(), ::testing::Not(HasSubstr("bash ")));
  EXPECT_EQ(tempEntries(), std::vector<std::string>{});
  EXPECT_EQ(admin("GET", "/api/ping").status, 200);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
}

TEST_F(UpdateBlackBoxTest, OutsideABundleUpdatesAreOnlyReported) {
  // The program runs in place, outside an application bundle, so the check reports the update but
  // canInstall is false.
  auto p = start(Binary());
  const base::Json checked = json(admin("POST", "/api/admin/update/check"));
  EXPECT_TRUE(checked.value("available", false));
  EXPECT_FALSE(checked.value("canInstall", true));
  // The install request is still answered with 200; the refusal appears only in the log, so the
  // test polls for it.
  EXPECT_EQ(admin("POST", "/api/admin/update/install").status, 200);
  EXPECT_TRUE(Eventually([&] {
    return log().find(
               "starting installer: EmberSlate isn't running from EmberSlate.app "
               "\u2014 update from the download page") != std::string::npos;
  })) << log();
  EXPECT_EQ(tempEntries(), std::vector<std::string>{});
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
}

TEST_F(UpdateBlackBoxTest, ADownloadThatFailsChangesNothing) {
  auto p = start(bundledProgram());
  json(admin("POST", "/api/admin/update/check"));
  // Replacing the image after the check makes its bytes differ from the checksum the manifest was
  // built with.
  releases_.Put("/EmberSlate-1.1.0.dmg", "something else entirely");
  const Answer a = admin("POST", "/api/admin/update/install");
  // The failure is reported in the answer itself with status 400, before any disk image command
  // runs and without leaving files in the temporary folder.
  EXPECT_EQ(a.status, 400);
  EXPECT_THAT(a.body, HasSubstr("\"error\":\"update not installed: checksum mismatch (got "));
  EXPECT_THAT(log(), HasSubstr("update download failed: checksum mismatch"));
  EXPECT_EQ(tempEntries(), std::vector<std::string>{});
  EXPECT_THAT(journal(), ::testing::Not(HasSubstr("hdiutil")));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
}

}  // namespace
}  // namespace emberslate::blackbox
