// The built program on the Linux desktop, driven as a phone drives it: its buttons reach a private
// X server's focused window, a stand-in media player on a private session bus, the null sink of a
// private sound server and a desktop entry of temporary XDG folders.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "base/files.h"
#include "child_process.h"
#include "config/config.h"
#include "http_client.h"
#include "platform/linux/dbus_test_env.h"
#include "platform/linux/gio_test_desktop.h"
#include "platform/linux/pulse_test_env.h"
#include "platform/linux/x_test_env.h"
#include "program_home.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::blackbox {
namespace {

namespace ld = platform::linux_desktop;

// The phone's bearer token; SetUp stores only config::HashToken of it, so the program can check
// the token without keeping it.
constexpr const char* kToken = "phone-token-for-the-linux-desktop-tests-0123";

// Each test gets its own buses, X server, key recorder, sound server and configuration, all built
// by SetUp. Each ASSERT in SetUp stops it at the first failure, so a test body only runs with all
// of them up.
class LinuxDesktopBlackBoxTest : public ::testing::Test {
 protected:
  // The order matters: the player is started on buses_, so the buses come first. The key recorder
  // opens x_'s display, so the X server comes first. The sound folder must exist before the server
  // starts in it. The configuration is written last because it carries the buttons the test taps.
  void SetUp() override {
    const ld::testdesktop::Desktop& desktop = ld::testdesktop::Desktop::Get();
    ASSERT_EQ(desktop.problem(), "");
    auto buses = ld::DbusTestEnv::Start();
    ASSERT_OK(buses);
    buses_ = std::move(*buses);
    auto player = ld::StartPlayer(*buses_, "standin", "Paused");
    ASSERT_OK(player);
    player_ = *player;

    auto x = ld::XvfbServer::Start();
    ASSERT_OK(x);
    x_ = std::move(*x);
    auto recorder = ld::KeyRecorder::Open(x_->display());
    ASSERT_OK(recorder);
    recorder_ = std::move(*recorder);

    ASSERT_OK(base::MakeDirs(home_.Path("sound")));
    auto sound = ld::PulseTestServer::Start(home_.Path("sound"));
    ASSERT_OK(sound);
    sound_ = std::move(*sound);

    // The device carries the hash of kToken, so the bearer header Phone sends matches this paired
    // phone.
    config_ = ConfigOnFreePorts();
    config_.devices.push_back(
        {.id = "a1b2c3d4e5f6", .name = "Test phone", .token_hash = config::HashToken(kToken)});
    // The buttons are appended to the first page of the first profile, so the default
    // configuration must have at least one of each.
    auto& buttons = config_.profiles[0].pages[0].buttons;
    buttons.push_back(
        {.id = "play", .label = "Play", .action = {.type = "media", .target = "playpause"}});
    // The value 37 is what the test later expects on every channel of the null sink.
    buttons.push_back({.id = "vol", .label = "37 %", .action = {.type = "volume", .value = 37}});
    buttons.push_back(
        {.id = "tab", .label = "New tab", .action = {.type = "keys", .target = "ctrl+t"}});
    buttons.push_back({.id = "marker",
                       .label = "Marker",
                       .action = {.type = "launch", .target = "org.emberslate.Marker"}});
    // data_ lies inside home_, so the copy StartListening takes of home_ also covers the
    // configuration written here; WriteConfig makes the missing folders.
    data_ = home_.Path("data");
    ASSERT_TRUE(WriteConfig(data_ + "/config.json", config_));
  }

  // The program is stopped first so that it goes before the X server and recorder it uses. sound_,
  // buses_ and home_ go afterwards, in reverse declaration order, when the members are destroyed.
  void TearDown() override {
    program_.reset();
    recorder_.reset();
    x_.reset();
  }

  // Starts the program as a desktop session starts it: the probe finds the display and the bus.
  void Start() {
    // The session variables make the program's platform probe choose x11 and GNOME, which the test
    // reads back from the log.
    std::map<std::string, std::string> env = UserEnv(home_, home_.Path("journal"));
    env["XDG_SESSION_TYPE"] = "x11";
    env["XDG_CURRENT_DESKTOP"] = "GNOME";
    env["DISPLAY"] = x_->display();
    env["DBUS_SESSION_BUS_ADDRESS"] = buses_->session_address();
    env["DBUS_SYSTEM_BUS_ADDRESS"] = buses_->system_address();
    env["PULSE_SERVER"] = sound_->address();
    env["PULSE_COOKIE"] = sound_->cookie_file();
    // The test desktop's entries, MIME database and icons.
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
      // Only the variables set in this process's environment are passed on; unset ones stay absent
      // from env.
      if (const char* v = std::getenv(name)) env[name] = v;
    }
    // StartListening may move config_ to new ports and rewrite the configuration, so Phone, which
    // reads config_.settings.https_port, follows the port actually used.
    program_ = StartListening<ChildProcess>(
        home_, config_, data_ + "/config.json", data_ + "/logs/emberslate.log", [&] {
          return std::make_unique<ChildProcess>(Binary(), std::vector<std::string>{"-data", data_},
                                                env, Input::kDevNull);
        });
    // Polling stops when the ping answers 200 or when the program has already ended, so a failed
    // start does not wait out the whole limit.
    const bool up = Eventually([&] {
      return Phone("GET", "/api/ping").status == 200 ||
             program_->Wait(std::chrono::milliseconds(0));
    });
    ASSERT_TRUE(up) << program_->Stderr();
  }

  // Requests go over https to the phone port and trust only data_/tls/ca.crt, the program's own
  // authority.
  Answer Phone(const std::string& method, const std::string& path, const std::string& body = "") {
    return Do({.method = method,
               .url = fmt::format("https://127.0.0.1:{}{}", config_.settings.https_port, path),
               .headers = {std::string("Authorization: Bearer ") + kToken,
                           "Content-Type: application/json"},
               .body = body,
               .ca_file = data_ + "/tls/ca.crt"});
  }

  // The button id is pasted into the JSON unescaped, so ids must not contain quotes. The ASSERT
  // inside a void helper only ends the helper, which is why callers wrap Tap in
  // ASSERT_NO_FATAL_FAILURE.
  void Tap(const std::string& button) {
    const Answer run = Phone("POST", "/api/run", R"({"buttonId":")" + button + R"("})");
    ASSERT_EQ(run.status, 200) << button << ": " << run.body;
  }

  testing::TempDir home_;
  std::unique_ptr<ld::DbusTestEnv> buses_;
  // Not owned here; it stays null until SetUp's StartPlayer succeeds.
  ld::DbusMock* player_ = nullptr;
  std::unique_ptr<ld::XvfbServer> x_;
  std::unique_ptr<ld::KeyRecorder> recorder_;
  std::unique_ptr<ld::PulseTestServer> sound_;
  config::Config config_;
  std::string data_;
  std::unique_ptr<ChildProcess> program_;
};

// The marker launch is cleared before the program starts, so the later Wait can only be satisfied
// by this test's tap.
TEST_F(LinuxDesktopBlackBoxTest, ButtonsHaveTheirRealEffects) {
  const ld::testdesktop::Desktop& desktop = ld::testdesktop::Desktop::Get();
  desktop.Clear("marker");
  ASSERT_NO_FATAL_FAILURE(Start());
  // A missing log file gives an empty string, which fails both find checks and prints nothing.
  const std::string log = base::ReadFile(data_ + "/logs/emberslate.log").value_or("");
  EXPECT_NE(log.find("platform linux (x11, GNOME)"), std::string::npos) << log;
  EXPECT_NE(log.find("keys: XTest;"), std::string::npos) << log;

  ASSERT_NO_FATAL_FAILURE(Tap("play"));
  // An exact list, so a second call or any other method call to the player fails the test.
  EXPECT_EQ(*player_->Calls(), std::vector<std::string>{"PlayPause()"});

  ASSERT_NO_FATAL_FAILURE(Tap("vol"));
  // The empty check keeps the loop below from passing with no channels read.
  auto reading = sound_->Read("test_sink");
  ASSERT_OK(reading);
  ASSERT_FALSE(reading->percents.empty());
  for (int p : reading->percents) EXPECT_EQ(p, 37);

  ASSERT_NO_FATAL_FAILURE(Tap("tab"));
  // The test expects four events for ctrl+t. The second must be the press of t, made while the
  // Control modifier bit is set in its state.
  const std::vector<ld::RecordedKey> keys = recorder_->WaitForKeys(4);
  ASSERT_EQ(keys.size(), 4U);
  EXPECT_EQ(keys[1].keysym, static_cast<ld::Keysym>(XK_t));
  EXPECT_TRUE(keys[1].press);
  EXPECT_NE(keys[1].state & recorder_->ModifierMask(XK_Control_L), 0U);

  ASSERT_NO_FATAL_FAILURE(Tap("marker"));
  // has_value means the desktop saw the marker entry launched before Wait gave up.
  EXPECT_TRUE(desktop.Wait("marker").has_value());

  // The pages learn what they run on.
  const Answer state = Phone("GET", "/api/state");
  // Only the "os":"linux" fragment of the state body is checked.
  EXPECT_NE(state.body.find(R"("os":"linux")"), std::string::npos) << state.body;
}

}  // namespace
}  // namespace emberslate::blackbox
