/*
 * Runs XInput against a private Xvfb server and checks what a focused window really receives: the
 * key events of each combo with their modifier states, typed text as UTF-8, refusals that press
 * nothing, and spare key codes that are empty again afterwards. The fixture's XInput waits on a
 * CatchUpClock, so its typing pauses cost no real time and the recorder reads the events at each
 * pause. One test instead uses the machine's clock with a window that reads while the typing goes
 * on. Other tests cover two typing threads, DPMS, a server that goes away, and Open's failures.
 */
#include "platform/linux/x_input.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "actions/keys.h"
#include "platform/linux/x_test_env.h"
#include "testing/status.h"

// Xlib last: its macros (None, Bool, Status) break the headers above.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace emberslate::platform::linux_desktop {
namespace {

using std::chrono::milliseconds;

// XKeysymToString gives null for a keysym with no name; the decimal number stands in so that a
// failed comparison still shows which keysym arrived.
std::string keysymName(Keysym keysym) {
  const char* name = XKeysymToString(keysym);
  return name != nullptr ? name : std::to_string(keysym);
}

// A private X server, the recorder's window focused on it, and an XInput whose pauses let the
// recorder catch up.
class XInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = XvfbServer::Start();
    ASSERT_OK(server);
    server_ = std::move(*server);
    auto recorder = KeyRecorder::Open(server_->display());
    ASSERT_OK(recorder);
    recorder_ = std::move(*recorder);
    // The clock holds the recorder, so each pause that XInput takes drains the recorder's events
    // before the fake time moves on.
    clock_ = std::make_unique<CatchUpClock>(recorder_.get());
    auto input = XInput::Open({.display = server_->display(),
                               .clock = clock_.get(),
                               .logf = [this](std::string_view line) { log_.emplace_back(line); }});
    ASSERT_OK(input);
    input_ = std::move(*input);
  }

  // Clients go before their server.
  void TearDown() override {
    input_.reset();
    recorder_.reset();
    server_.reset();
  }

  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<KeyRecorder> recorder_;
  std::unique_ptr<CatchUpClock> clock_;
  std::vector<std::string> log_;
  // Declared last so that it is destroyed first, before log_ and clock_, which its log function
  // and clock point to.
  std::unique_ptr<XInput> input_;
};

TEST_F(XInputTest, CombosArriveAsTheirKeysymsWithTheirModifiersHeld) {
  struct Case {
    const char* combo;
    std::vector<Keysym> modifiers;
    Keysym key;
  } cases[] = {
      {"ctrl+shift+t", {XK_Control_L, XK_Shift_L}, XK_t},
      {"alt+f4", {XK_Alt_L}, XK_F4},
      {"super+space", {XK_Super_L}, XK_space},
      {"f5", {}, XK_F5},
      {"shift+ctrl+/", {XK_Shift_L, XK_Control_L}, XK_slash},
      {"playpause", {}, XF86XK_AudioPlay},
      {"volumeup", {}, XF86XK_AudioRaiseVolume},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo);
    auto combo = actions::ParseCombo(c.combo);
    ASSERT_OK(combo);
    ASSERT_OK(input_->SendCombo(*combo));

    // Modifiers down in order, the key down and up, the modifiers up in reverse.
    std::vector<RecordedKey> want;
    // X reports in an event's state the modifiers held just before that event, so each modifier's
    // press carries only the masks of the modifiers pressed before it.
    unsigned held = 0;
    for (Keysym m : c.modifiers) {
      want.push_back({.press = true, .keysym = m, .state = held});
      const unsigned mask = recorder_->ModifierMask(m);
      // ModifierMask gives 0 when the keysym sits on no modifier row, which would make every
      // expected state wrong.
      ASSERT_NE(mask, 0u) << keysymName(m) << " is no modifier on this server";
      held |= mask;
    }
    want.push_back({.press = true, .keysym = c.key, .state = held});
    want.push_back({.press = false, .keysym = c.key, .state = held});
    for (auto it = c.modifiers.rbegin(); it != c.modifiers.rend(); ++it) {
      held &= ~recorder_->ModifierMask(*it);
      // A release still reports its own modifier as held, e.g. ctrl+shift+t releases Shift_L with
      // Control|Shift, then Control_L with Control alone.
      want.push_back({.press = false, .keysym = *it, .state = held | recorder_->ModifierMask(*it)});
    }

    // The recorder keeps every key since SetUp, so this case's events start at index seen.
    const std::vector<RecordedKey> all = recorder_->WaitForKeys(seen + want.size());
    ASSERT_EQ(all.size(), seen + want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const RecordedKey& got = all[seen + i];
      EXPECT_EQ(got.press, want[i].press) << i;
      EXPECT_EQ(keysymName(got.keysym), keysymName(want[i].keysym)) << i;
      EXPECT_EQ(got.state, want[i].state) << i << " " << keysymName(got.keysym);
    }
    seen = all.size();
  }
}

TEST_F(XInputTest, TextArrivesExactlyAndTheSpareKeyCodesAreEmptiedAfterwards) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // what the window receives
  } cases[] = {
      {"ascii", "Hello, World! 0123456789 ~`!@#$%^&*()-_=+[]{}\\|;:'\",.<>/?",
       "Hello, World! 0123456789 ~`!@#$%^&*()-_=+[]{}\\|;:'\",.<>/?"},
      {"accents", "é à ü", "é à ü"},
      {"euro", "€", "€"},
      {"emoji", "🙂", "🙂"},
      {"tab and line feed", "a\tb\nc", "a\tb\nc"},
      {"line breaks of every kind", "a\r\nb\rc\n", "a\nb\nc\n"},
      // More characters off the layout than spare key codes at once: bindings are recycled.
      {"many off the layout", "ñ é à ü ö ß ç € 🙂 漢字 ĳ ŝ ø ÿ ž",
       "ñ é à ü ö ß ç € 🙂 漢字 ĳ ŝ ø ÿ ž"},
      {"repeats of one", "ééé🙂🙂é", "ééé🙂🙂é"},
  };
  // Each case must leave exactly this set of empty key codes, showing that every temporary binding
  // was undone.
  const std::vector<int> empty_before = recorder_->EmptyKeyCodes();
  ASSERT_FALSE(empty_before.empty()) << "the keymap leaves no key code spare";
  std::string received;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(input_->TypeText(c.text));
    received += c.want;
    EXPECT_EQ(recorder_->WaitForText(received), received);
    EXPECT_EQ(recorder_->EmptyKeyCodes(), empty_before);
  }
  // Every press has its release.
  int down = 0;
  // Presses count +1 and releases −1, so a key left down would leave a non-zero sum.
  for (const RecordedKey& k : recorder_->Keys()) down += k.press ? 1 : -1;
  EXPECT_EQ(down, 0);
}

// A window that reads its events as they come, as a focused program does, rather than when the
// typing pauses: a character bound to a spare key code in the middle of a text still arrives.
TEST_F(XInputTest, TextArrivesExactlyInAWindowReadingAsItComes) {
  // No CatchUpClock here: nothing drains the recorder at the pauses, so the window must read while
  // the typing goes on.
  auto live = XInput::Open({.display = server_->display()});  // the machine's clock: real pauses
  ASSERT_OK(live);
  // é, € and 😀 come back in the second half, so characters off the layout are bound again in the
  // middle of the text.
  const std::string text = "Caf\u00e9 \u20ac \U0001F600 na\u00efve, Caf\u00e9 \u20ac \U0001F600";
  base::Result<void> typed;
  // TypeText runs on its own thread while this thread reads through WaitForText; each object has
  // its own mutex, so neither blocks the other.
  std::thread typist([&] { typed = (*live)->TypeText(text); });
  const std::string received = recorder_->WaitForText(text);
  typist.join();
  ASSERT_OK(typed);
  EXPECT_EQ(received, text);
}

TEST_F(XInputTest, TypingPausesEvery16Characters) {
  ASSERT_OK(input_->TypeText(std::string(40, 'x')));
  EXPECT_EQ(recorder_->WaitForText(std::string(40, 'x')), std::string(40, 'x'));
  // 40 characters give a pause after the 16th and the 32nd, 3 ms each as the CatchUpClock records
  // them, and none after the last.
  EXPECT_EQ(clock_->Pauses(), (std::vector<milliseconds>{milliseconds(3), milliseconds(3)}));
}

TEST_F(XInputTest, TextThatCannotBeTypedIsRefusedBeforeAnyKey) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"ab\xff", "the text to type is not valid UTF-8"},
      {"ab\xc3", "the text to type is not valid UTF-8"},
      {"\xed\xa0\x80", "the text to type is not valid UTF-8"},  // a surrogate
      {"a\x07", "can’t type the control character U+0007"},
      {"a\x1b[0m", "can’t type the control character U+001B"},
  };
  for (const auto& c : cases) EXPECT_ERROR(input_->TypeText(c.text), c.want);
  // A written U+FFFD is a character like any other.
  ASSERT_OK(input_->TypeText("\uFFFD"));
  EXPECT_EQ(recorder_->WaitForText("\uFFFD"), "\uFFFD");
  // Only the U+FFFD press and release: the refused texts above pressed no key at all.
  EXPECT_EQ(recorder_->Keys().size(), 2u);
}

TEST_F(XInputTest, KeysymsOffTheKeyboardUseASpareKeyCode) {
  const std::vector<int> empty_before = recorder_->EmptyKeyCodes();
  ASSERT_OK(input_->TapKeysym(0x1002603, 3));  // ☃, on no keyboard
  EXPECT_EQ(recorder_->WaitForText("☃☃☃"), "☃☃☃");
  // The snowman's temporary binding was removed once the three taps were done.
  EXPECT_EQ(recorder_->EmptyKeyCodes(), empty_before);

  ASSERT_OK(input_->TapKeysym(XF86XK_AudioNext, 2));
  // Six events from the three snowman taps, then four from two AudioNext taps.
  const std::vector<RecordedKey> keys = recorder_->WaitForKeys(6 + 4);
  ASSERT_EQ(keys.size(), 10u);
  for (size_t i = 6; i < 10; ++i) {
    EXPECT_EQ(keysymName(keys[i].keysym), "XF86AudioNext");
    // Presses and releases alternate, starting on the even index 6.
    EXPECT_EQ(keys[i].press, i % 2 == 0);
  }
}

TEST_F(XInputTest, KeysWithoutXEquivalentPressNothing) {
  // Modifier 17 is 0x11, which the table maps to Control_L, so the failure comes from key 0x07
  // alone.
  EXPECT_ERROR(input_->SendCombo({.modifiers = {17}, .key = 0x07}), "key 0x7 has no X equivalent");
  EXPECT_ERROR(input_->SendCombo({.modifiers = {0xfe}, .key = 'A'}),
               "key 0xfe has no X equivalent");
  EXPECT_ERROR(input_->SendCombo(*actions::ParseCombo("fn+f11")),
               "the Fn key cannot be pressed from software on Linux");
  EXPECT_ERROR(input_->SendCombo(*actions::ParseCombo("fn")),
               "the Fn key cannot be pressed from software on Linux");
  // Collects any event the server still holds, so the empty check below would see a stray press.
  recorder_->Drain();
  EXPECT_TRUE(recorder_->Keys().empty());
}

TEST_F(XInputTest, TextsTypedFromTwoThreadsDoNotInterleave) {
  const std::string a(40, 'a');
  const std::string b = "bé🙂bé🙂bé🙂bé🙂bé🙂";
  std::thread other([&] { EXPECT_OK(input_->TypeText(a)); });
  EXPECT_OK(input_->TypeText(b));
  other.join();
  const std::string got = recorder_->WaitForText(a + b);
  // Holding XInput's mutex for a whole text makes the texts arrive one after the other, in either
  // order, never mixed.
  EXPECT_TRUE(got == a + b || got == b + a) << got;
}

TEST_F(XInputTest, ScreenOffUsesDPMSWhenTheServerHasIt) {
  EXPECT_TRUE(input_->HasXTest());
  EXPECT_EQ(input_->HasDPMS(), recorder_->HasDPMS());
  if (recorder_->HasDPMS()) {
    ASSERT_OK(input_->ScreenOff());
    auto off = recorder_->ScreenIsOff();
    ASSERT_OK(off);
    EXPECT_TRUE(*off);
  } else {
    // Xvfb drives no monitor.
    auto r = input_->ScreenOff();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), kNoDPMS));
    EXPECT_EQ(r.error().message(),
              "the X server can’t turn the screen off (it has no DPMS support)");
  }
}

// Destroying the recorder and then the server leaves input_ with a broken connection; both calls
// must fail with kXConnectionLost and not end the process.
TEST_F(XInputTest, LosingTheServerGivesAnErrorInsteadOfEndingTheProgram) {
  recorder_.reset();
  server_.reset();
  for (int i = 0; i < 2; ++i) {
    auto r = input_->TypeText("a");
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), kXConnectionLost)) << r.error().message();
  }
  EXPECT_FALSE(input_->HasXTest());
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back(), "x11: the connection to the X display was lost");
}

TEST(XInputOpenTest, FailsClearly) {
  EXPECT_ERROR(XInput::Open({.display = ":65000"}), "can’t open the X display :65000");

  // With "-tst" the server lacks XTEST, which Open must report as kNoXTest.
  auto server = XvfbServer::Start({"-tst"});  // without the testing extensions
  ASSERT_OK(server);
  auto input = XInput::Open({.display = (*server)->display()});
  ASSERT_FALSE(input);
  EXPECT_TRUE(base::Is(input.error(), kNoXTest));
  EXPECT_EQ(input.error().message(), "the X server has no XTEST extension");
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
