/*
 * Checks ChangeSettings against a table of cases that vary raising rev, applying, having an
 * applier, a failing applier and a failing write. Each case opens a fresh store in its own
 * temporary directory, flips the theme and the pause, and then compares three things with what the
 * case expects: the returned change, the live store and the applier's recorded calls.
 */
#include "server/settings_change.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "config/defaults.h"
#include "server/test_fixture.h"
#include "testing/fake_clock.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::server {
namespace {

// The three ways the program changes settings, and what goes wrong on the way.
TEST(ChangeSettingsTest, RaisesAndAppliesAsAsked) {
  struct Case {
    const char* name;
    RaiseRev raise;
    ApplyChange apply;
    bool has_applier;
    std::string apply_fails;  // the applier's failure, "" for none
    bool write_fails;
    // How much rev grows. It is 1 when the case raises rev and 0 otherwise, and the unwritten case
    // still expects 1 because the change stays live in memory.
    int64_t rev_step;
    bool applied;  // the applier was called
  } cases[] = {
      {"settings page: raised and applied", RaiseRev::kYes, ApplyChange::kYes, true, "", false, 1,
       true},
      {"pause: raised, not applied", RaiseRev::kYes, ApplyChange::kNo, true, "", false, 1, false},
      {"open at login: applied, not raised", RaiseRev::kNo, ApplyChange::kYes, true, "", false, 0,
       true},
      {"applying fails", RaiseRev::kNo, ApplyChange::kYes, true, "open at login: denied", false, 0,
       true},
      {"nothing to apply with", RaiseRev::kYes, ApplyChange::kYes, false, "", false, 1, false},
      {"unsaved: not applied", RaiseRev::kYes, ApplyChange::kYes, true, "", true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::FakeClock clock;
    auto store = config::Store::Open(dir.Path("config.json"), clock);
    ASSERT_OK(store);
    // A directory at the store's temporary file path makes the write fail, while the update still
    // takes effect in memory.
    if (c.write_fails) ASSERT_OK(base::MakeDirs(dir.Path("config.json.tmp")));
    RecordingApplier applier;
    applier.FailWith(c.apply_fails);
    const config::Config before = *(*store)->Get();

    const SettingsChange change = ChangeSettings(
        **store, c.has_applier ? &applier : nullptr,
        [](config::Settings& s) {
          s.theme = "ocean";
          s.paused = !s.paused;
        },
        c.raise, c.apply);

    // applied() means the update took effect, which is true in every case here; saved() means it
    // was also written, which is false only when the write was made to fail.
    EXPECT_TRUE(change.saved.applied());
    EXPECT_EQ(change.saved.saved(), !c.write_fails);
    EXPECT_EQ(change.old_settings, before.settings);
    config::Settings want = before.settings;
    want.theme = "ocean";
    want.paused = !want.paused;
    EXPECT_EQ(change.new_settings, want);
    const config::Snapshot live = (*store)->Get();
    EXPECT_EQ(live->settings, want) << "the change is live, written or not";
    EXPECT_EQ(live->rev, before.rev + c.rev_step);

    const auto calls = applier.Calls();
    // The applier is called once only when applying was asked for, an applier exists and the write
    // succeeded; the unsaved case is the one that shows the last condition.
    ASSERT_EQ(calls.size(), c.applied ? 1u : 0u);
    if (c.applied) {
      EXPECT_EQ(calls[0].old_settings, before.settings);
      EXPECT_EQ(calls[0].new_settings, want);
    }
    // An empty apply_fails means the recorder succeeds; otherwise its message must come back
    // unchanged as the apply error.
    if (c.apply_fails.empty()) {
      EXPECT_FALSE(change.apply_error);
    } else {
      ASSERT_TRUE(change.apply_error);
      EXPECT_EQ(change.apply_error->message(), c.apply_fails);
    }
  }
}

}  // namespace
}  // namespace emberslate::server
