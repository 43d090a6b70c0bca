#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/test_fixture.h"
#include "base/json.h"
#include "base/mutex.h"
#include "platform/host.h"
#include "testing/scoped_env.h"
#include "update/test_release_server.h"

namespace emberslate::app {
namespace {

using fixture::AppFixture;
using fixture::PortHolder;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class AppTest : public AppFixture {};

TEST(ResolveExecutableTest, RelativeStartsAreTakenFromTheStartFolder) {
  struct Case {
    const char* name;
    const char* start;
    const char* dir;
    const char* want;
  } cases[] = {
      {"absolute", "/Applications/EmberSlate.app/Contents/MacOS/emberslate", "/Users/me",
       "/Applications/EmberSlate.app/Contents/MacOS/emberslate"},
      {"dot slash", "./emberslate", "/Users/me/build", "/Users/me/build/emberslate"},
      {"relative", "build/emberslate", "/Users/me", "/Users/me/build/emberslate"},
      {"parent", "../bin/emberslate", "/Users/me/src", "/Users/me/bin/emberslate"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveExecutable(c.start, c.dir), c.want) << c.name;
}

TEST_F(AppTest, NewWritesTheStartLineAndWiresTheService) {
  Make();
  ASSERT_TRUE(app_);
  // The start line, the platform the session probe chose and what it can do, each after its time
  // stamp ("2026-03-14 10:30:05.123 ").
  const std::vector<std::string> start = app_->Log().Tail(logx::kRingLines);
  ASSERT_EQ(start.size(), 3u) << ::testing::PrintToString(start);
  EXPECT_EQ(start[0].substr(24),
            "EmberSlate 1.0.2 starting (darwin/amd64), data in " + data_ + "\n")
      << start[0];
  EXPECT_EQ(start[1].substr(24), "platform macsim (no desktop session)\n") << start[1];
  EXPECT_EQ(start[2].substr(24),
            "capabilities: launch: simulated Mac; media: simulated Mac; volume: simulated Mac; "
            "power: simulated Mac; keys: simulated Mac; typing: simulated Mac; login item: "
            "simulated Mac; icons: simulated Mac\n")
      << start[2];
  // The log of a data folder that is not the default one lives inside it.
  EXPECT_TRUE(base::Exists(data_ + "/logs/emberslate.log"));
  EXPECT_TRUE(base::Exists(data_ + "/tls/ca.crt"));

  std::vector<std::string> sources;
  for (const auto& [name, f] : app_->SourcesForTest()) sources.push_back(name);
  EXPECT_THAT(sources, ElementsAre("epic", "openemu", "startmenu", "steam"));

  // The service answers from the application's parts: its handlers, asked directly.
  const std::string key = app_->StoreForTest().Get()->admin_key;
  const auto ask = [&](const http::Handler& service, const std::string& path) {
    http::Request req{
        .method = "GET", .target = path, .path = path, .remote_addr = "127.0.0.1:40000"};
    req.headers.Add("Host", fmt::format("127.0.0.1:{}", admin_port_));
    req.headers.Add("X-EmberSlate-Admin", key);
    http::Response resp;
    service(req, resp);
    EXPECT_EQ(resp.status, 200) << path << ": " << resp.body;
    auto j = base::Decode(resp.body);
    return j ? *j : base::Json();
  };
  const http::Handler admin = app_->ServiceForTest().AdminService().handler;
  EXPECT_EQ(ask(admin, "/api/ping")["version"], "1.0.2");
  const base::Json settings = ask(admin, "/api/admin/settings");
  EXPECT_EQ(settings["version"], "1.0.2");
  EXPECT_EQ(settings["dataDir"], data_);
  EXPECT_EQ(settings["logDir"], data_ + "/logs");
  EXPECT_EQ(settings["os"], "darwin");
  EXPECT_EQ(settings["fingerprint"], app_->TLSForTest().Fingerprint());
  EXPECT_EQ(base::EncodeCompact(ask(admin, "/api/admin/permissions")),
            R"({"accessibility":true,"accessibilityKnown":true,"appBundle":false,"os":"darwin"})");

  // The Mac's name is read once, not by every request that checks its Host header.
  const size_t lines = Journal().size();
  const http::Handler landing = app_->ServiceForTest().LandingService({}).handler;
  std::string shown;
  for (int i = 0; i < 5; ++i) shown = ask(landing, "/api/landing")["pcName"];
  EXPECT_EQ(Journal().size(), lines);
  EXPECT_EQ(shown, app_->Computer().PCName());
}

// A Linux session gets the Linux desktop: the log names the session, what it found and what it
// can do, and the pages are told "linux".
TEST_F(AppTest, LinuxSessionGetsTheLinuxDesktop) {
  // A session whose display, buses and sound server are all away, whatever the test runs in.
  testing::ScopedEnv env;
  env.Set("DISPLAY", "");
  env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.Path("no-session-bus"));
  env.Set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_.Path("no-system-bus"));
  env.Set("PULSE_SERVER", "unix:" + dir_.Path("no-sound"));
  // No deck yet: the one made at start is made for the Linux desktop's keyboard.
  WriteConfig([](config::Config& c) { c.profiles.clear(); });
  Deps d = MakeDeps();
  d.session = platform::SessionChoice{.platform = platform::PlatformKind::kLinuxDesktop,
                                      .why = "desktop session",
                                      .type = "x11",
                                      .desktop = "GNOME"};
  d.make_os = nullptr;  // the factory of the session
  auto a = App::New({.data_dir = data_}, std::move(d));
  ASSERT_OK(a);
  const std::vector<std::string> lines = (*a)->Log().Tail(logx::kRingLines);
  ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].substr(24),
            "EmberSlate 1.0.2 starting (linux/amd64), data in " + data_ + "\n");
  EXPECT_EQ(lines[1].substr(24), "platform linux (x11, GNOME)\n");
  EXPECT_EQ(lines[2].substr(24), "session services: none; XTEST: unknown\n");
  EXPECT_TRUE(lines[3].substr(24).starts_with(
      "capabilities: launch: GIO (desktop entries and default applications); "))
      << lines[3];
  EXPECT_EQ((*a)->Computer().MacTools(), nullptr);
  const config::Button& full = (*a)->StoreForTest().Get()->profiles[0].pages[0].buttons[9];
  EXPECT_EQ(full.label, "Fullscreen");
  EXPECT_EQ(full.action.target, "f11");
}

// The Mac away from macOS: the log says the simulated Mac stands in for it.
TEST_F(AppTest, APlatformThisBuildLacksGetsTheSimulatedMac) {
  if (!base::Exists(data_ + "/config.json")) WriteConfig();
  Deps d = MakeDeps();
  d.session = platform::SessionChoice{.platform = platform::PlatformKind::kMac, .why = "macOS"};
  auto a = App::New({.data_dir = data_}, std::move(d));
  ASSERT_OK(a);
  const std::vector<std::string> lines = (*a)->Log().Tail(logx::kRingLines);
  ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].substr(24),
            "EmberSlate 1.0.2 starting (darwin/amd64), data in " + data_ + "\n");
  EXPECT_EQ(lines[2].substr(24),
            "the Mac platform is not built in yet; the simulated Mac stands in for it\n");
}

// A forced platform the program does not know stops the start before anything is made.
TEST_F(AppTest, UnknownForcedPlatformStopsTheStart) {
  testing::ScopedEnv env;
  env.Set("EMBERSLATE_PLATFORM", "windows");
  Deps d = MakeDeps();
  d.session.reset();  // probed from the process
  auto a = App::New({.data_dir = data_ + "/never"}, std::move(d));
  EXPECT_ERROR(a, "EMBERSLATE_PLATFORM is \"windows\"; it must be \"macsim\" or \"linux\"");
  EXPECT_FALSE(base::Exists(data_ + "/never"));
}

TEST_F(AppTest, NewFailsWithTheBrokenPartNamed) {
  struct Case {
    const char* name;
    const char* folder_in_the_way;  // a folder where a file must be, or a file where a folder
    bool as_file;
    const char* prefix;
  } cases[] = {
      {"configuration", "config.json", false, "config: "},
      {"library", "library.json", false, "library: "},
      {"certificate authority", "tls", true, "certificate: "},
  };
  for (const Case& c : cases) {
    emberslate::testing::TempDir dir;
    const std::string data = dir.Path("data");
    ASSERT_OK(base::MakeDirs(data));
    if (std::string_view(c.folder_in_the_way) != "config.json") {
      WriteConfig();
      ASSERT_OK(
          base::WriteFileAtomic(data + "/config.json", *base::ReadFile(data_ + "/config.json")));
    }
    const std::string path = data + "/" + c.folder_in_the_way;
    if (c.as_file) {
      ASSERT_OK(base::WriteFileAtomic(path, "x"));
    } else {
      ASSERT_OK(base::MakeDirs(path));
    }
    auto a = App::New({.data_dir = data}, MakeDeps());
    ASSERT_FALSE(a) << c.name;
    EXPECT_TRUE(a.error().message().starts_with(c.prefix)) << c.name << ": " << a.error().message();
  }
}

TEST_F(AppTest, StartOpensTheSettingsAndLoopbackListeners) {
  MakeAndStart();
  EXPECT_THAT(app_->ListenerKeysForTest(),
              ElementsAre(Key("admin", admin_port_), Key("landing", http_port_),
                          Key("phone", https_port_)));
  EXPECT_THAT(app_->BoundForTest(), ElementsAre("127.0.0.1"));
  EXPECT_TRUE(Logged(fmt::format("listening: admin on 127.0.0.1:{}\n", admin_port_)));
  EXPECT_TRUE(Logged(fmt::format("listening: phone on 127.0.0.1:{}\n", https_port_)));
  EXPECT_TRUE(Logged(fmt::format("listening: landing on 127.0.0.1:{}\n", http_port_)));
  EXPECT_TRUE(Logged("certificate issued for 127.0.0.1\n"));
  ASSERT_OK(app_->TLSForTest().GetCertificate());

  // Nothing waits 30 seconds: the loop runs on the test's clock.
  ASSERT_TRUE(loop_clock_.Tick(kAddressCheckPeriod));

  app_->Stop();
  EXPECT_TRUE(app_->ListenerKeysForTest().empty());
  EXPECT_TRUE(LogText().ends_with(" EmberSlate stopped\n")) << LogText();
  const size_t lines = app_->Log().Tail(logx::kRingLines).size();
  app_->Stop();  // a second stop does nothing
  EXPECT_EQ(app_->Log().Tail(logx::kRingLines).size(), lines);
}

TEST_F(AppTest, StartFailsWhenTheSettingsPortIsTaken) {
  PortHolder holder(admin_port_);
  ASSERT_TRUE(holder.ok());
  Make();
  auto r = app_->Start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            fmt::format("settings page port {0} is in use (is another EmberSlate running?): "
                        "listen tcp 127.0.0.1:{0}: bind: Address already in use",
                        admin_port_));
  EXPECT_TRUE(app_->ListenerKeysForTest().empty());
}

TEST_F(AppTest, APhoneAddressThatCannotBeBoundLeavesTheOthersRunning) {
  // An address of no interface of this machine: binding it fails, as when Wi-Fi just went away.
  interfaces_->Set({{"en0", "10.254.253.7/24"}});
  MakeAndStart();
  EXPECT_THAT(app_->BoundForTest(), ElementsAre("10.254.253.7", "127.0.0.1"));
  EXPECT_TRUE(Logged(fmt::format(
      "cannot listen on 10.254.253.7:{}: listen tcp 10.254.253.7:{}: ", https_port_, https_port_)))
      << LogText();
  EXPECT_THAT(app_->ListenerKeysForTest(),
              ElementsAre(Key("admin", admin_port_), Key("landing", http_port_),
                          Key("phone", https_port_)));
  EXPECT_TRUE(Logged("certificate issued for 10.254.253.7, 127.0.0.1\n"));
}

TEST_F(AppTest, AddressChangesAreFollowed) {
  MakeAndStart();
  // Unchanged addresses: nothing happens.
  ASSERT_TRUE(loop_clock_.Tick(kAddressCheckPeriod));

  // The phone port changed behind the loop's back; the next address change brings every phone
  // listener in line, closing what is no longer wanted.
  const int new_https = fixture::FreePort();
  ASSERT_OK(app_->StoreForTest()
                .Update([&](config::Config& c) -> base::Result<void> {
                  c.settings.https_port = new_https;
                  return {};
                })
                .StatusForTest());
  interfaces_->Set({{"en0", "10.254.253.7/24"}});
  ASSERT_TRUE(loop_clock_.Tick(kAddressCheckPeriod));
  ASSERT_TRUE(changes_.WaitUntil([&] { return app_->BoundForTest().size() == 2; }));
  ASSERT_TRUE(changes_.WaitUntil(
      [&] { return Logged("listening: phone on 127.0.0.1:" + std::to_string(new_https)); }));
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("network addresses changed: 127.0.0.1 -> 10.254.253.7,127.0.0.1\n"));
  EXPECT_THAT(log, HasSubstr("closing listener " + Key("phone", https_port_) + "\n"));
  EXPECT_THAT(log, HasSubstr("certificate issued for 10.254.253.7, 127.0.0.1\n"));
  // One change line: the quiet tick before it changed nothing.
  EXPECT_EQ(log.find("network addresses changed"), log.rfind("network addresses changed"));
  EXPECT_THAT(
      app_->ListenerKeysForTest(),
      ElementsAre(Key("admin", admin_port_), Key("landing", http_port_), Key("phone", new_https)));
}

// Under a flood of connections the interface list fails for want of descriptors. That is no news
// about the network: the listeners and the certificate stay as the last good read left them.
TEST_F(AppTest, AnUnreadableInterfaceListChangesNothing) {
  interfaces_->Set({{"en0", "10.254.253.7/24"}});
  MakeAndStart();
  ASSERT_THAT(app_->BoundForTest(), ElementsAre("10.254.253.7", "127.0.0.1"));
  const auto keys = app_->ListenerKeysForTest();
  auto cert = app_->TLSForTest().GetCertificate();
  ASSERT_OK(cert);
  const std::shared_ptr<const tlsutil::ServerCert> issued = *cert;

  const std::string failure = "getifaddrs: Too many open files";
  interfaces_->Fail(failure);
  for (int i = 0; i < 3; ++i) {
    const int reads = interfaces_->Reads();
    ASSERT_TRUE(loop_clock_.Tick(kAddressCheckPeriod));
    ASSERT_GT(interfaces_->Reads(), reads) << "the check did not run";
  }
  EXPECT_THAT(app_->BoundForTest(), ElementsAre("10.254.253.7", "127.0.0.1"));
  EXPECT_EQ(app_->ListenerKeysForTest(), keys);
  cert = app_->TLSForTest().GetCertificate();
  ASSERT_OK(cert);
  EXPECT_EQ(*cert, issued) << "the certificate was issued again";
  std::string log = LogText();
  const std::string line =
      "network addresses: " + failure + "; keeping the listeners as they are\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once in one run of failures";
  EXPECT_EQ(log.find("certificate issued"), log.rfind("certificate issued")) << log;
  EXPECT_THAT(log, Not(HasSubstr("closing listener"))) << log;

  // A port change while the list fails moves the listeners on the addresses already known.
  config::Settings new_settings = app_->StoreForTest().Get()->settings;
  new_settings.https_port = fixture::FreePort();
  SaveAndApply(new_settings);
  const std::string moved =
      fmt::format("cannot listen on 10.254.253.7:{}", new_settings.https_port);
  ASSERT_TRUE(changes_.WaitUntil([&] { return Logged(moved); })) << LogText();
  EXPECT_THAT(app_->BoundForTest(), ElementsAre("10.254.253.7", "127.0.0.1"));
  EXPECT_EQ(*app_->TLSForTest().GetCertificate(), issued);

  // Once the list reads again, the check follows the network as before.
  interfaces_->Set({{"en0", "10.254.253.8/24"}});
  ASSERT_TRUE(loop_clock_.Tick(kAddressCheckPeriod));
  ASSERT_TRUE(changes_.WaitUntil([&] { return app_->BoundForTest()[0] == "10.254.253.8"; }));
  log = LogText();
  EXPECT_THAT(log, HasSubstr("network addresses readable again\n"));
  EXPECT_THAT(log, HasSubstr("network addresses changed: 10.254.253.7,127.0.0.1 -> "
                             "10.254.253.8,127.0.0.1\n"));
  EXPECT_THAT(log, HasSubstr("certificate issued for 10.254.253.8, 127.0.0.1\n"));
}

TEST_F(AppTest, AnUnreadableInterfaceListAtStartServesLoopbackOnly) {
  interfaces_->Fail("getifaddrs: Too many open files");
  MakeAndStart();
  EXPECT_THAT(app_->BoundForTest(), ElementsAre("127.0.0.1"));
  EXPECT_TRUE(Logged("certificate issued for 127.0.0.1\n")) << LogText();
  EXPECT_THAT(app_->ListenerKeysForTest(),
              ElementsAre(Key("admin", admin_port_), Key("landing", http_port_),
                          Key("phone", https_port_)));
}

TEST_F(AppTest, PhonePortChangesReopenTheListeners) {
  MakeAndStart();
  config::Settings new_settings = app_->StoreForTest().Get()->settings;
  new_settings.https_port = fixture::FreePort();
  SaveAndApply(new_settings);
  const std::vector<std::string> want = {Key("admin", admin_port_), Key("landing", http_port_),
                                         Key("phone", new_settings.https_port)};
  EXPECT_TRUE(changes_.WaitUntil([&] { return app_->ListenerKeysForTest() == want; }))
      << ::testing::PrintToString(app_->ListenerKeysForTest());

  // The landing port alone: the phone listener comes back on the port it just gave up.
  new_settings.http_port = fixture::FreePort();
  SaveAndApply(new_settings);
  const std::vector<std::string> want2 = {Key("admin", admin_port_),
                                          Key("landing", new_settings.http_port),
                                          Key("phone", new_settings.https_port)};
  EXPECT_TRUE(changes_.WaitUntil([&] { return app_->ListenerKeysForTest() == want2; }))
      << ::testing::PrintToString(app_->ListenerKeysForTest()) << LogText();
  EXPECT_FALSE(Logged("cannot listen")) << LogText();
}

// Whether something accepts connections on 127.0.0.1:`port`.
bool accepting(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Port changes saved at the same moment from several places: however their listener passes
// overlap, the listeners end up on the ports of the last save and nothing stays on an older one.
TEST_F(AppTest, OverlappingPortChangesConvergeOnTheLastSave) {
  MakeAndStart();
  constexpr int kSaves = 8;
  std::vector<int> https, http;
  std::vector<int> old_ports = {https_port_, http_port_};
  for (int i = 0; i < kSaves; ++i) {
    https.push_back(fixture::FreePort());
    http.push_back(fixture::FreePort());
    old_ports.push_back(https.back());
    old_ports.push_back(http.back());
  }
  std::vector<std::thread> savers;
  for (int i = 0; i < kSaves; ++i) {
    savers.emplace_back([&, i] {
      config::Settings before;
      const auto saved = app_->StoreForTest().Update([&](config::Config& c) -> base::Result<void> {
        before = c.settings;
        c.settings.https_port = https[i];
        c.settings.http_port = http[i];
        return {};
      });
      ASSERT_TRUE(saved.applied());
      EXPECT_OK(app_->ApplySettings(before, saved.config()->settings));
    });
  }
  for (auto& t : savers) t.join();
  const config::Settings last = app_->StoreForTest().Get()->settings;

  // A pass of the loop runs after every pass the saves started, and reads the last settings. (The
  // new address is not this machine's, so only the loopback listeners open.)
  interfaces_->Set({{"en0", "10.254.253.7/24"}});
  ASSERT_TRUE(loop_clock_.Tick(kAddressCheckPeriod));
  ASSERT_THAT(app_->BoundForTest(), ElementsAre("10.254.253.7", "127.0.0.1"));
  EXPECT_THAT(app_->ListenerKeysForTest(),
              ElementsAre(Key("admin", admin_port_), Key("landing", last.http_port),
                          Key("phone", last.https_port)));
  for (int port : old_ports) {
    if (port == last.https_port || port == last.http_port) continue;
    EXPECT_FALSE(accepting(port)) << port;
  }
  EXPECT_TRUE(accepting(last.https_port));
  EXPECT_TRUE(accepting(last.http_port));
}

TEST_F(AppTest, TheSettingsPortChangesOnlyAtTheNextStart) {
  MakeAndStart();
  const config::Settings o = app_->StoreForTest().Get()->settings;
  config::Settings n = o;
  n.admin_port = o.admin_port + 1;
  EXPECT_ERROR(app_->ApplySettings(o, n),
               "the settings-page port changes after EmberSlate restarts");
  EXPECT_EQ(app_->ListenerKeysForTest().front(), Key("admin", admin_port_));
}

TEST_F(AppTest, OpenAtLoginFollowsTheSettingAndTheLoginItemItself) {
  Make();
  const std::string plist = home_ + "/Library/LaunchAgents/com.quillworks.emberslate.plist";
  struct Case {
    const char* name;
    bool old_on, new_on;
    bool exists;        // the login item exists before
    bool want_exists;   // after
    bool want_written;  // its content was (re)written
  } cases[] = {
      {"switched on", false, true, false, true, true},
      {"left on, item there", true, true, true, true, false},
      {"left on, item gone missing", true, true, false, true, true},
      {"switched off", true, false, true, false, false},
      {"left off, item made elsewhere", false, false, true, false, false},
      {"left off, no item", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    (void)::unlink(plist.c_str());
    if (c.exists) {
      ASSERT_OK(base::MakeDirs(base::DirName(plist)));
      ASSERT_OK(base::WriteFileAtomic(plist, "kept"));
    }
    config::Settings o = app_->StoreForTest().Get()->settings, n = o;
    o.auto_start = c.old_on;
    n.auto_start = c.new_on;
    EXPECT_OK(app_->ApplySettings(o, n));
    EXPECT_EQ(base::Exists(plist), c.want_exists) << c.name;
    if (c.want_exists) {
      const std::string content = *base::ReadFile(plist);
      EXPECT_EQ(content != "kept", c.want_written) << c.name;
      if (c.want_written) {
        EXPECT_THAT(content, HasSubstr("/Applications/EmberSlate.app/Contents/MacOS/emberslate"))
            << c.name;
      }
    }
  }

  // A login item that cannot be written is a note for the user.
  (void)::unlink(plist.c_str());
  ASSERT_OK(base::WriteFileAtomic(home_ + "/Library/LaunchAgents.tmp", "x"));
  ::rmdir((home_ + "/Library/LaunchAgents").c_str());
  ASSERT_OK(base::Rename(home_ + "/Library/LaunchAgents.tmp", home_ + "/Library/LaunchAgents"));
  config::Settings o = app_->StoreForTest().Get()->settings, n = o;
  n.auto_start = true;
  n.admin_port = o.admin_port + 1;
  auto r = app_->ApplySettings(o, n);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("open at login: ")) << r.error().message();
  EXPECT_TRUE(
      r.error().message().ends_with("; the settings-page port changes after EmberSlate restarts"))
      << r.error().message();
}

TEST_F(AppTest, StatusAndAddresses) {
  Make();
  EXPECT_EQ(app_->Status(), "EmberSlate \u2014 no home network found");
  EXPECT_EQ(app_->LANURL(), "no home network found");
  // The best-ranked address is the one shown: a 192.168 network before a 10 one, a virtual
  // adapter last.
  interfaces_->Set(
      {{"utun3", "192.168.7.2/24"}, {"en1", "10.0.0.5/8"}, {"en0", "192.168.1.20/24"}});
  EXPECT_EQ(app_->LANURL(), fmt::format("https://192.168.1.20:{}", https_port_));
  EXPECT_EQ(app_->Status(), fmt::format("EmberSlate \u2014 https://192.168.1.20:{}", https_port_));
  ASSERT_OK(app_->StoreForTest()
                .Update([](config::Config& c) -> base::Result<void> {
                  c.settings.paused = true;
                  return {};
                })
                .StatusForTest());
  EXPECT_EQ(app_->Status(), "EmberSlate \u2014 paused");

  const std::string key = app_->StoreForTest().Get()->admin_key;
  ASSERT_EQ(key.size(), 48u);
  EXPECT_EQ(app_->AdminURL(""), fmt::format("http://127.0.0.1:{}/#k={}", admin_port_, key));
  EXPECT_EQ(app_->AdminURL("pair"),
            fmt::format("http://127.0.0.1:{}/#k={}&tab=pair", admin_port_, key));
  app_->OpenSettings("updates");
  const std::string updates =
      fmt::format("http://127.0.0.1:{}/#k={}&tab=updates", admin_port_, key);
  EXPECT_EQ(Journal().back(), "open " + updates);
  EXPECT_EQ(shown_addresses_, std::vector<std::string>{updates});
}

// Interfaces shown in place of the machine's own change what the user sees, not where the
// program listens.
TEST_F(AppTest, ShownInterfacesReplaceTheMachinesInWhatTheUserSees) {
  auto listed = netutil::ParseInterfaceList("utun3=10.8.0.2/24,en0=192.168.77.20/24");
  ASSERT_OK(listed);
  shown_interfaces_ = std::make_shared<netutil::ListedInterfaces>(*listed);
  MakeAndStart();
  EXPECT_EQ(app_->LANURL(), fmt::format("https://192.168.77.20:{}", https_port_));
  EXPECT_THAT(app_->BoundForTest(), ElementsAre("127.0.0.1"));
}

// Every run of a background job gets its own time limit on the application's clock.
TEST(LoopTest, EachRunHasItsTimeLimit) {
  fixture::LoopClock clock;
  Loop loop(clock.Clock());
  std::vector<std::chrono::nanoseconds> left;
  loop.Start({{.name = "job",
               .first = std::chrono::seconds(15),
               .period = std::chrono::hours(6),
               .limit = std::chrono::seconds(60),
               .run = [&](const base::ContextPtr& ctx) {
                 ASSERT_TRUE(ctx->Deadline().has_value());
                 left.push_back(*ctx->Deadline() - ctx->GetClock().Steady());
               }}});
  ASSERT_TRUE(clock.Tick(std::chrono::seconds(15)));
  ASSERT_TRUE(clock.Tick(std::chrono::hours(6)));
  loop.Stop();
  EXPECT_EQ(left, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(60),
                                                         std::chrono::seconds(60)}));
}

TEST_F(AppTest, UpdateChecks) {
  struct Case {
    const char* name;
    std::string version;
    bool update_check;
    bool want_checks;
  } cases[] = {
      {"release build", "1.0.2", true, true},
      {"development build", "dev", true, false},
      {"checks switched off", "1.0.2", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emberslate::testing::TempDir dir;
    data_ = dir.Path("data");
    // Fresh ports: the previous case's listeners let go of theirs a moment after they close.
    admin_port_ = fixture::FreePort();
    https_port_ = fixture::FreePort();
    http_port_ = fixture::FreePort();
    WriteConfig([&](config::Config& cfg) { cfg.settings.update_check = c.update_check; });
    version_ = c.version;
    update::testing::ReleaseKey key;
    update::testing::ReleaseServer releases(dir.path());
    ASSERT_TRUE(releases.Up());
    releases.Put("/latest.json", R"({"product":"EmberSlate","version":"1.1.0","files":[]})");
    update_ = {
        .url = releases.URL("/latest.json"), .pub = key.Public(), .ca_file = releases.CAFile()};
    const auto checks = [&] { return releases.Requests("/latest.json"); };
    MakeAndStart();
    // The first round waits 15 seconds after the start, the next ones six hours after it.
    ASSERT_TRUE(loop_clock_.Tick(kFirstUpdateDelay - milliseconds(1)));
    EXPECT_EQ(checks(), 0);
    ASSERT_TRUE(loop_clock_.Tick(milliseconds(1)));
    EXPECT_EQ(checks(), c.want_checks ? 1 : 0);
    // Six hours later the server offers this very version: nothing new to log.
    releases.Put("/latest.json", R"({"product":"EmberSlate","version":"1.0.2","files":[]})");
    ASSERT_TRUE(loop_clock_.Tick(kBackgroundPeriod));
    // Address checks run on the same loop between the rounds.
    interfaces_->Set({{"en0", "10.254.253.7/24"}});
    ASSERT_TRUE(loop_clock_.Tick(kAddressCheckPeriod));
    ASSERT_TRUE(changes_.WaitUntil([&] { return Logged("network addresses changed"); }));
    ASSERT_TRUE(changes_.WaitUntil([&] { return app_->BoundForTest().size() == 2; }));
    app_->Stop();
    interfaces_->Set({});
    if (c.want_checks) {
      EXPECT_EQ(checks(), 2);  // the first round, and the six-hour one
      const std::string log = LogText();
      EXPECT_THAT(log, HasSubstr("update available: 1.1.0\n"));
      EXPECT_EQ(log.find("update available"), log.rfind("update available"));
    } else {
      EXPECT_EQ(checks(), 0);
      EXPECT_FALSE(Logged("update available"));
    }
    app_.reset();
  }
}

// The sources find the launchers in the application's home folder and hand them to the importers
// the application was given (the sources' own rules are tested with them).
TEST_F(AppTest, TheSourcesUseTheHomeFolderAndTheGivenImporters) {
  std::string steam_root;
  importers_.import_steam = [&](const std::string& root) {
    steam_root = root;
    return base::Result<std::vector<importer::Item>>(std::vector<importer::Item>{});
  };
  Make();
  EXPECT_THAT(app_->SourcesForTest(), ::testing::SizeIs(4));
  EXPECT_ERROR(app_->SourcesForTest().at("steam")(), "Steam isn\u2019t installed on this computer");
  ASSERT_OK(base::MakeDirs(home_ + "/Library/Application Support/Steam/steamapps"));
  EXPECT_OK(app_->SourcesForTest().at("steam")());
  EXPECT_EQ(steam_root, home_ + "/Library/Application Support/Steam");
  auto apps = app_->SourcesForTest().at("startmenu")();
  ASSERT_FALSE(apps);
  EXPECT_TRUE(base::Is(apps.error(), importer::kNotAvailable));
}

TEST_F(AppTest, LaunchBoxLoadsAtStartAndWhenItsFolderChanges) {
  struct FakeRunner final : actions::LaunchBoxRunner {
    base::Result<void> LaunchGame(const std::string&) override { return {}; }
  };
  base::Mutex mu;
  std::vector<std::string> roots;
  importer::Importers::OnLaunch on_launch;
  importers_.load_launchbox =
      [&](const std::string& root, platform::Computer&, logx::LogFunc,
          importer::Importers::OnLaunch launched) -> base::Result<importer::LaunchBoxLoad> {
    base::MutexLock lock(&mu);
    roots.push_back(root);
    on_launch = std::move(launched);
    if (root == "/broken")
      return base::Fail("no LaunchBox Data\\Platforms folder found in /broken");
    return importer::LaunchBoxLoad{.runner = std::make_shared<FakeRunner>()};
  };
  WriteConfig([](config::Config& c) { c.settings.launchbox_root = "/Users/me/LaunchBox"; });
  Make();
  const auto loaded = [&](size_t n) {
    return changes_.WaitUntil([&] {
      base::MutexLock lock(&mu);
      return roots.size() >= n;
    });
  };
  ASSERT_TRUE(loaded(1));
  {
    base::MutexLock lock(&mu);
    on_launch({.id = "g-1", .title = "Halo", .platform = "Xbox"});
  }
  EXPECT_EQ(app_->StoreForTest().Get()->last_game, importer::MakeID("launchbox", "g-1"));
  EXPECT_TRUE(Logged("launched Halo [Xbox]\n"));

  config::Settings o = app_->StoreForTest().Get()->settings, n = o;
  n.launchbox_root = "/broken";
  EXPECT_OK(app_->ApplySettings(o, n));
  ASSERT_TRUE(loaded(2));
  ASSERT_TRUE(changes_.WaitUntil([&] { return Logged("LaunchBox: no LaunchBox Data"); }));
  // An emptied folder setting loads nothing.
  o = n;
  n.launchbox_root = "";
  EXPECT_OK(app_->ApplySettings(o, n));
  app_->Stop();
  base::MutexLock lock(&mu);
  EXPECT_THAT(roots, ElementsAre("/Users/me/LaunchBox", "/broken"));
}

TEST_F(AppTest, WithoutALaunchBoxLoaderTheFolderIsOnlyLogged) {
  WriteConfig([](config::Config& c) { c.settings.launchbox_root = "/Users/me/LaunchBox"; });
  Make();
  EXPECT_TRUE(changes_.WaitUntil([&] { return Logged("LaunchBox: not available yet\n"); }));
}

}  // namespace
}  // namespace emberslate::app
