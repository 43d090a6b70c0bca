/*
 * Exercises MediaPlayers against mock MPRIS players on a private D-Bus started for each test.
 * SetUp starts that environment and a BusThread on it. StartPlayer registers a mock player under
 * an id with an initial status, SetStatus changes its PlaybackStatus property, and Players creates
 * the MediaPlayers under test on first use. The mocks record the calls they get, so each test
 * checks which player received every command.
 */
#include "platform/linux/mpris.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/dbus_test_env.h"
#include "testing/status.h"

namespace emberslate::platform::linux_desktop {
namespace {

using Calls = std::vector<std::string>;

class MprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = DbusTestEnv::Start();
    ASSERT_OK(env);
    env_ = std::move(*env);
    auto bus = BusThread::New(env_->BusOptions());
    ASSERT_OK(bus);
    bus_ = std::move(*bus);
  }
  // players_ goes before bus_, as a MediaPlayers must not outlive its BusThread; env_ is left to
  // the fixture's destruction.
  void TearDown() override {
    players_.reset();
    bus_.reset();
  }

  // An ASSERT here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE; on
  // failure *out stays as it was.
  void StartPlayer(const std::string& id, const std::string& status, DbusMock** out) {
    auto player = linux_desktop::StartPlayer(*env_, id, status);
    ASSERT_OK(player);
    *out = *player;
  }
  void SetStatus(DbusMock* player, const char* status) {
    ASSERT_OK(player->UpdateProperty("", "", "PlaybackStatus", g_variant_new_string(status)));
  }
  // Created on first use, so tests can start their mock players first.
  MediaPlayers& Players() {
    if (!players_) players_ = std::make_unique<MediaPlayers>(*bus_);
    return *players_;
  }

  std::unique_ptr<DbusTestEnv> env_;
  std::unique_ptr<BusThread> bus_;
  std::unique_ptr<MediaPlayers> players_;
};

TEST_F(MprisTest, OnlyThePlayingPlayerGetsTheCommands) {
  DbusMock* alpha = nullptr;
  DbusMock* beta = nullptr;
  // The paused one sorts first, so a choice by name alone would pick it.
  ASSERT_NO_FATAL_FAILURE(StartPlayer("alpha", "Paused", &alpha));
  ASSERT_NO_FATAL_FAILURE(StartPlayer("beta", "Playing", &beta));

  const struct {
    MediaCommand command;
    const char* method;
  } kCases[] = {{MediaCommand::kPlayPause, "PlayPause()"},
                {MediaCommand::kNext, "Next()"},
                {MediaCommand::kPrevious, "Previous()"},
                {MediaCommand::kStop, "Stop()"}};
  Calls want;
  // Each of the four commands must reach beta under its MPRIS method, while the paused alpha,
  // first by name, gets none.
  for (const auto& c : kCases) {
    auto sent = Players().Send(c.command);
    ASSERT_OK(sent);
    EXPECT_EQ(*sent, "org.mpris.MediaPlayer2.beta") << c.method;
    want.push_back(c.method);
  }
  auto beta_calls = beta->Calls();
  ASSERT_OK(beta_calls);
  EXPECT_EQ(*beta_calls, want);
  auto alpha_calls = alpha->Calls();
  ASSERT_OK(alpha_calls);
  EXPECT_EQ(*alpha_calls, Calls{});

  // Read afresh and listed in name order.
  auto listed = Players().Players();
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "org.mpris.MediaPlayer2.alpha");
  EXPECT_EQ((*listed)[0].status, "Paused");
  EXPECT_EQ((*listed)[1].name, "org.mpris.MediaPlayer2.beta");
  EXPECT_EQ((*listed)[1].status, "Playing");
}

TEST_F(MprisTest, CommandsFollowThePlayerThatPlaysAndThenTheOneThatPlayedLast) {
  DbusMock* alpha = nullptr;
  DbusMock* beta = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartPlayer("alpha", "Playing", &alpha));
  ASSERT_NO_FATAL_FAILURE(StartPlayer("beta", "Paused", &beta));
  MediaPlayers& players = Players();

  // Each step changes the players, then sends one command; the table says who must get it.
  const struct {
    const char* step;
    const char* alpha;  // its new status, or nullptr to leave it
    const char* beta;
    const char* want;
  } kSteps[] = {
      {"alpha plays", nullptr, nullptr, "alpha"},
      {"alpha pauses, beta plays", "Paused", "Playing", "beta"},
      {"nobody plays: beta played last", nullptr, "Paused", "beta"},
      {"alpha plays again", "Playing", nullptr, "alpha"},
      {"alpha stops: it played last", "Stopped", nullptr, "alpha"},
  };
  // Traced with played stamps: in step 1 the first refresh sees alpha Playing (alpha 1); in step 2
  // beta starts (beta 2); in step 3 nobody plays and 2 > 1 picks beta; in step 4 alpha starts
  // again (alpha 3); in step 5, 3 > 2 keeps alpha. Alpha thus gets three commands and beta two.
  for (const auto& s : kSteps) {
    // The order of the two changes matters for "played last": alpha's first.
    if (s.alpha != nullptr) {
      ASSERT_NO_FATAL_FAILURE(SetStatus(alpha, s.alpha));
    }
    if (s.beta != nullptr) {
      ASSERT_NO_FATAL_FAILURE(SetStatus(beta, s.beta));
    }
    auto sent = players.Send(MediaCommand::kPlayPause);
    ASSERT_OK(sent);
    EXPECT_EQ(*sent, std::string("org.mpris.MediaPlayer2.") + s.want) << s.step;
  }
  auto alpha_calls = alpha->Calls();
  ASSERT_OK(alpha_calls);
  EXPECT_EQ(alpha_calls->size(), 3u);
  auto beta_calls = beta->Calls();
  ASSERT_OK(beta_calls);
  EXPECT_EQ(beta_calls->size(), 2u);
}

TEST_F(MprisTest, APlayThatStartsAndEndsBetweenCommandsIsLearntFromItsSignals) {
  DbusMock* alpha = nullptr;
  DbusMock* beta = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartPlayer("alpha", "Paused", &alpha));
  ASSERT_NO_FATAL_FAILURE(StartPlayer("beta", "Paused", &beta));
  // This first refresh learns both owners; without it, the PropertiesChanged signals below would
  // come from senders MediaPlayers does not know yet and be dropped.
  ASSERT_OK(Players().Players());

  // Reading the statuses at the next command shows nothing: only PropertiesChanged told.
  ASSERT_NO_FATAL_FAILURE(SetStatus(beta, "Playing"));
  ASSERT_NO_FATAL_FAILURE(SetStatus(beta, "Paused"));
  // A round trip on the bus thread's connection: the bus delivers the signals before its answer,
  // so their handlers are queued ahead of the command.
  ASSERT_OK(bus_->ListNames(Bus::kSession));
  // Both read Paused now, but the signalled Playing gave beta played 1 against alpha's 0, so beta
  // wins although alpha sorts first.
  auto sent = Players().Send(MediaCommand::kPlayPause);
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, "org.mpris.MediaPlayer2.beta");
}

TEST_F(MprisTest, PlayersNeverSeenPlayingAreChosenInAStableOrder) {
  DbusMock* beta = nullptr;
  DbusMock* alpha = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartPlayer("beta", "Stopped", &beta));
  ASSERT_NO_FATAL_FAILURE(StartPlayer("alpha", "Stopped", &alpha));
  // Neither was ever seen playing, so each command goes to alpha, first by name though started
  // second.
  for (int i = 0; i < 3; ++i) {
    auto sent = Players().Send(MediaCommand::kNext);
    ASSERT_OK(sent);
    EXPECT_EQ(*sent, "org.mpris.MediaPlayer2.alpha");
  }
  auto beta_calls = beta->Calls();
  ASSERT_OK(beta_calls);
  EXPECT_EQ(*beta_calls, Calls{});
}

TEST_F(MprisTest, APlayerThatQuitsIsForgotten) {
  DbusMock* alpha = nullptr;
  DbusMock* beta = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartPlayer("alpha", "Paused", &alpha));
  ASSERT_NO_FATAL_FAILURE(StartPlayer("beta", "Playing", &beta));
  ASSERT_OK(Players().Send(MediaCommand::kPlayPause));

  // Once beta's name goes, the next command is chosen among the players that remain.
  ASSERT_OK(env_->StopMock(beta));
  auto sent = Players().Send(MediaCommand::kPlayPause);
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, "org.mpris.MediaPlayer2.alpha");

  ASSERT_OK(env_->StopMock(alpha));
  // With no player left, the bare sentinel comes back with its message unwrapped, since Refresh
  // itself succeeded.
  auto none = Players().Send(MediaCommand::kPlayPause);
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), kNoMediaPlayer));
  EXPECT_EQ(none.error().message(), "no media player is running");
}

TEST_F(MprisTest, NoPlayerOrNoSessionBusIsNoMediaPlayer) {
  // A working bus with no player gives the plain sentinel.
  EXPECT_ERROR(Players().Send(MediaCommand::kPlayPause), "no media player is running");

  BusThreadOptions options = env_->BusOptions();
  // BusThread::New still succeeds with a socket that does not exist; the failure shows only when
  // MediaPlayers opens the session bus.
  options.session_address = "unix:path=" + env_->dir().Path("no-such-socket");
  auto bus = BusThread::New(options);
  ASSERT_OK(bus);
  {
    // Scoped so that players is destroyed before the BusThread it uses. Send reports
    // kNoMediaPlayer with the connection error appended, while Players() returns the bare error.
    MediaPlayers players(**bus);
    auto sent = players.Send(MediaCommand::kPlayPause);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(base::Is(sent.error(), kNoMediaPlayer)) << sent.error().message();
    EXPECT_FALSE(players.Players());
  }
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
