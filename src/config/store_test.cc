/*
 * Tests Store against real files in a temporary folder, with a fake clock so the set-aside name of
 * a damaged file is known in advance. They cover each path through Open: missing, current, older,
 * damaged, unmovable and unreadable files. They also cover the four outcomes of Update, a later
 * write carrying an unsaved change, snapshots that are shared and never change, Get not waiting
 * behind a blocked file write, and concurrent writers ending with the file equal to the live
 * configuration. The last two tests pin the exact encoded bytes and the default deck.
 */
#include "config/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "config/defaults.h"
#include "config/migrate.h"
#include "testing/fake_clock.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::config {
namespace {

// Masks off the file-type bits, so only permission bits such as 0600 are compared; a failed stat
// fails the test and yields 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Why an update did not go through, for a failed assertion's message.
std::string why(const UpdateResult& r) { return r.error() ? r.error()->message() : ""; }

// Records a failure but still gives "", so the comparison that follows reports what was expected.
std::string read(const std::string& path) {
  auto r = base::ReadFile(path);
  EXPECT_TRUE(r) << path;
  return r ? *r : "";
}

class StoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // The clock never moves, so every set-aside name in these tests carries the same stamp.
  testing::FakeClock clock_{base::Time::FromUnix(1773480605, 0, 0)};  // 2026-03-14 09:30:05 UTC
  // The data folder does not exist yet, so Open has to create it.
  std::string path_ = dir_.Path("data/config.json");

  // Makes the data folder first, since a fresh TempDir starts without it.
  void writeFile(const std::string& bytes) {
    ASSERT_OK(base::MakeDirs(base::DirName(path_)));
    ASSERT_OK(base::WriteFile(path_, bytes));
  }
};

TEST_F(StoreTest, MissingFileCreatesTheDefaultDeck) {
  auto store = Store::Open(path_, clock_);
  ASSERT_OK(store);
  // Open's first write makes the folder 0700 and the file 0600.
  EXPECT_EQ(modeOf(dir_.Path("data")), 0700u);
  EXPECT_EQ(modeOf(path_), 0600u);
  const std::string text = read(path_);
  EXPECT_TRUE(
      text.starts_with("{\n  \"version\": 3,\n  \"rev\": 1,\n  \"activeProfile\": \"default\","))
      << text.substr(0, 80);
  // The encoder writes no trailing line feed; CurrentFileIsNeverRewritten relies on this to detect
  // a rewrite.
  EXPECT_NE(text.back(), '\n');
  auto loaded = Load(text);
  ASSERT_OK(loaded);
  // What Open writes is already current and complete, so reopening it writes nothing.
  EXPECT_FALSE(loaded->changed);
  EXPECT_EQ(loaded->config, *(*store)->Get());
  EXPECT_EQ(loaded->config.profiles[0].pages[0].buttons.size(), 12u);
}

// A new deck's "Fullscreen" presses the keys of the keyboard the program drives; a deck already
// stored keeps what it has.
TEST_F(StoreTest, NewDeckFollowsTheKeyboardAndStoredDecksStay) {
  struct Case {
    Habits habits;
    const char* keys;
  };
  // Each case removes the data folder first, so Open starts with no file and builds a new deck.
  for (const Case& c : {Case{Habits::kMac, "ctrl+cmd+f"}, Case{Habits::kLinuxDesktop, "f11"}}) {
    SCOPED_TRACE(c.keys);
    ASSERT_OK(base::RemoveAll(dir_.Path("data")));
    auto fresh = Store::Open(path_, clock_, c.habits);
    ASSERT_OK(fresh);
    const Button& full = (*fresh)->Get()->profiles[0].pages[0].buttons[9];
    EXPECT_EQ(full.label, "Fullscreen");
    EXPECT_EQ(full.icon, "\U0001F5A5\uFE0F");
    EXPECT_EQ(full.action, (actions::Action{.type = "keys", .target = c.keys}));
    ASSERT_OK(full.action.Validate());

    // Reopening with the other habits must keep the stored deck, because a current file is used as
    // it is.
    const Habits other = c.habits == Habits::kMac ? Habits::kLinuxDesktop : Habits::kMac;
    auto again = Store::Open(path_, clock_, other);
    ASSERT_OK(again);
    EXPECT_EQ(*(*again)->Get(), *(*fresh)->Get());

    // A file without a deck is given the new one.
    ASSERT_OK(base::WriteFile(path_, "{\"version\": 3}"));
    auto filled = Store::Open(path_, clock_, c.habits);
    ASSERT_OK(filled);
    EXPECT_EQ((*filled)->Get()->profiles[0].pages[0].buttons[9].action.target, c.keys);
  }
}

TEST_F(StoreTest, CurrentFileIsNeverRewritten) {
  Config c = Default();
  c.rev = 42;
  // The extra "\n" marks the file: any rewrite by Open would drop it and change the bytes.
  const std::string bytes = Encode(c) + "\n";  // a trailing line feed we would not write ourselves
  writeFile(bytes);
  ASSERT_OK(Store::Open(path_, clock_));
  // A second Open checks that the first one left nothing to upgrade either.
  ASSERT_OK(Store::Open(path_, clock_));
  EXPECT_EQ(read(path_), bytes);
  EXPECT_FALSE(base::Exists(path_ + ".bak"));
}

TEST_F(StoreTest, OlderFileIsKeptAsBakAndUpgraded) {
  // A file with no version key: Load migrates it, so Open keeps these bytes as .bak and writes the
  // upgraded form.
  const std::string v1 =
      R"({"port": 9000, "buttons": [{"name": "TV", "action": {"type": "none"}}]})";
  writeFile(v1);
  auto store = Store::Open(path_, clock_);
  ASSERT_OK(store);
  EXPECT_EQ(read(path_ + ".bak"), v1);
  EXPECT_EQ(modeOf(path_ + ".bak"), 0600u);
  auto reread = Load(read(path_));
  ASSERT_OK(reread);
  EXPECT_FALSE(reread->changed);
  EXPECT_EQ(reread->config.settings.http_port, 8999);
}

TEST_F(StoreTest, DamagedFileIsMovedAsideAndReplaced) {
  // Three ways a file can fail to load: text that is not JSON, a version Load refuses, and a field
  // of the wrong type. Each is moved aside and replaced.
  for (const std::string bad : {"{oops", R"({"version": 4})", R"({"version": 3, "rev": "x"})"}) {
    writeFile(bad);
    ASSERT_OK(Store::Open(path_, clock_));
    // Every case gets this same name because the clock stays still.
    const std::string aside = path_ + ".broken-20260314-093005";
    EXPECT_EQ(read(aside), bad);
    ASSERT_OK(Load(read(path_)));
    // Clears the set-aside copy so the next case reads only its own bytes there.
    ASSERT_EQ(::unlink(aside.c_str()), 0);
  }
}

TEST_F(StoreTest, DamagedFileThatCannotBeMovedIsLeftAlone) {
  writeFile("{oops");
  // A non-empty folder under the set-aside name makes the rename fail, even for root.
  const std::string aside = path_ + ".broken-20260314-093005";
  // A rename cannot replace a non-empty folder, so Open must fail and keep the damaged file.
  ASSERT_OK(base::MakeDirs(aside + "/occupied"));
  auto store = Store::Open(path_, clock_);
  ASSERT_FALSE(store);
  // The error must name the quoted path, so the user learns which file was left as it is.
  EXPECT_NE(store.error().message().find(base::Quote(path_)), std::string::npos)
      << store.error().message();
  EXPECT_EQ(read(path_), "{oops");
}

TEST_F(StoreTest, UnreadableFileFailsOpen) {
  // ReadFile fails on a folder with an error other than a missing file, so Open fails instead of
  // creating defaults.
  ASSERT_OK(base::MakeDirs(path_));  // a folder where the file should be
  EXPECT_FALSE(Store::Open(path_, clock_));
}

// Each case starts from a fresh file-backed store.
TEST_F(StoreTest, UpdateTellsWhatHappened) {
  struct Case {
    const char* name;
    bool change_fails;
    bool folder_in_the_way;  // a file where the data folder must be, so nothing can be written
    bool applied, saved;
  } cases[] = {
      {"refused", true, false, false, false},
      {"saved", false, false, true, true},
      {"applied but unsaved", false, true, true, false},
      {"refused, and nothing to write anyway", true, true, false, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder so that damage set up by one case cannot reach the next; the
    // clock is shared.
    testing::TempDir dir;
    const std::string path = dir.Path("data/config.json");
    auto store = Store::Open(path, clock_);
    ASSERT_OK(store);
    const std::string bytes_before = read(path);
    const Snapshot before = (*store)->Get();
    if (c.folder_in_the_way) {
      // The old data folder, with its config.json, is kept under "moved" so the test can check it
      // was not touched, while a plain file now blocks MakeDirs in every write.
      ASSERT_OK(base::Rename(dir.Path("data"), dir.Path("moved")));
      ASSERT_OK(base::WriteFile(dir.Path("data"), "in the way"));
    }

    const UpdateResult r = (*store)->Update([&](Config& cfg) -> base::Result<void> {
      // rev is set before the refusal, so the refused case also shows that the edited copy never
      // becomes live.
      cfg.rev = 7;
      if (c.change_fails) return base::Fail("stale revision");
      return {};
    });
    EXPECT_EQ(r.applied(), c.applied) << c.name;
    EXPECT_EQ(r.saved(), c.saved) << c.name;
    if (c.saved) {
      EXPECT_EQ(r.error(), nullptr) << c.name;
    } else {
      ASSERT_NE(r.error(), nullptr) << c.name;
    }
    if (c.change_fails) {
      EXPECT_EQ(r.error()->message(), "stale revision") << c.name;
      EXPECT_EQ(r.config(), nullptr) << c.name;
      EXPECT_EQ((*store)->Get(), before) << c.name << ": the live configuration was replaced";
    } else {
      ASSERT_NE(r.config(), nullptr) << c.name;
      EXPECT_EQ(r.config(), (*store)->Get()) << c.name << ": the result is not what is live";
      EXPECT_EQ(r.config()->rev, 7) << c.name;
      // The snapshot taken before the update still shows the default's rev of 1, even after the
      // change became live.
      EXPECT_EQ(before->rev, 1) << c.name << ": an earlier snapshot changed";
    }
    if (c.folder_in_the_way) {
      // With the folder blocked, the file moved aside must still hold its original bytes in every
      // case.
      EXPECT_EQ(read(dir.Path("moved/config.json")), bytes_before) << c.name;
    } else if (c.saved) {
      EXPECT_EQ(read(path), Encode(*r.config())) << c.name;
    } else {
      EXPECT_EQ(read(path), bytes_before) << c.name;
    }
  }
}

TEST_F(StoreTest, UnsavedChangeIsCarriedByTheNextWrite) {
  auto store = Store::Open(path_, clock_);
  ASSERT_OK(store);
  ASSERT_OK(base::Rename(dir_.Path("data"), dir_.Path("moved")));
  ASSERT_OK(base::WriteFile(dir_.Path("data"), "in the way"));
  // The write fails, but the change stays live, as the two assertions below check.
  const UpdateResult unsaved = (*store)->Update([](Config& c) -> base::Result<void> {
    c.rev = 7;
    return {};
  });
  ASSERT_TRUE(unsaved.applied());
  ASSERT_FALSE(unsaved.saved());
  EXPECT_EQ((*store)->Get()->rev, 7);
  // Once the folder can be made again, the next change carries both.
  ASSERT_EQ(::unlink(dir_.Path("data").c_str()), 0);
  auto updated = (*store)->Update([](Config& c) -> base::Result<void> {
    c.last_game = "st0000000000000000";
    return {};
  });
  // The second write encodes the whole live configuration, so it also stores rev 7 from the update
  // that was never saved.
  ASSERT_TRUE(updated.saved()) << why(updated);
  auto reread = Load(read(path_));
  ASSERT_OK(reread);
  EXPECT_EQ(reread->config.rev, 7);
  EXPECT_EQ(reread->config.last_game, "st0000000000000000");
}

TEST_F(StoreTest, SnapshotsAreSharedAndNeverChange) {
  // An empty path makes writeLocked succeed without writing, so updates here report saved.
  auto store = Store::InMemoryForTest(Default());
  const Snapshot first = store->Get();
  // Get hands out the same pointer until an update replaces it.
  EXPECT_EQ(store->Get(), first) << "each Get made a copy";
  auto updated = store->Update([](Config& c) -> base::Result<void> {
    c.rev = 2;
    c.profiles.clear();
    return {};
  });
  ASSERT_TRUE(updated.saved()) << why(updated);
  EXPECT_EQ(first->rev, 1);
  EXPECT_EQ(first->profiles.size(), 1u);
  EXPECT_EQ(store->Get()->rev, 2);
  EXPECT_TRUE(store->Get()->profiles.empty());
  EXPECT_TRUE(store->Path().empty());
}

// The write blocks on a FIFO where the temporary file goes: it waits in open until someone reads
// the FIFO, holding the write lock all the while.
TEST_F(StoreTest, ReadersDoNotWaitForTheFileWrite) {
  auto store = Store::Open(path_, clock_);
  ASSERT_OK(store);
  const std::string bytes_before = read(path_);
  const std::string tmp = path_ + ".tmp";
  // The FIFO takes the temporary file's name, so the atomic write blocks opening it while Update
  // still holds write_mu_.
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);

  std::promise<void> changed;
  std::optional<UpdateResult> result;
  std::thread writer([&] {
    result.emplace((*store)->Update([&](Config& c) -> base::Result<void> {
      c.rev = 77;
      // Signals from inside the change, before the swap, while the writer holds write_mu_.
      changed.set_value();
      return {};
    }));
  });
  changed.get_future().wait();
  // Polls Get until the swap has happened; a Get that waited on the write lock would never see rev
  // 77 in time.
  auto reader = std::async(std::launch::async, [&] {
    Snapshot s = (*store)->Get();
    while (s->rev != 77) {
      std::this_thread::yield();
      s = (*store)->Get();
    }
    return s;
  });
  // Only a failure waits this long: a reader that works answers at once.
  const bool answered = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Reading the FIFO lets the writer go on; a FIFO cannot be flushed to disk, so its write fails.
  const std::string written = read(tmp);
  writer.join();
  EXPECT_TRUE(answered) << "Get waited for the file write";
  EXPECT_EQ(reader.get()->rev, 77);

  ASSERT_TRUE(result);
  EXPECT_TRUE(result->applied());
  EXPECT_FALSE(result->saved());
  ASSERT_NE(result->error(), nullptr);
  // The write fails when it tries to sync the FIFO, with EINVAL, and the original file keeps its
  // bytes.
  EXPECT_EQ(result->error()->message(), base::PathError("sync", tmp, EINVAL).message());
  EXPECT_EQ(written, Encode(*result->config()));
  EXPECT_EQ(read(path_), bytes_before);

  // With the FIFO gone, an update that changes nothing still writes the whole live configuration,
  // including rev 77.
  ASSERT_EQ(::unlink(tmp.c_str()), 0);
  auto updated = (*store)->Update([](Config&) -> base::Result<void> { return {}; });
  ASSERT_TRUE(updated.saved()) << why(updated);
  EXPECT_EQ(read(path_), Encode(*result->config()));
}

// Writers from many threads: each result holds its own change and every change before it, and the
// file ends equal to the live configuration.
TEST_F(StoreTest, ConcurrentUpdatesEndWithTheFileEqualToTheLiveConfiguration) {
  auto store = Store::Open(path_, clock_);
  ASSERT_OK(store);
  constexpr int kThreads = 8;
  constexpr int kUpdates = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    // Each update appends one device with its own id and adds 1 to rev.
    threads.emplace_back([&store, &failures, i] {
      for (int n = 0; n < kUpdates; ++n) {
        const std::string id = "d" + std::to_string(i) + "-" + std::to_string(n);
        auto r = (*store)->Update([&](Config& c) -> base::Result<void> {
          c.devices.push_back(Device{.id = id, .name = "Phone"});
          ++c.rev;
          return {};
        });
        // Starting from rev 1 and no devices, the k-th update overall leaves k devices and rev k +
        // 1; an update that was lost or overlapped with another would break this.
        const bool holds_own =
            r.saved() && r.config()->devices.back().id == id &&
            r.config()->rev == 1 + static_cast<int64_t>(r.config()->devices.size());
        if (!holds_own) ++failures;
      }
    });
  }
  // Readers meanwhile always see a whole configuration.
  for (int i = 0; i < 50; ++i) EXPECT_EQ((*store)->Get()->profiles.size(), 1u);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const Snapshot live = (*store)->Get();
  // 8 threads times 5 updates gives 40 devices: no update was lost.
  EXPECT_EQ(live->devices.size(), static_cast<size_t>(kThreads * kUpdates));
  auto reread = Load(read(path_));
  ASSERT_OK(reread);
  EXPECT_EQ(reread->config, *live);
}

TEST(FileFormatTest, ExactBytes) {
  // Every field is fixed, so the output can be compared byte for byte.
  Config c{.version = 3, .rev = 5, .active_profile = "p1", .admin_key = "k"};
  c.profiles.push_back(
      Profile{.id = "p1",
              .name = "Desk",
              .pages = {Page{.id = "g1",
                             .name = "Home",
                             .columns = 3,
                             .buttons = {Button{.id = "b1",
                                                .label = "Tom & <Jerry>",
                                                .action = {.type = "keys", .target = "cmd+c"},
                                                .phrases = {"copy"}}}}}});
  c.settings = DefaultSettings();
  c.devices.push_back(Device{.id = "d1",
                             .name = "Phone",
                             .token_hash = "ab",
                             .created = base::Time::FromUnix(1773480605, 5000000, 3600),
                             .last_ip = "192.168.1.20"});
  EXPECT_EQ(Encode(c), R"({
  "version": 3,
  "rev": 5,
  "activeProfile": "p1",
  "profiles": [
    {
      "id": "p1",
      "name": "Desk",
      "pages": [
        {
          "id": "g1",
          "name": "Home",
          "columns": 3,
          "buttons": [
            {
              "id": "b1",
              "label": "Tom \u0026 \u003cJerry\u003e",
              "action": {
                "type": "keys",
                "target": "cmd+c"
              },
              "phrases": [
                "copy"
              ]
            }
          ]
        }
      ]
    }
  ],
  "settings": {
    "httpsPort": 8765,
    "httpPort": 8764,
    "adminPort": 8766,
    "autoStart": false,
    "allowPhoneEdit": true,
    "allowPhoneScripts": false,
    "allowHttpControl": false,
    "updateCheck": true,
    "theme": "midnight",
    "mediaStrip": true,
    "paused": false
  },
  "devices": [
    {
      "id": "d1",
      "name": "Phone",
      "tokenHash": "ab",
      "created": "2026-03-14T10:30:05.005+01:00",
      "lastSeen": "0001-01-01T00:00:00Z",
      "lastIP": "192.168.1.20"
    }
  ],
  "adminKey": "k"
})");
}

TEST(DefaultTest, TwelveButtonsWithFreshIds) {
  // Two defaults are compared to show that ids and the admin key are freshly made for each.
  const Config a = Default(), b = Default();
  const auto& buttons = a.profiles[0].pages[0].buttons;
  ASSERT_EQ(buttons.size(), 12u);
  const char* labels[] = {"Play / Pause", "Previous", "Next",    "Vol \u2212", "Mute",  "Vol +",
                          "YouTube",      "Netflix",  "Spotify", "Fullscreen", "Enter", "Lock PC"};
  // The page id plus twelve button ids must make 13 distinct values.
  std::set<std::string> ids{a.profiles[0].pages[0].id};
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(buttons[i].label, labels[i]);
    EXPECT_TRUE(buttons[i].phrases.empty());
    ids.insert(buttons[i].id);
  }
  EXPECT_EQ(ids.size(), 13u);
  EXPECT_EQ(buttons[3].icon, "\U0001F509");
  EXPECT_EQ(buttons[11].action, (actions::Action{.type = "system", .target = "lock"}));
  EXPECT_NE(a.admin_key, b.admin_key);
  EXPECT_NE(a.profiles[0].pages[0].id, b.profiles[0].pages[0].id);
}

}  // namespace
}  // namespace emberslate::config
