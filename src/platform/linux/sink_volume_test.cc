#include "platform/linux/sink_volume.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "platform/linux/pulse_test_env.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform::linux_desktop {

void PrintTo(const VolumeState& s, std::ostream* os) {
  *os << s.percent << "%" << (s.muted ? " muted" : "");
}

namespace {

using namespace std::chrono_literals;

// Collects what the change handler is told, for a test to wait on.
class Recorder {
 public:
  VolumeChangeFunc Func() {
    return [this](const VolumeState& s) {
      base::MutexLock lock(&mu_);
      seen_.push_back(s);
      cv_.SignalAll();
    };
  }

  // Waits up to 20 s for `want` to be told; gives whether it was.
  bool WaitFor(const VolumeState& want) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    base::MutexLock lock(&mu_);
    while (true) {
      for (const auto& s : seen_) {
        if (s == want) return true;
      }
      if (!cv_.WaitUntil(until) && std::chrono::steady_clock::now() >= until) return false;
    }
  }

  std::vector<VolumeState> Seen() {
    base::MutexLock lock(&mu_);
    return seen_;
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_{&mu_};
  std::vector<VolumeState> seen_ GUARDED_BY(mu_);
};

class SinkVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = PulseTestServer::Start(dir_.path());
    ASSERT_OK(server);
    server_ = std::move(*server);
  }

  SinkVolumeOptions Options() const {
    return {.server = server_->address(), .cookie_file = server_->cookie_file(), .timeout = 20s};
  }

  std::unique_ptr<SinkVolume> OpenVolume() {
    auto volume = SinkVolume::Open(Options());
    EXPECT_OK(volume);
    return volume ? std::move(*volume) : nullptr;
  }

  // Puts a sink into a state through pactl, the independent writer.
  void Prepare(const std::string& sink, int percent, bool muted) {
    ASSERT_OK(server_->Pactl({"set-sink-volume", sink, std::to_string(percent) + "%"}));
    ASSERT_OK(server_->Pactl({"set-sink-mute", sink, muted ? "1" : "0"}));
  }

  // Every channel of the sink at `percent`, and its mute state, as pactl reads them.
  void ExpectReads(const std::string& sink, const VolumeState& want, const std::string& name) {
    auto reading = server_->Read(sink);
    ASSERT_OK(reading);
    EXPECT_THAT(reading->percents, ::testing::Each(want.percent)) << name;
    EXPECT_EQ(reading->muted, want.muted) << name;
  }

  testing::TempDir dir_;
  std::unique_ptr<PulseTestServer> server_;
};

TEST_F(SinkVolumeTest, GetReadsWhatTheServerHas) {
  struct Case {
    std::string name;
    std::vector<std::string> volumes;  // per channel, as pactl takes them
    bool muted;
    VolumeState want;
  } cases[] = {
      {"37 percent", {"37%"}, false, {37, false}},
      {"silent and muted", {"0%"}, true, {0, true}},
      {"full and muted", {"100%"}, true, {100, true}},
      {"channels apart read as their mean", {"30%", "50%"}, false, {40, false}},
      {"louder than full reads full", {"150%"}, false, {100, false}},
  };
  auto volume = OpenVolume();
  ASSERT_TRUE(volume);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set-sink-volume", "test_sink"};
    args.insert(args.end(), c.volumes.begin(), c.volumes.end());
    ASSERT_OK(server_->Pactl(args));
    ASSERT_OK(server_->Pactl({"set-sink-mute", "test_sink", c.muted ? "1" : "0"}));
    auto got = volume->Get();
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(SinkVolumeTest, SetLevelsEveryChannelAndUnmutesAboveZero) {
  struct Case {
    std::string name;
    VolumeState before;
    int set;
    VolumeState want;
  } cases[] = {
      {"37 percent", {100, false}, 37, {37, false}},
      {"muted, then 50 unmutes", {20, true}, 50, {50, false}},
      {"muted, then 0 stays muted", {50, true}, 0, {0, true}},
      {"unmuted, then 0 stays unmuted", {50, false}, 0, {0, false}},
      {"above 100 is 100", {50, false}, 150, {100, false}},
      {"below 0 is 0", {50, false}, -5, {0, false}},
  };
  auto volume = OpenVolume();
  ASSERT_TRUE(volume);
  for (const auto& c : cases) {
    Prepare("test_sink", c.before.percent, c.before.muted);
    auto got = volume->Set(c.set);
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want) << c.name;
    ExpectReads("test_sink", c.want, c.name);
  }
}

TEST_F(SinkVolumeTest, StepMovesFromTheCurrentLevel) {
  struct Case {
    std::string name;
    VolumeState before;
    int delta;
    VolumeState want;
  } cases[] = {
      {"up", {40, false}, +10, {50, false}},
      {"down", {40, false}, -10, {30, false}},
      {"up stops at 100", {95, false}, +10, {100, false}},
      {"down stops at 0", {5, false}, -10, {0, false}},
      {"up unmutes", {40, true}, +10, {50, false}},
      {"up at 100 unmutes", {100, true}, +10, {100, false}},
      {"down keeps muted", {40, true}, -10, {30, true}},
      {"down to 0 keeps unmuted", {5, false}, -10, {0, false}},
  };
  auto volume = OpenVolume();
  ASSERT_TRUE(volume);
  for (const auto& c : cases) {
    Prepare("test_sink", c.before.percent, c.before.muted);
    auto got = volume->Step(c.delta);
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want) << c.name;
    ExpectReads("test_sink", c.want, c.name);
  }
}

TEST_F(SinkVolumeTest, StepsFromSeveralThreadsAddUp) {
  auto volume = OpenVolume();
  ASSERT_TRUE(volume);
  Prepare("test_sink", 20, false);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 3; ++j) EXPECT_OK(volume->Step(+5));
      });
    }
  }
  ExpectReads("test_sink", {80, false}, "twelve steps of 5 from 20");
}

TEST_F(SinkVolumeTest, ToggleMuteFlipsAndKeepsTheLevel) {
  auto volume = OpenVolume();
  ASSERT_TRUE(volume);
  Prepare("test_sink", 37, false);
  const VolumeState sequence[] = {{37, true}, {37, false}, {37, true}};
  for (const auto& want : sequence) {
    auto got = volume->ToggleMute();
    ASSERT_OK(got);
    EXPECT_EQ(*got, want);
    ExpectReads("test_sink", want, want.muted ? "muted" : "unmuted");
  }
}

TEST_F(SinkVolumeTest, FollowsTheServersDefaultSink) {
  auto volume = OpenVolume();
  ASSERT_TRUE(volume);
  Prepare("test_sink", 80, false);
  ASSERT_OK(volume->Set(60));
  ASSERT_OK(server_->Pactl({"load-module", "module-null-sink", "sink_name=other_sink"}));
  Prepare("other_sink", 10, true);
  ASSERT_OK(server_->Pactl({"set-default-sink", "other_sink"}));

  auto got = volume->Get();
  ASSERT_OK(got);
  EXPECT_EQ(*got, (VolumeState{10, true}));
  ASSERT_OK(volume->Set(25));
  ExpectReads("other_sink", {25, false}, "the new default");
  ExpectReads("test_sink", {60, false}, "the old default, untouched");
}

TEST_F(SinkVolumeTest, NoSinkIsNoDefaultOutput) {
  auto volume = OpenVolume();
  ASSERT_TRUE(volume);
  ASSERT_OK(server_->Pactl({"unload-module", "module-null-sink"}));
  for (auto got : {volume->Get(), volume->Set(50), volume->Step(10), volume->ToggleMute()}) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "the sound server has no default output");
    EXPECT_TRUE(base::Is(got.error(), kNoDefaultSink));
  }
}

TEST_F(SinkVolumeTest, HandlerIsToldOfChanges) {
  Recorder recorder;  // outlives the handler that calls it
  auto volume = OpenVolume();
  ASSERT_TRUE(volume);
  Prepare("test_sink", 20, false);
  volume->OnChange(recorder.Func());

  ASSERT_OK(server_->Pactl({"set-sink-volume", "test_sink", "42%"}));
  EXPECT_TRUE(recorder.WaitFor({42, false})) << ::testing::PrintToString(recorder.Seen());
  ASSERT_OK(server_->Pactl({"set-sink-mute", "test_sink", "1"}));
  EXPECT_TRUE(recorder.WaitFor({42, true})) << ::testing::PrintToString(recorder.Seen());
  // Its own changes are news too: another part of the program may show them.
  ASSERT_OK(volume->Set(55));
  EXPECT_TRUE(recorder.WaitFor({55, false})) << ::testing::PrintToString(recorder.Seen());

  // A new default output is a change of the server, not of the sink that was the default.
  ASSERT_OK(server_->Pactl({"load-module", "module-null-sink", "sink_name=other_sink"}));
  Prepare("other_sink", 15, false);
  ASSERT_OK(server_->Pactl({"set-default-sink", "other_sink"}));
  EXPECT_TRUE(recorder.WaitFor({15, false})) << ::testing::PrintToString(recorder.Seen());

  // Once replaced, the handler hears nothing more.
  volume->OnChange(nullptr);
  const size_t told = recorder.Seen().size();
  ASSERT_OK(volume->Set(70));
  ASSERT_OK(volume->Get());  // the server has sent its news by the time it answers
  EXPECT_EQ(recorder.Seen().size(), told);
}

TEST_F(SinkVolumeTest, HandlerCannotWaitOnItsOwnThread) {
  base::Mutex mu;
  std::vector<std::string> errors;
  Recorder recorder;
  auto record = recorder.Func();
  auto volume = OpenVolume();
  ASSERT_TRUE(volume);
  volume->OnChange([&](const VolumeState& s) {
    auto got = volume->Get();
    {
      base::MutexLock lock(&mu);
      errors.push_back(got ? "succeeded" : got.error().message());
    }
    record(s);
  });
  ASSERT_OK(server_->Pactl({"set-sink-volume", "test_sink", "33%"}));
  ASSERT_TRUE(recorder.WaitFor({33, false}));
  volume->OnChange(nullptr);
  base::MutexLock lock(&mu);
  EXPECT_THAT(errors,
              ::testing::Contains("the volume can’t be read or changed from its change handler"));
}

TEST_F(SinkVolumeTest, StoppedServerIsAClearErrorAndARestartIsFollowed) {
  Recorder recorder;
  auto volume = OpenVolume();
  ASSERT_TRUE(volume);
  volume->OnChange(recorder.Func());
  ASSERT_OK(volume->Set(37));
  ASSERT_OK(server_->Stop());

  for (auto got : {volume->Get(), volume->Set(50)}) {
    ASSERT_FALSE(got.has_value());
    // The loss itself, or the failed reconnection after it, depending on which the call meets
    // first.
    EXPECT_THAT(got.error().message(),
                ::testing::AnyOf("can’t reach the sound server: Connection refused",
                                 "can’t reach the sound server: Connection terminated"));
    EXPECT_TRUE(base::Is(got.error(), kNoSoundServer));
  }

  ASSERT_OK(server_->Restart());
  // The handler's connection comes back on its own: the first news can only come through it,
  // and the next proves the subscription is in place again.
  ASSERT_OK(server_->Pactl({"set-sink-volume", "test_sink", "33%"}));
  EXPECT_TRUE(recorder.WaitFor({33, false})) << ::testing::PrintToString(recorder.Seen());
  ASSERT_OK(server_->Pactl({"set-sink-volume", "test_sink", "44%"}));
  EXPECT_TRUE(recorder.WaitFor({44, false})) << ::testing::PrintToString(recorder.Seen());

  auto set = volume->Set(20);
  ASSERT_OK(set);
  ExpectReads("test_sink", {20, false}, "after the restart");
}

TEST_F(SinkVolumeTest, HungServerFailsWithinTheTimeOut) {
  SinkVolumeOptions options = Options();
  options.timeout = 1s;
  auto volume = SinkVolume::Open(options);
  ASSERT_OK(volume);
  server_->Freeze();
  auto got = (*volume)->Get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "can’t reach the sound server: it did not answer in time");
  EXPECT_TRUE(base::Is(got.error(), kNoSoundServer));
}

TEST_F(SinkVolumeTest, OpenFailsWithoutAServer) {
  auto volume = SinkVolume::Open(
      {.server = "unix:" + dir_.Path("nothing-here"), .cookie_file = server_->cookie_file()});
  ASSERT_FALSE(volume.has_value());
  EXPECT_EQ(volume.error().message(), "can’t reach the sound server: Connection refused");
  EXPECT_TRUE(base::Is(volume.error(), kNoSoundServer));
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
