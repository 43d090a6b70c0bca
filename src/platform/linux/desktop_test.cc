// The Linux desktop as the engine and the service call it, against real components: a private X
// server with a focused recorder window, private session and system buses with stand-in players,
// logind and session managers, a private sound server with a null sink, and the test desktop's
// XDG folders.
#include "platform/linux/desktop.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "actions/keys.h"
#include "actions/vocabulary.h"
#include "base/files.h"
#include "platform/linux/dbus_test_env.h"
#include "platform/linux/gio_test_desktop.h"
#include "platform/linux/pulse_test_env.h"
#include "platform/linux/sink_volume.h"
#include "platform/linux/x_test_env.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform::linux_desktop {
namespace {

using Calls = std::vector<std::string>;

// The key's row in the program's key table gives the code that TapKey expects for that media key.
uint16_t codeOf(actions::MediaKey key) { return actions::Row(key).code; }

class DesktopTest : public ::testing::Test {
 protected:
  // The D-Bus environment, logind, the X server with its recorder and the sound server each start
  // fresh for every test; any failure stops the test before it uses them.
  void SetUp() override {
    // GLib reads the XDG folders at its first use in the process.
    ASSERT_EQ(testdesktop::Desktop::Get().problem(), "");
    auto env = DbusTestEnv::Start();
    ASSERT_OK(env);
    env_ = std::move(*env);
    auto logind = StartLogind(*env_);
    ASSERT_OK(logind);
    logind_ = *logind;
    // Lock requests in these tests then end with logind's LockedHint set, which the lock's wait
    // looks for.
    ASSERT_OK(LockerSetsLockedHint(*logind_));

    auto server = XvfbServer::Start();
    ASSERT_OK(server);
    x_server_ = std::move(*server);
    auto recorder = KeyRecorder::Open(x_server_->display());
    ASSERT_OK(recorder);
    recorder_ = std::move(*recorder);
    clock_ = std::make_unique<CatchUpClock>(recorder_.get());

    auto sound = PulseTestServer::Start(sound_dir_.path());
    ASSERT_OK(sound);
    sound_ = std::move(*sound);
  }

  // Clients go before their servers.
  void TearDown() override {
    // The desktop may hold an X connection, so it goes before the recorder and the server. sound_
    // is declared after sound_dir_, so it is destroyed before its folder.
    desktop_.reset();
    recorder_.reset();
    x_server_.reset();
  }

  // The computer of a session of `type` ("x11", "wayland") on the test's components.
  LinuxDesktop& Desktop(const std::string& type = "x11") {
    // Each call replaces desktop_, which destroys the previous desktop, so a reference returned
    // earlier must not be used after another call.
    auto made = LinuxDesktop::New(DesktopOptions{
        .session = {.platform = PlatformKind::kLinuxDesktop, .type = type, .desktop = "GNOME"},
        .logf = [this](std::string_view line) { log_.emplace_back(line); },
        .runner = std::make_shared<ProcessRunner>(),
        .home = testdesktop::Desktop::Get().Home(),
        .config_home = config_.path(),
        .bus = env_->BusOptions(),
        .session_id = "c1",
        .display = x_server_->display(),
        .sound_server = sound_->address(),
        .sound_cookie = sound_->cookie_file(),
        .clock = clock_.get()});
    EXPECT_OK(made);
    desktop_ = std::move(*made);
    return *desktop_;
  }

  DbusMock* StartPlayer(const std::string& id, const std::string& status) {
    auto player = linux_desktop::StartPlayer(*env_, id, status);
    EXPECT_OK(player);
    // Returns null on failure so that callers can ASSERT_NE on it and stop.
    return player ? *player : nullptr;
  }

  Calls CallsOf(DbusMock* mock, const std::string& path = "") {
    auto calls = mock->Calls(path);
    EXPECT_OK(calls);
    return calls ? *calls : Calls{};
  }

  // Every channel of the sink must show the percent, not just the first one.
  void ExpectSink(int percent, bool muted, const std::string& after) {
    auto reading = sound_->Read("test_sink");
    ASSERT_OK(reading);
    for (int p : reading->percents) EXPECT_EQ(p, percent) << after;
    EXPECT_EQ(reading->muted, muted) << after;
  }

  const Capability& Find(const std::vector<Capability>& report, const std::string& name) {
    // A static empty capability lets the caller keep reading fields after the reported failure.
    static const Capability none;
    for (const Capability& c : report) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << "no capability " << name;
    return none;
  }

  std::unique_ptr<DbusTestEnv> env_;
  DbusMock* logind_ = nullptr;
  std::unique_ptr<XvfbServer> x_server_;
  std::unique_ptr<KeyRecorder> recorder_;
  std::unique_ptr<CatchUpClock> clock_;
  testing::TempDir sound_dir_;
  testing::TempDir config_;
  std::unique_ptr<PulseTestServer> sound_;
  std::vector<std::string> log_;
  std::unique_ptr<LinuxDesktop> desktop_;
};

TEST_F(DesktopTest, MediaKeysGoToThePlayingPlayerElseTheKeyItself) {
  DbusMock* paused = StartPlayer("alpha", "Paused");
  DbusMock* playing = StartPlayer("beta", "Playing");
  ASSERT_NE(paused, nullptr);
  ASSERT_NE(playing, nullptr);
  LinuxDesktop& d = Desktop();
  // Both presses go to beta because its status is Playing; alpha, which is Paused, gets no call.
  ASSERT_OK(d.TapKey(codeOf(actions::MediaKey::kPlayPause), 1));
  ASSERT_OK(d.TapKey(codeOf(actions::MediaKey::kNext), 1));
  EXPECT_EQ(CallsOf(playing), (Calls{"PlayPause()", "Next()"}));
  EXPECT_EQ(CallsOf(paused), Calls{});

  // With no player left, the desktop gets the media key, as a keyboard's would give it.
  ASSERT_OK(env_->StopMock(paused));
  ASSERT_OK(env_->StopMock(playing));
  ASSERT_OK(d.TapKey(codeOf(actions::MediaKey::kPrevious), 1));
  // The fallback posts a press and a release of XF86AudioPrev, which makes two events.
  const std::vector<RecordedKey> keys = recorder_->WaitForKeys(2);
  ASSERT_EQ(keys.size(), 2U);
  EXPECT_TRUE(keys[0].press);
  EXPECT_EQ(keys[0].keysym, static_cast<Keysym>(XF86XK_AudioPrev));
  EXPECT_FALSE(keys[1].press);

  // Without X11 there is no key to fall back on.
  LinuxDesktop& wayland = Desktop("wayland");
  // The Wayland desktop has no XTest to fall back on, so with no player left the tap fails.
  EXPECT_ERROR(wayland.TapKey(codeOf(actions::MediaKey::kPlayPause), 1),
               "no media player is running");
}

TEST_F(DesktopTest, VolumeKeysAndLevelsReachTheDefaultSink) {
  LinuxDesktop& d = Desktop();
  ASSERT_TRUE(d.CanSetVolume());
  const uint16_t up = codeOf(actions::MediaKey::kVolumeUp);
  const uint16_t down = codeOf(actions::MediaKey::kVolumeDown);
  const uint16_t mute = codeOf(actions::MediaKey::kMute);
  // Worked steps: 37 plus one press of 6 gives 43; five presses at 2 each give 43+10=53; three
  // down give 53−6=47. Muting keeps 47; setting 0 keeps the mute and setting 50 clears it.
  const struct Step {
    const char* name;
    std::function<base::Result<void>()> run;
    int percent;
    bool muted;
  } steps[] = {
      {"set 37", [&] { return d.SetVolume(37); }, 37, false},
      {"one press up: a volume key's step", [&] { return d.TapKey(up, 1); }, 43, false},
      {"five presses up: 2 % each", [&] { return d.TapKey(up, 5); }, 53, false},
      {"three presses down", [&] { return d.TapKey(down, 3); }, 47, false},
      {"mute", [&] { return d.TapKey(mute, 1); }, 47, true},
      {"set 0 keeps the mute", [&] { return d.SetVolume(0); }, 0, true},
      {"set 50 unmutes", [&] { return d.SetVolume(50); }, 50, false},
      {"set above 100 clamps", [&] { return d.SetVolume(140); }, 100, false},
  };
  // SCOPED_TRACE labels any failure with the step's name.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_OK(s.run());
    ExpectSink(s.percent, s.muted, s.name);
  }
}

TEST_F(DesktopTest, CombosKeysAndTextReachTheFocusedWindowOnX11) {
  LinuxDesktop& d = Desktop();
  EXPECT_TRUE(d.InputAllowed());
  auto combo = actions::ParseCombo("ctrl+shift+t");
  ASSERT_OK(combo);
  ASSERT_OK(d.SendCombo(*combo));
  // Ctrl+Shift+T yields six events; the third is the T press, and its state must carry both
  // modifier bits, which shows that the modifiers were held down when it arrived.
  std::vector<RecordedKey> keys = recorder_->WaitForKeys(6);
  ASSERT_EQ(keys.size(), 6U);
  EXPECT_EQ(keys[2].keysym, static_cast<Keysym>(XK_t));
  EXPECT_EQ(
      keys[2].state & (recorder_->ModifierMask(XK_Control_L) | recorder_->ModifierMask(XK_Shift_L)),
      recorder_->ModifierMask(XK_Control_L) | recorder_->ModifierMask(XK_Shift_L));

  // F5 (the program's key number 0x74), pressed twice.
  ASSERT_OK(d.TapKey(0x74, 2));
  // The recorder counts from its start, so the two F5 taps are events 6–9, and each tap begins at
  // 6 and at 8.
  keys = recorder_->WaitForKeys(10);
  ASSERT_EQ(keys.size(), 10U);
  EXPECT_EQ(keys[6].keysym, static_cast<Keysym>(XK_F5));
  EXPECT_EQ(keys[8].keysym, static_cast<Keysym>(XK_F5));

  // The text covers Latin-1, a BMP symbol, an emoji outside the BMP, a tab and a newline, so each
  // kind of character passes through typing.
  const std::string text = "Caf\u00e9 \u20ac5 \U0001F600\tok\n";
  ASSERT_OK(d.TypeText(text));
  // Ctrl+T gave a text field its control character first.
  EXPECT_EQ(recorder_->WaitForText("\x14" + text), "\x14" + text);
}

TEST_F(DesktopTest, KeysAndTypingOnWaylandAreRefusedInPlainWords) {
  LinuxDesktop& d = Desktop("wayland");
  const std::string refusal =
      "Typing and key combinations on Wayland come with the next update \u2014 sign in with an "
      "X11 session to use them now";
  auto combo = actions::ParseCombo("ctrl+c");
  ASSERT_OK(combo);
  EXPECT_ERROR(d.SendCombo(*combo), refusal);
  EXPECT_ERROR(d.TypeText("hello"), refusal);
  EXPECT_ERROR(d.TapKey(0x74, 1), refusal);
  EXPECT_FALSE(d.InputAllowed());
  // The recorder is drained before the check, so any event the refused calls had posted would be
  // counted.
  recorder_->Drain();
  EXPECT_TRUE(recorder_->Keys().empty());

  const std::vector<Capability> report = d.Capabilities();
  for (const char* name : {"keys", "typing"}) {
    const Capability& c = Find(report, name);
    EXPECT_EQ(c.unavailable, "keyboard input on Wayland comes with the next update");
    EXPECT_EQ(c.fix, "sign in with an X11 session to use it now");
  }
  // Everything else works on Wayland.
  for (const char* name : {"launch", "media", "volume", "login item", "icons"}) {
    EXPECT_EQ(Find(report, name).unavailable, "") << name;
  }
}

TEST_F(DesktopTest, PowerActionsGoThroughLogindAndTheScreenThroughDPMS) {
  LinuxDesktop& d = Desktop();
  ASSERT_OK(d.System("sleep"));
  // OnlyCallsOf keeps only the Suspend calls; the argument false is logind's interactive flag.
  EXPECT_EQ(OnlyCallsOf(CallsOf(logind_), "Suspend"), Calls{"Suspend(false)"});
  ASSERT_OK(d.System("lock"));
  // Lock is called on the session's object path, not on the manager.
  EXPECT_EQ(OnlyCallsOf(CallsOf(logind_, logind::kSessionPath), "Lock"), Calls{"Lock()"});
  EXPECT_ERROR(d.System("hibernate"), "unknown system action \"hibernate\"");

  ASSERT_OK(
      logind_->AddMethods(logind::kPath, logind::kManager, {{"CanReboot", "", "s", "ret = 'no'"}}));
  EXPECT_ERROR(d.System("restart"), "this computer does not allow restart");
  EXPECT_EQ(OnlyCallsOf(CallsOf(logind_), "Reboot"), Calls{});

  // Whether Xvfb offers DPMS depends on its build, so either the screen is off or the refusal must
  // name the missing DPMS support.
  if (recorder_->HasDPMS()) {
    ASSERT_OK(d.System("monitoroff"));
    auto off = recorder_->ScreenIsOff();
    ASSERT_OK(off);
    EXPECT_TRUE(*off);
  } else {
    EXPECT_ERROR(d.System("monitoroff"),
                 "the X server can\u2019t turn the screen off (it has no DPMS support)");
  }
}

TEST_F(DesktopTest, TheReportNamesEachBackendAndWhatIsMissing) {
  DbusMock* player = StartPlayer("gamma", "Playing");
  ASSERT_NE(player, nullptr);
  LinuxDesktop& d = Desktop();
  std::vector<Capability> report = d.Capabilities();
  // The report follows kCapabilityNames in count and order, and with every component running each
  // entry names a backend and is available.
  ASSERT_EQ(report.size(), std::size(kCapabilityNames));
  for (size_t i = 0; i < report.size(); ++i) {
    EXPECT_EQ(report[i].name, kCapabilityNames[i]);
    EXPECT_EQ(report[i].unavailable, "") << report[i].name;
    EXPECT_NE(report[i].backend, "") << report[i].name;
  }
  EXPECT_EQ(Find(report, "keys").backend, "XTest");
  EXPECT_EQ(Find(report, "volume").backend, "PulseAudio");
  EXPECT_NE(Find(report, "power").backend.find("lock: logind"), std::string::npos)
      << Find(report, "power").backend;

  const SessionChoice found = d.Session();
  EXPECT_EQ(found.xtest, std::optional<bool>(true));
  EXPECT_NE(
      std::find(found.bus_names.begin(), found.bus_names.end(), "org.mpris.MediaPlayer2.gamma"),
      found.bus_names.end());

  // A sound server that went away shows in the report, with what to do.
  ASSERT_OK(sound_->Stop());
  // This second desktop points at a socket path where no server listens, so reaching the sound
  // server fails; Capabilities then reports it with its fix.
  auto gone = LinuxDesktop::New(
      DesktopOptions{.session = {.platform = PlatformKind::kLinuxDesktop, .type = "x11"},
                     .runner = std::make_shared<ProcessRunner>(),
                     .config_home = config_.path(),
                     .bus = env_->BusOptions(),
                     .display = x_server_->display(),
                     .sound_server = "unix:" + sound_dir_.Path("nothing-here"),
                     .sound_cookie = sound_->cookie_file()});
  ASSERT_OK(gone);
  const Capability volume = Find((*gone)->Capabilities(), "volume");
  EXPECT_TRUE(volume.unavailable.starts_with("can\u2019t reach the sound server"))
      << volume.unavailable;
  EXPECT_EQ(volume.fix, "start the sound server (PulseAudio, or PipeWire with pipewire-pulse)");
  // The error is matched by identity with base::Is, not by its text.
  EXPECT_TRUE(base::Is((*gone)->SetVolume(20).error(), kNoSoundServer));
}

TEST_F(DesktopTest, LaunchesEntriesAndKeepsTheLoginItem) {
  const testdesktop::Desktop& td = testdesktop::Desktop::Get();
  td.Clear("marker");
  LinuxDesktop& d = Desktop();
  ASSERT_OK(d.Launch("org.emberslate.Marker", "", ""));
  EXPECT_TRUE(td.Wait("marker").has_value());
  // A target ending in .exe is refused with a plain explanation instead of being launched.
  EXPECT_ERROR(d.Launch("Setup.exe", "", ""),
               "Setup.exe is a Windows program \u2014 pick a Linux app instead");

  EXPECT_FALSE(d.AutoStartEnabled());
  ASSERT_OK(d.SetAutoStart(platform::AutoStart::kOn, "/opt/emberslate/emberslate"));
  EXPECT_TRUE(d.AutoStartEnabled());
  // The entry lives under config_home, and its Exec line adds -background to the executable.
  auto entry = base::ReadFile(config_.Path("autostart/emberslate.desktop"));
  ASSERT_OK(entry);
  EXPECT_NE(entry->find("Exec=/opt/emberslate/emberslate -background"), std::string::npos)
      << *entry;
  ASSERT_OK(d.SetAutoStart(platform::AutoStart::kOff, "/opt/emberslate/emberslate"));
  EXPECT_FALSE(d.AutoStartEnabled());
}

TEST_F(DesktopTest, FindsRunningProgramsByName) {
  LinuxDesktop& d = Desktop();
  // This test's own program, by a name longer than the kernel keeps.
  EXPECT_TRUE(d.ProcessRunning({"no-such-program.exe", "platform_linux_test"}));
  // Neither a bare ".exe" nor an empty name may match a running process.
  EXPECT_FALSE(d.ProcessRunning({"no-such-program.exe", ".exe", ""}));
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
