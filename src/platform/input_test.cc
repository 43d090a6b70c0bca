// Keyboard, media, volume and the Accessibility permission, through the simulated Mac: what the
// journal shows is what the Mac would have been asked to do.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "platform/macsim/macsim.h"
#include "platform/os.h"
#include "platform/test_fakes.h"
#include "testing/fake_clock.h"
#include "testing/status.h"

namespace emberslate::platform {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

const char* const kAXMessage =
    "EmberSlate needs Accessibility permission on this Mac to press keys — click the EmberSlate "
    "menu-bar icon → Open settings and follow the Accessibility steps";

// An OS on the simulated Mac, without the CGSession tool, recording its pauses.
struct SimulatedMac {
  explicit SimulatedMac(macsim::Accessibility ax = macsim::Accessibility::kGranted)
      : sim(macsim::NewMac({.accessibility = ax})),
        os(OSOptions{.tools = sim.tools,
                     .native = sim.native,
                     .runner = std::make_shared<FakeTools>(),
                     .stat = FakeFiles({}),
                     .home = "/Users/ann",
                     .clock = &clock}) {}

  Lines Journal() { return sim.journal->TakeForTest(); }
  std::vector<milliseconds> Pauses() const { return clock.Waits(); }

  testing::FakeClock clock{{}, testing::FakeClock::Mode::kAutoAdvance};
  macsim::Mac sim;
  OS os;
};

TEST(SendComboTest, PressesModifiersInOrderAndReleasesInReverse) {
  SimulatedMac mac;
  ASSERT_OK(mac.os.SendCombo(*actions::ParseCombo("cmd+shift+4")));
  EXPECT_EQ(mac.Journal(), (Lines{
                               "key 55 down flags 0x100000",
                               "key 56 down flags 0x120000",
                               "key 21 down flags 0x120000",
                               "key 21 up flags 0x120000",
                               "key 56 up flags 0x100000",
                               "key 55 up flags 0x0",
                           }));

  ASSERT_OK(mac.os.SendCombo(*actions::ParseCombo("prtsc")));
  EXPECT_EQ(mac.Journal(), (Lines{
                               "key 55 down flags 0x100000",
                               "key 56 down flags 0x120000",
                               "key 20 down flags 0x120000",
                               "key 20 up flags 0x120000",
                               "key 56 up flags 0x100000",
                               "key 55 up flags 0x0",
                           }));

  ASSERT_OK(mac.os.SendCombo(*actions::ParseCombo("enter")));
  EXPECT_EQ(mac.Journal(), (Lines{"key 36 down flags 0x0", "key 36 up flags 0x0"}));
}

TEST(SendComboTest, KeysWithoutMacEquivalentPressNothing) {
  SimulatedMac mac;
  EXPECT_ERROR(mac.os.SendCombo(*actions::ParseCombo("ctrl+prtsc")),
               "the Mac has no Print Screen key — use cmd+shift+3 (or cmd+shift+4)");
  EXPECT_ERROR(mac.os.SendCombo(*actions::ParseCombo("f21")), "key 0x84 has no Mac equivalent");
  EXPECT_ERROR(mac.os.SendCombo(*actions::ParseCombo("pause")), "the Mac has no Pause key");
  EXPECT_TRUE(mac.Journal().empty());
}

TEST(TypeTextTest, TabsAndLineEndsPressKeysAndEmojiIsOnePair) {
  SimulatedMac mac;
  ASSERT_OK(mac.os.TypeText("a\tb\r\nc\U0001F600\rd"));
  EXPECT_EQ(mac.Journal(), (Lines{
                               "unicode \"a\"",
                               "key 48 down flags 0x0",
                               "key 48 up flags 0x0",
                               "unicode \"b\"",
                               "key 36 down flags 0x0",
                               "key 36 up flags 0x0",
                               "unicode \"c\"",
                               "unicode \"\U0001F600\"",  // one event with the surrogate pair
                               "unicode \"\\r\"",         // a lone CR is a character
                               "unicode \"d\"",
                           }));
  EXPECT_TRUE(mac.Pauses().empty());
}

// What the native routine receives for a character outside the Basic Multilingual Plane.
TEST(TypeTextTest, SurrogatePairReachesTheRoutineTogether) {
  struct Recorder final : Native {
    bool AXTrusted(Prompt) override { return true; }
    bool PostKey(uint16_t, KeyDirection, uint64_t) override { return true; }
    bool PostUnicode(std::u16string_view u) override {
      posts.emplace_back(u);
      return true;
    }
    bool MediaKey(int) override { return true; }
    std::optional<std::string> IconPNG(const std::string&, int) override { return {}; }
    std::vector<std::u16string> posts;
  };
  auto native = std::make_shared<Recorder>();
  auto tools = std::make_shared<FakeTools>();
  OS os(OSOptions{.tools = tools, .native = native, .runner = tools});
  ASSERT_OK(os.TypeText("\U0001F600\u00e9"));
  EXPECT_EQ(native->posts, (std::vector<std::u16string>{u"\xD83D\xDE00", u"\u00e9"}));
}

TEST(TypeTextTest, PausesAfterEvery16Characters) {
  SimulatedMac mac;
  ASSERT_OK(mac.os.TypeText(std::string(33, 'x')));
  EXPECT_EQ(mac.Pauses(), (std::vector<milliseconds>{milliseconds(3), milliseconds(3)}));
  EXPECT_EQ(mac.Journal().size(), 33u);
}

TEST(TapKeyTest, MediaKeys) {
  struct Case {
    const char* name;
    macsim::Accessibility ax;
    uint16_t code;
    int count;
    Lines want;
    const char* want_error;
  } cases[] = {
      {"volume up once", macsim::Accessibility::kGranted, 175, 1, {"media 0 down", "media 0 up"}},
      {"count 0 is once",
       macsim::Accessibility::kGranted,
       179,
       0,
       {"media 16 down", "media 16 up"}},
      {"stop plays", macsim::Accessibility::kGranted, 178, 1, {"media 16 down", "media 16 up"}},
      {"next twice",
       macsim::Accessibility::kGranted,
       176,
       2,
       {"media 17 down", "media 17 up", "media 17 down", "media 17 up"}},
      {"volume up five times is one change",
       macsim::Accessibility::kMissing,
       175,
       5,
       {"osascript -e \"set v to (output volume of (get volume settings)) + (10)\" -e \"if v > "
        "100 then set v to 100\" -e \"if v < 0 then set v to 0\" -e \"set volume output volume "
        "v\""}},
      {"volume down three times with permission is still one change",
       macsim::Accessibility::kGranted,
       174,
       3,
       {"osascript -e \"set v to (output volume of (get volume settings)) + (-6)\" -e \"if v > "
        "100 then set v to 100\" -e \"if v < 0 then set v to 0\" -e \"set volume output volume "
        "v\""}},
      {"volume up without permission",
       macsim::Accessibility::kMissing,
       175,
       1,
       {"osascript -e \"set v to (output volume of (get volume settings)) + (6)\" -e \"if v > "
        "100 then set v to 100\" -e \"if v < 0 then set v to 0\" -e \"set volume output volume "
        "v\""}},
      {"mute without permission",
       macsim::Accessibility::kMissing,
       173,
       1,
       {"osascript -e \"set volume output muted not (output muted of (get volume settings))\""}},
      {"next without permission",
       macsim::Accessibility::kMissing,
       176,
       1,
       {"accessibility prompt"},
       kAXMessage},
  };
  for (const auto& c : cases) {
    SimulatedMac mac(c.ax);
    if (c.want_error != nullptr) {
      EXPECT_ERROR(mac.os.TapKey(c.code, c.count), c.want_error);
    } else {
      EXPECT_OK(mac.os.TapKey(c.code, c.count));
    }
    EXPECT_EQ(mac.Journal(), c.want) << c.name;
  }
}

TEST(TapKeyTest, OrdinaryKeysRepeatWithPauses) {
  SimulatedMac mac;
  ASSERT_OK(mac.os.TapKey(9, 2));
  EXPECT_EQ(mac.Journal(), (Lines{"key 48 down flags 0x0", "key 48 up flags 0x0",
                                  "key 48 down flags 0x0", "key 48 up flags 0x0"}));
  EXPECT_EQ(mac.Pauses(), (std::vector<milliseconds>{milliseconds(4), milliseconds(4)}));

  ASSERT_OK(mac.os.TapKey(13, 1));
  EXPECT_EQ(mac.Journal().size(), 2u);
  EXPECT_EQ(mac.Pauses().size(), 2u);  // no new pause

  EXPECT_ERROR(mac.os.TapKey(93, 1), "the Mac has no menu key");
}

TEST(VolumeTest, SetVolume) {
  struct Case {
    int percent;
    Lines want;
  } cases[] = {
      {0, {"osascript -e \"set volume output volume 0\""}},
      {-5, {"osascript -e \"set volume output volume 0\""}},
      {30, {"osascript -e \"set volume output volume 30\" -e \"set volume without output muted\""}},
      {250,
       {"osascript -e \"set volume output volume 100\" -e \"set volume without output muted\""}},
  };
  for (const auto& c : cases) {
    SimulatedMac mac(macsim::Accessibility::kMissing);  // needs no permission
    ASSERT_OK(mac.os.SetVolume(c.percent));
    EXPECT_EQ(mac.Journal(), c.want) << c.percent;
  }
}

TEST(SystemTest, LockWithoutTheSessionToolPressesControlCommandQ) {
  SimulatedMac mac;
  ASSERT_OK(mac.os.System("lock"));
  EXPECT_EQ(mac.Journal(), (Lines{
                               "key 59 down flags 0x40000",
                               "key 55 down flags 0x140000",
                               "key 12 down flags 0x140000",
                               "key 12 up flags 0x140000",
                               "key 55 up flags 0x40000",
                               "key 59 up flags 0x0",
                           }));

  SimulatedMac without(macsim::Accessibility::kMissing);
  EXPECT_ERROR(without.os.System("lock"), kAXMessage);
}

TEST(AccessibilityTest, EveryInputOperationNeedsItAndThePromptComesOnce) {
  SimulatedMac mac(macsim::Accessibility::kMissing);
  EXPECT_ERROR(mac.os.SendCombo(*actions::ParseCombo("cmd+c")), kAXMessage);
  EXPECT_ERROR(mac.os.TypeText("hello"), kAXMessage);
  EXPECT_ERROR(mac.os.TapKey(13, 1), kAXMessage);
  EXPECT_ERROR(mac.os.TapKey(179, 1), kAXMessage);
  auto err = mac.os.TypeText("x");
  ASSERT_FALSE(err);
  EXPECT_TRUE(base::Is(err.error(), kNoAccessibility));
  EXPECT_EQ(mac.Journal(), Lines{"accessibility prompt"});  // nothing typed, one prompt
  EXPECT_FALSE(mac.os.AccessibilityTrusted());

  // Granting takes effect at once.
  mac.sim.native->SetAccessibilityForTest(macsim::Accessibility::kGranted);
  EXPECT_TRUE(mac.os.AccessibilityTrusted());
  ASSERT_OK(mac.os.TypeText("h"));
  EXPECT_EQ(mac.Journal(), Lines{"unicode \"h\""});
}

TEST(AccessibilityTest, PromptOnceUnderConcurrentCallers) {
  SimulatedMac mac(macsim::Accessibility::kMissing);
  constexpr int kThreads = 8;
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      (void)mac.os.TypeText("x");
      mac.os.RequestAccessibility();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mac.Journal(), Lines{"accessibility prompt"});
}

// A native layer whose posts fail from the n-th on.
struct FailingNative final : Native {
  explicit FailingNative(int ok_posts) : left(ok_posts) {}
  bool AXTrusted(Prompt) override { return true; }
  bool PostKey(uint16_t key, KeyDirection d, uint64_t) override {
    if (left-- <= 0) return false;
    posted.push_back(fmt::format("{} {}", key, d == KeyDirection::kDown ? "down" : "up"));
    return true;
  }
  bool PostUnicode(std::u16string_view) override { return left-- > 0; }
  bool MediaKey(int) override { return false; }
  std::optional<std::string> IconPNG(const std::string&, int) override { return {}; }
  int left;
  Lines posted;
};

TEST(PostFailureTest, EndsTheSequence) {
  auto native = std::make_shared<FailingNative>(2);
  auto tools = std::make_shared<FakeTools>();
  OS os(OSOptions{.tools = tools, .native = native, .runner = tools});
  EXPECT_ERROR(os.SendCombo(*actions::ParseCombo("ctrl+shift+a")),
               "couldn't create a keyboard event");
  EXPECT_EQ(native->posted, (Lines{"59 down", "56 down"}));  // the key itself never went down

  auto typing = std::make_shared<FailingNative>(1);
  OS typer(OSOptions{.tools = tools, .native = typing, .runner = tools});
  EXPECT_ERROR(typer.TypeText("ab"), "couldn't create a keyboard event");
  EXPECT_ERROR(typer.TapKey(179, 1), "couldn't create a media-key event");
}

}  // namespace
}  // namespace emberslate::platform
