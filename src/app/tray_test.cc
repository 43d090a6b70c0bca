/*
 * Tests the tray menu by running the app's tray loop against a recording status item, then checks
 * the console status item, the two icons and the install-place write test. FakeStatusItem keeps
 * its entries, icon, tooltip and ready and quit flags under one mutex, and wakes every waiter on
 * each change, so the test thread can block until a state appears instead of sleeping. TrayTest
 * starts the app, runs RunTray on its own thread and waits for on_ready before clicking. Clicks go
 * through a ClickQueue that the tray loop reads with NextClick. The console tests feed their item
 * through pipes and read what it printed without blocking.
 */
#include "app/tray.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <thread>

#include "app/test_fixture.h"
#include "platform/host.h"

namespace emberslate::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A status item that remembers what the menu made of it. Run blocks until Quit, like the real
// ones; the test clicks from its own thread.
class FakeStatusItem final : public StatusItem {
 public:
  // One menu row as added. number is the value AddItem returned, counting from 1 in insertion
  // order; a separator keeps number 0 and an empty item.
  struct Entry {
    int number = 0;  // 0: separator
    MenuItem item;
    bool hidden = false;
  };

  // on_ready builds the menu before ready_ is set, so a test that got past WaitReady sees every
  // entry.
  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override {
    on_ready();
    {
      base::MutexLock lock(&mu_);
      ready_ = true;
    }
    // SignalAll, not one waiter: the same condition variable serves WaitReady, the quit wait below
    // and every waitUntil.
    cv_.SignalAll();
    {
      base::MutexLock lock(&mu_);
      while (!quit_) cv_.Wait();
    }
    clicks_.Close();
    on_exit();
  }
  // Only the icon's name is kept; the tests compare it with the names of NormalIcon and
  // PausedIcon.
  void SetIcon(const TrayIcon& icon) override {
    change([&] { icon_ = icon.name; });
  }
  void SetTooltip(const std::string& text) override {
    change([&] { tooltip_ = text; });
  }
  // Numbers go 1, 2, 3 in call order and are never reused, and separators take none. So in
  // TheMenuAsItFirstShows the quit item is number 7 although it is the ninth entry.
  int AddItem(const MenuItem& item) override {
    base::MutexLock lock(&mu_);
    entries_.push_back({.number = ++numbers_, .item = item});
    return numbers_;
  }
  // Unlike the setters, AddItem and AddSeparator signal no waiter, so a waitUntil only sees a new
  // entry after some later change or its timeout.
  void AddSeparator() override {
    base::MutexLock lock(&mu_);
    entries_.push_back({});
  }
  // An unknown number writes into find's static dummy entry and leaves entries_ unchanged.
  void SetChecked(int item, bool checked) override {
    change([&] { find(item).item.checked = checked; });
  }
  void SetHidden(int item, bool hidden) override {
    change([&] { find(item).hidden = hidden; });
  }
  // Returns the numbers that Click pushes from the test thread.
  std::optional<int> NextClick() override { return clicks_.Next(); }
  // quit_ is set under the lock before signalling, so Run's wait loop, which rechecks quit_,
  // cannot miss it.
  void Quit() override {
    base::MutexLock lock(&mu_);
    quit_ = true;
    cv_.SignalAll();
  }

  // ---- For the test.
  bool WaitReady() {
    // True once Run has called on_ready, or false if that takes more than ten seconds.
    return waitUntil([this] { return ready_; });
  }
  // Takes the last entry with this title. An unknown title fails the test through ASSERT_NE, which
  // returns from this void function before anything is pushed.
  void Click(std::string_view title) {
    int number = 0;
    {
      base::MutexLock lock(&mu_);
      for (const Entry& e : entries_) {
        if (e.item.title == title) number = e.number;
      }
    }
    ASSERT_NE(number, 0) << title;
    clicks_.Push(number);
  }
  // Wait until the state is as given; false after ten seconds.
  bool WaitTooltip(std::string_view text) {
    // tooltip_ is read with mu_ held inside waitUntil, and the check runs again each time a
    // SetTooltip signals.
    return waitUntil([&] { return tooltip_ == text; });
  }
  bool WaitChecked(std::string_view title, bool checked) {
    // Only the first entry with the title is checked; a missing title counts as not yet in that
    // state.
    return waitUntil([&] {
      for (const Entry& e : entries_) {
        if (e.item.title == title) return e.item.checked == checked;
      }
      return false;
    });
  }
  std::vector<Entry> Entries() {
    base::MutexLock lock(&mu_);
    return entries_;
  }
  // Returns a copy, or a default Entry (number 0, empty title, unchecked, shown) when no title
  // matches, so a check on a missing item fails instead of crashing.
  Entry ItemNamed(std::string_view title) {
    base::MutexLock lock(&mu_);
    for (const Entry& e : entries_) {
      if (e.item.title == title) return e;
    }
    return {};
  }
  std::string Icon() {
    base::MutexLock lock(&mu_);
    return icon_;
  }
  std::string Tooltip() {
    base::MutexLock lock(&mu_);
    return tooltip_;
  }

 private:
  // `done` runs with mu_ held.
  bool waitUntil(const std::function<bool()>& done) {
    // The deadline is fixed before waiting, so spurious or unrelated wake-ups do not stretch the
    // ten seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    base::MutexLock lock(&mu_);
    while (!done()) {
      // After the deadline the state is checked once more, so a change that arrived together with
      // the timeout still counts.
      if (!cv_.WaitUntil(until)) return done();
    }
    return true;
  }
  // The mutation runs under mu_ and the signal follows after the lock is released, so woken
  // waiters can take the lock at once.
  void change(const std::function<void()>& f) {
    {
      base::MutexLock lock(&mu_);
      f();
    }
    cv_.SignalAll();
  }
  // A linear search; numbers are unique because AddItem never reuses one.
  Entry& find(int number) {
    for (Entry& e : entries_) {
      if (e.number == number) return e;
    }
    // A shared fallback for unknown numbers, so SetChecked and SetHidden need no error path;
    // writes to it persist from call to call.
    static Entry none;
    return none;
  }

  base::Mutex mu_;
  base::CondVar cv_{&mu_};
  ClickQueue clicks_;
  std::string icon_, tooltip_;
  std::vector<Entry> entries_;
  int numbers_ = 0;
  bool ready_ = false;
  bool quit_ = false;
};

class TrayTest : public fixture::AppFixture {
 protected:
  // open is passed on to RunTray; with OpenPairing::kYes the tray opens the pairing tab, as
  // AFirstRunOpensThePairingTab checks.
  void RunMenu(OpenPairing open = OpenPairing::kNo) {
    MakeAndStart();
    ASSERT_TRUE(app_);
    // RunTray blocks for as long as the menu lives, so it runs on its own thread while the test
    // clicks.
    tray_thread_ = std::thread([this, open] { app_->RunTray(item_, open); });
    ASSERT_TRUE(item_.WaitReady());
  }
  // Only a menu that is still running is quit and joined. QuitStopsTheApplication joins the thread
  // itself, which leaves it unjoinable here.
  void TearDown() override {
    if (tray_thread_.joinable()) {
      item_.Quit();
      tray_thread_.join();
    }
  }
  bool JournalHas(const std::string& line) {
    // A click is handled on the tray thread, so its journal line can appear after Click returns;
    // this waits on changes_ and searches the journal again each time.
    return changes_.WaitUntil([&] {
      const auto lines = Journal();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  // The journal line that opening a settings tab leaves; an empty tab opens the plain admin URL.
  std::string Settings(std::string_view tab) { return "open " + app_->AdminURL(tab); }

  FakeStatusItem item_;
  std::thread tray_thread_;
};

TEST_F(TrayTest, TheMenuAsItFirstShows) {
  RunMenu();
  struct Want {
    int number;
    const char* title;
    const char* tooltip;
    ItemKind kind;
    bool checked, hidden;
  } want[] = {
      {1, "Open settings", "Settings and deck editor", ItemKind::kPlain, false, false},
      {2, "Pair phone\u2026", "Show the QR code", ItemKind::kPlain, false, false},
      {0, "", "", ItemKind::kPlain, false, false},
      {3, "Pause remote control", "Phones can't run anything while paused", ItemKind::kCheckBox,
       false, false},
      {4, "Open at login", "", ItemKind::kCheckBox, false, false},
      // Hidden: the simulated Mac grants the Accessibility permission.
      {5, "Allow keyboard control\u2026",
       "macOS needs Accessibility permission for hotkeys, typing and media keys", ItemKind::kPlain,
       false, true},
      {6, "Check for updates", "", ItemKind::kPlain, false, false},
      {0, "", "", ItemKind::kPlain, false, false},
      {7, "Quit EmberSlate", "", ItemKind::kPlain, false, false},
  };
  // The whole list is compared row by row, separators included, so an added or reordered item
  // fails the size check or a field check.
  const auto entries = item_.Entries();
  ASSERT_EQ(entries.size(), std::size(want));
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    SCOPED_TRACE(want[i].title);
    EXPECT_EQ(e.number, want[i].number);
    EXPECT_EQ(e.item.title, want[i].title);
    EXPECT_EQ(e.item.tooltip, want[i].tooltip);
    EXPECT_EQ(e.item.kind, want[i].kind);
    EXPECT_EQ(e.item.checked, want[i].checked);
    EXPECT_EQ(e.hidden, want[i].hidden);
  }
  EXPECT_EQ(item_.Icon(), "normal");
  EXPECT_EQ(item_.Tooltip(), "EmberSlate \u2014 no home network found");
  // No settings page opens by itself after the first run.
  for (const auto& line : Journal()) EXPECT_THAT(line, ::testing::Not(HasSubstr("open http")));
}

// A stored pause and an existing login-agent file both show as checked boxes at start, and a
// missing permission leaves the Accessibility item shown.
TEST_F(TrayTest, TheInitialChecksFollowTheSettingAndTheLoginItem) {
  WriteConfig([](config::Config& c) { c.settings.paused = true; });
  ASSERT_OK(base::MakeDirs(home_ + "/Library/LaunchAgents"));
  ASSERT_OK(
      base::WriteFileAtomic(home_ + "/Library/LaunchAgents/com.quillworks.emberslate.plist", "x"));
  mac_.native->SetAccessibilityForTest(platform::macsim::Accessibility::kMissing);
  RunMenu();
  EXPECT_TRUE(item_.ItemNamed("Pause remote control").item.checked);
  EXPECT_TRUE(item_.ItemNamed("Open at login").item.checked);
  EXPECT_FALSE(item_.ItemNamed("Allow keyboard control\u2026").hidden);
  EXPECT_EQ(item_.Icon(), "paused");
  EXPECT_EQ(item_.Tooltip(), "EmberSlate \u2014 paused");

  // The permission is only looked at again on a refresh: any change notice brings one.
  mac_.native->SetAccessibilityForTest(platform::macsim::Accessibility::kGranted);
  const config::Settings s = app_->StoreForTest().Get()->settings;
  EXPECT_OK(app_->ApplySettings(s, s));
  EXPECT_TRUE(item_.ItemNamed("Allow keyboard control\u2026").hidden);
}

TEST_F(TrayTest, PauseTurnsOverAndPhonesNotice) {
  RunMenu();
  // Each click writes the settings once, so rev goes up by exactly one per toggle.
  const int64_t rev = app_->StoreForTest().Get()->rev;
  item_.Click("Pause remote control");
  ASSERT_TRUE(item_.WaitTooltip("EmberSlate \u2014 paused"));
  EXPECT_EQ(item_.Icon(), "paused");
  EXPECT_TRUE(item_.ItemNamed("Pause remote control").item.checked);
  EXPECT_TRUE(app_->StoreForTest().Get()->settings.paused);
  EXPECT_EQ(app_->StoreForTest().Get()->rev, rev + 1);
  EXPECT_TRUE(Logged("remote control paused=true (tray)\n"));

  item_.Click("Pause remote control");
  // The tooltip is the last thing a refresh sets.
  ASSERT_TRUE(item_.WaitTooltip("EmberSlate \u2014 no home network found"));
  EXPECT_EQ(item_.Icon(), "normal");
  EXPECT_FALSE(item_.ItemNamed("Pause remote control").item.checked);
  EXPECT_FALSE(app_->StoreForTest().Get()->settings.paused);
  EXPECT_EQ(app_->StoreForTest().Get()->rev, rev + 2);
  EXPECT_TRUE(Logged("remote control paused=false (tray)\n"));
}

TEST_F(TrayTest, ItemsOpenTheirPlaces) {
  // The permission is missing, so the Accessibility item is shown and can be clicked.
  mac_.native->SetAccessibilityForTest(platform::macsim::Accessibility::kMissing);
  RunMenu();
  item_.Click("Open settings");
  EXPECT_TRUE(JournalHas(Settings("")));
  item_.Click("Pair phone\u2026");
  EXPECT_TRUE(JournalHas(Settings("pair")));
  item_.Click("Check for updates");
  EXPECT_TRUE(JournalHas(Settings("updates")));
  // Empties the journal, so the last check sees only what the Accessibility click caused: the
  // prompt, then the privacy pane, then the settings tab.
  mac_.journal->TakeForTest();
  item_.Click("Allow keyboard control\u2026");
  ASSERT_TRUE(JournalHas(Settings("settings")));
  EXPECT_THAT(Journal(), ElementsAre("accessibility prompt",
                                     "open x-apple.systempreferences:com.apple.preference.security?"
                                     "Privacy_Accessibility",
                                     Settings("settings")));
}

// A computer other than the Mac has no permission to ask for: the item says keyboard control is
// unavailable and leads to the Help tab, where the capability report says why.
TEST_F(TrayTest, OffTheMacKeyboardControlLeadsToTheHelpTab) {
  // Runs as a Wayland desktop. The simulated permission is missing too, yet the item reads as
  // unavailable and leads to Help instead of prompting.
  session_ = platform::SessionChoice{.platform = platform::PlatformKind::kLinuxDesktop,
                                     .why = "desktop session",
                                     .type = "wayland"};
  mac_.native->SetAccessibilityForTest(platform::macsim::Accessibility::kMissing);
  RunMenu();
  const auto entry = item_.ItemNamed("Keyboard control is unavailable\u2026");
  EXPECT_EQ(entry.item.tooltip, "See why, and what to do, on the settings page\u2019s Help tab");
  EXPECT_FALSE(entry.hidden);
  mac_.journal->TakeForTest();
  item_.Click("Keyboard control is unavailable\u2026");
  ASSERT_TRUE(JournalHas(Settings("help")));
  // Only the Help tab opens; no accessibility prompt or system-preferences line is journaled.
  EXPECT_THAT(Journal(), ElementsAre(Settings("help")));
}

TEST_F(TrayTest, OpenAtLoginWritesAndRemovesTheLoginItem) {
  RunMenu();
  const std::string plist = home_ + "/Library/LaunchAgents/com.quillworks.emberslate.plist";
  // The file is absent, so this first click writes it and sets auto_start.
  item_.Click("Open at login");
  ASSERT_TRUE(item_.WaitChecked("Open at login", true));
  EXPECT_TRUE(base::Exists(plist));
  EXPECT_TRUE(app_->StoreForTest().Get()->settings.auto_start);
  // The login item was removed by hand: the click goes by what exists, and writes it again.
  ASSERT_EQ(::unlink(plist.c_str()), 0);
  item_.Click("Open at login");
  // The box is checked both before and after this click, so WaitChecked could not show that the
  // click was handled; this waits for the file instead.
  ASSERT_TRUE(changes_.WaitUntil([&] { return base::Exists(plist); }));
  EXPECT_TRUE(app_->StoreForTest().Get()->settings.auto_start);
  item_.Click("Open at login");
  ASSERT_TRUE(changes_.WaitUntil([&] { return !base::Exists(plist); }));
  EXPECT_TRUE(item_.WaitChecked("Open at login", false));
  EXPECT_FALSE(app_->StoreForTest().Get()->settings.auto_start);
}

TEST_F(TrayTest, QuitStopsTheApplication) {
  RunMenu();
  item_.Click("Quit EmberSlate");
  // The quit item ends RunTray by itself, so the thread can be joined without calling item_.Quit.
  tray_thread_.join();
  EXPECT_TRUE(app_->ListenerKeysForTest().empty());
  EXPECT_TRUE(LogText().ends_with(" EmberSlate stopped\n")) << LogText();
  // Changes after the menu is gone reach no status item.
  const config::Settings s = app_->StoreForTest().Get()->settings;
  EXPECT_OK(app_->ApplySettings(s, s));
}

TEST_F(TrayTest, AFirstRunOpensThePairingTab) {
  RunMenu(OpenPairing::kYes);
  EXPECT_TRUE(JournalHas(Settings("pair")));
}

// ---- The console menu.

class Pipe {
 public:
  // O_CLOEXEC keeps the pipe ends out of any child processes started while the test runs.
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseWrite();
    ::close(fds_[0]);
  }
  int Read() const { return fds_[0]; }
  int Write() const { return fds_[1]; }
  // Closing the write end gives the reader end of input. A second call does nothing, because the
  // descriptor is then -1.
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void Send(std::string_view s) {
    // The whole string must go in one write, and a short count fails the test.
    ASSERT_EQ(::write(fds_[1], s.data(), s.size()), ssize_t(s.size()));
  }

 private:
  int fds_[2] = {-1, -1};
};

// Everything written to the pipe so far, without waiting for more.
std::string Drain(int fd) {
  // With O_NONBLOCK set, read returns -1 once the pipe is empty, which ends the loop instead of
  // blocking; the old flags are restored afterwards.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string out;
  char buf[4096];
  // The loop also ends on 0, when every write end is closed.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::fcntl(fd, F_SETFL, flags);
  return out;
}

TEST(ConsoleStatusItemTest, PrintsTheMenuTakesNumbersAndQuits) {
  Pipe in, out;
  // The item reads commands from one pipe's read end and prints to the other pipe's write end.
  auto made = ConsoleStatusItem::New(in.Read(), out.Write());
  ASSERT_OK(made);
  ConsoleStatusItem& item = **made;
  bool exited = false;
  // Run blocks until Quit, so it runs on its own thread while the test sends input and drains
  // output.
  std::thread run([&] {
    item.Run(
        [&] {
          item.SetIcon(NormalIcon());
          item.SetTooltip("EmberSlate \u2014 no home network found");
          item.AddItem({.title = "Open settings", .tooltip = "Settings and deck editor"});
          item.AddSeparator();
          item.AddItem({.title = "Pause remote control", .kind = ItemKind::kCheckBox});
          const int hidden = item.AddItem({.title = "Allow keyboard control\u2026"});
          item.SetHidden(hidden, true);
        },
        [&] { exited = true; });
  });

  // Item 1 is the settings item and the separator takes no number, so 2 is the checkbox.
  in.Send("2\n");
  // The test relies on the menu being printed by the time this click is read, so Drain can read
  // all of it without waiting.
  EXPECT_EQ(item.NextClick(), 2);
  const std::string menu = Drain(out.Read());
  // The hidden item is left out, and the separator line is indented past the number column.
  EXPECT_EQ(menu,
            "EmberSlate menu (icon: normal; tooltip: EmberSlate \u2014 no home network found)\n"
            "  1 Open settings \u2014 Settings and deck editor\n"
            "   --------\n"
            "  2 [ ] Pause remote control\n"
            "Type an item's number and Enter to click it; q quits.\n");

  // Changes after the menu was printed show as lines of their own; unchanged values do not.
  item.SetChecked(2, true);
  // The repeated call with the same value prints nothing; the exact expected output checks that.
  item.SetChecked(2, true);
  item.SetIcon(PausedIcon());
  item.SetTooltip("EmberSlate \u2014 paused");
  // Number 3 is the hidden Accessibility item, and showing it prints a "shown:" line with its
  // title.
  item.SetHidden(3, false);
  EXPECT_EQ(Drain(out.Read()),
            "[x] Pause remote control\n"
            "icon: paused\n"
            "tooltip: EmberSlate \u2014 paused\n"
            "shown: Allow keyboard control\u2026\n");

  // Unknown numbers and words are no clicks; the end of the input is no quit.
  in.Send("9\nhello\n");
  // A last line without a newline, then end of input. The item still reads 1, and end of input
  // does not quit, so Run keeps waiting.
  in.Send("1");
  in.CloseWrite();
  EXPECT_EQ(item.NextClick(), 1);
  EXPECT_THAT(Drain(out.Read()), HasSubstr("no item 9"));
  EXPECT_FALSE(exited);

  item.Quit();
  run.join();
  EXPECT_TRUE(exited);
  // After Quit, NextClick no longer waits and reports no click.
  EXPECT_EQ(item.NextClick(), std::nullopt);
}

TEST(ConsoleStatusItemTest, QOnTheInputQuits) {
  Pipe in, out;
  auto made = ConsoleStatusItem::New(in.Read(), out.Write());
  ASSERT_OK(made);
  std::thread run([&] { (*made)->Run([] {}, [] {}); });
  // "q" ends Run by itself, so join returns without a call to Quit.
  in.Send("q\n");
  run.join();
  EXPECT_EQ((*made)->NextClick(), std::nullopt);
}

// ---- The icons.

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

// Uses libpng's simplified API. On a bad header it returns an empty Decoded, whose zero width
// fails the size asserts.
Decoded decode(const std::string& png_bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded d;
  if (!png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size())) return d;
  // The icons must carry an alpha channel, because the test reads their transparency.
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
  // Asks libpng to convert to 8-bit RGBA, four bytes per pixel, whatever the stored format is.
  image.format = PNG_FORMAT_RGBA;
  // For RGBA, PNG_IMAGE_SIZE is width × height × 4, so a 44 × 44 icon needs 7744 bytes.
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 uses the packed row width, and the null background keeps the alpha channel
  // instead of compositing it away.
  if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) return {};
  d.width = static_cast<int>(image.width);
  d.height = static_cast<int>(image.height);
  return d;
}

TEST(TrayIconTest, TheTwoIconsAsDrawn) {
  // Points of the 44-pixel grid: squares of 17 pixels at 3 and 24, 4 pixels apart.
  struct Point {
    const char* name;
    int x, y;
    int normal_alpha, paused_alpha;
  } points[] = {
      {"corner of the picture", 0, 0, 0, 0},
      {"between the squares", 22, 11, 0, 0},
      {"play sign in the top-left square", 12, 11, 0, 255},
      {"top-left square beside the sign", 5, 5, 255, 255},
      {"middle of the top-right square", 32, 11, 255, 0},
      {"edge of the top-right square", 25, 11, 255, 255},
      {"middle of the bottom-left square", 11, 32, 255, 0},
      {"edge of the bottom-left square", 11, 39, 255, 255},
      {"middle of the bottom-right square", 32, 32, 255, 0},
      {"rounded-off corner of a square", 24, 24, 0, 0},
  };
  const Decoded normal = decode(NormalIcon().png), paused = decode(PausedIcon().png);
  ASSERT_EQ(normal.width, 44);
  ASSERT_EQ(normal.height, 44);
  ASSERT_EQ(paused.width, 44);
  ASSERT_EQ(paused.height, 44);
  EXPECT_EQ(NormalIcon().name, "normal");
  EXPECT_EQ(PausedIcon().name, "paused");
  // The alpha byte of pixel (x, y) in packed RGBA rows; for example, (12, 11) is byte (11 × 44 +
  // 12) × 4 + 3 = 1987.
  const auto alpha = [](const Decoded& d, int x, int y) {
    return d.rgba[(static_cast<size_t>(y) * 44 + x) * 4 + 3];
  };
  for (const Point& p : points) {
    EXPECT_EQ(alpha(normal, p.x, p.y), p.normal_alpha) << "normal: " << p.name;
    EXPECT_EQ(alpha(paused, p.x, p.y), p.paused_alpha) << "paused: " << p.name;
  }
}

TEST(TrayIconTest, EncodingRefusesPixelsOfTheWrongSize) {
  // Ten bytes cannot cover a 44 × 44 image in any pixel layout.
  EXPECT_ERROR(EncodePNG(std::vector<unsigned char>(10), 44, 44),
               "png: the pixels do not match the size");
}

TEST(InstallPlaceTest, AWriteTestLeavesNothingBehind) {
  emberslate::testing::TempDir dir;
  EXPECT_TRUE(CanCreateFileIn(dir.path()));
  DIR* d = ::opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  int entries = 0;
  // Counts the entries other than "." and "..", so any file left behind by the probe makes the
  // count non-zero.
  while (const dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") ++entries;
  }
  ::closedir(d);
  EXPECT_EQ(entries, 0);
  // A directory that does not exist fails the probe.
  EXPECT_FALSE(CanCreateFileIn(dir.Path("missing")));
}

}  // namespace
}  // namespace emberslate::app
