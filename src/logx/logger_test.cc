/*
 * Tests Redact against a table of cases, then Logger in a temporary folder with a fake clock. The
 * Logger tests cover line format, echo, file and folder modes, the 400-line ring, rotation naming,
 * reopening after Close, and memory-only logging when the folder can't be made. Two tests check
 * line and echo order under concurrent threads, including while one echo is blocked.
 */
#include "logx/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/files.h"
#include "testing/fake_clock.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::logx {
namespace {

TEST(RedactTest, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"pairing with PIN 123456", "pairing with PIN [redacted]"},
      {"PIN 1234", "PIN 1234"},
      {"Authorization: Bearer abcde", "Authorization: Bearer abcde"},
      {"Authorization: Bearer abcdef.ghi-jk_l", "Authorization: Bearer [redacted]"},
      {"apikey=abcdef123", "apikey=[redacted]"},
      {"tokenHash abcdef123", "tokenHash abcdef123"},
      {"{\"token\":\"s3cr3t-value\"}", "{\"token\":\"[redacted]\"}"},
      {"admin KEY: 0123456789abcdef and pin=654321", "admin KEY: [redacted] and pin=[redacted]"},
      {"nothing secret here", "nothing secret here"},
  };
  // "PIN 1234" and "Bearer abcde" stay because their values are shorter than six characters.
  // "tokenHash" stays because no separator follows "token". "apikey=" matches because the pattern
  // has no word boundary.
  for (const auto& c : cases) EXPECT_EQ(Redact(c.in), c.want) << c.in;
}

class LoggerTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // The clock is fixed, so every line starts with the same stamp that the expected strings spell
  // out.
  testing::FakeClock clock_{base::Time::FromUnix(1773480605, 123000000, 0)};

  // The "logs" subfolder doesn't exist yet, so the first write must create it.
  Logger::Options options(int64_t max_bytes = 2097152) {
    return {.dir = dir_.Path("logs"),
            .name = "emberslate",
            .max_bytes = max_bytes,
            .keep = 3,
            .clock = &clock_};
  }
  std::string read(const std::string& path) {
    auto r = base::ReadFile(path);
    // "<missing>" tells an absent file apart from an empty one.
    return r ? *r : "<missing>";
  }
};

TEST_F(LoggerTest, LineFormatRedactionAndEcho) {
  std::string echoed;
  auto opt = options();
  opt.echo = [&](std::string_view line) { echoed += line; };
  Logger log(opt);
  log.Printf("listening: {} on {}", "admin", "127.0.0.1:8766");
  // Both trailing line feeds collapse into one, and the PIN value is redacted.
  log.Log("pairing with PIN 123456\n\n");
  log.Log("two\nlines");
  const std::string want =
      "2026-03-14 09:30:05.123 listening: admin on 127.0.0.1:8766\n"
      "2026-03-14 09:30:05.123 pairing with PIN [redacted]\n"
      "2026-03-14 09:30:05.123 two\nlines\n";
  EXPECT_EQ(read(log.PathForTest(0)), want);
  EXPECT_EQ(echoed, want);
  struct stat st {};
  ASSERT_EQ(::stat(log.PathForTest(0).c_str(), &st), 0);
  // Files are created 0600 and the folder 0700, as openLocked requests.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.Path("logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LoggerTest, RingKeepsTheLast400) {
  // An empty dir means no file is ever written; the check below confirms the folder was never
  // made.
  Logger log({.name = "x", .clock = &clock_});  // no folder: ring and echo only
  for (int i = 1; i <= 401; ++i) log.Printf("line {}", i);
  auto all = log.Tail(1000);
  ASSERT_EQ(all.size(), 400u);
  EXPECT_EQ(all.front(), "2026-03-14 09:30:05.123 line 2\n");
  EXPECT_EQ(all.back(), "2026-03-14 09:30:05.123 line 401\n");
  EXPECT_TRUE(log.Tail(0).empty());
  EXPECT_EQ(log.Tail(1), std::vector<std::string>{"2026-03-14 09:30:05.123 line 401\n"});
  EXPECT_FALSE(base::Exists(dir_.Path("logs")));
}

TEST_F(LoggerTest, RotatesThroughKeepOlderFiles) {
  // The stamp and its space take 24 bytes, plus 75 'x' and a line feed, which gives 100.
  const std::string line = "2026-03-14 09:30:05.123 " + std::string(75, 'x') + "\n";  // 100 bytes
  ASSERT_EQ(line.size(), 100u);
  Logger log(options(250));
  // Files left by an earlier run: the oldest must go at the first rotation.
  ASSERT_OK(base::MakeDirs(dir_.Path("logs")));
  // A leftover .3 file must be removed by the first rotation.
  ASSERT_OK(base::WriteFile(log.PathForTest(3), "oldest"));
  // The 100 bytes already in name.log count toward the limit through fstat.
  ASSERT_OK(base::WriteFile(log.PathForTest(0), std::string(100, 'p')));
  log.Log(std::string(75, 'x'));  // 200 bytes: fits
  EXPECT_EQ(read(log.PathForTest(0)).size(), 200u);
  // 200 + 100 exceeds 250, so .3 is unlinked, name.log moves to .1, and a fresh name.log receives
  // the line.
  log.Log(std::string(75, 'x'));  // would reach 300: rotate first
  EXPECT_EQ(read(log.PathForTest(0)), line);
  EXPECT_EQ(read(log.PathForTest(1)).size(), 200u);
  EXPECT_EQ(read(log.PathForTest(3)), "<missing>");
  // Each file holds at most two 100-byte lines, since a third would exceed 250.
  for (int i = 0; i < 6; ++i) log.Log(std::string(75, 'x'));
  // Never more than keep + 1 files, each within the limit.
  for (int i = 0; i <= 3; ++i) EXPECT_LE(read(log.PathForTest(i)).size(), 250u) << i;
  EXPECT_EQ(read(log.PathForTest(4)), "<missing>");
}

TEST_F(LoggerTest, CloseThenLogReopens) {
  Logger log(options());
  log.Log("a");
  log.Close();
  log.Log("b");
  // The reopened file is in append mode, so "b" follows "a".
  EXPECT_EQ(read(log.PathForTest(0)), "2026-03-14 09:30:05.123 a\n2026-03-14 09:30:05.123 b\n");
}

TEST_F(LoggerTest, UnwritableFolderStillFillsTheRing) {
  // A plain file where the folder should be makes MakeDirs fail, yet the ring still gets the line.
  ASSERT_OK(base::WriteFile(dir_.Path("logs"), "a file where the folder should be"));
  Logger log(options());
  log.Log("kept in memory");
  EXPECT_EQ(log.Tail(5).size(), 1u);
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
  Logger log(options());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i)
        log.Printf("thread {} line {} {}", t, i, std::string(50, 'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = read(log.PathForTest(0));
  size_t lines = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string l = text.substr(start, end - start);
    const char fill = l.back();
    EXPECT_EQ(l.substr(l.size() - 50), std::string(50, fill)) << l;
    ++lines;
    start = end + 1;
  }
  // 4 threads × 200 lines each.
  EXPECT_EQ(lines, 800u);
  // The file order equals the ring order.
  auto ring = log.Tail(400);
  // The ring and the file are both updated under mu_, so the file's last line is the ring's last.
  EXPECT_TRUE(text.ends_with(ring.back()));
}

// A terminal that takes no more output (a stopped pager, a full pipe) holds up the thread that
// echoes to it, but not the ring, the file, or the lines other threads log meanwhile.
TEST_F(LoggerTest, StuckEchoHoldsUpNothingElse) {
  std::promise<void> echoing, release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex echoed_mu;
  std::vector<std::string> echoed;
  auto opt = options();
  // The first call signals that it is echoing, then blocks until released while holding echo_mu_.
  opt.echo = [&, first = true](std::string_view line) mutable {
    if (first) {
      first = false;
      echoing.set_value();
      released.wait();
    }
    std::lock_guard lock(echoed_mu);
    echoed.emplace_back(line);
  };
  Logger log(opt);
  std::thread stuck([&] { log.Log("first"); });
  echoing.get_future().wait();
  auto others = std::async(std::launch::async, [&] {
    // "second" takes mu_, updates the ring and the file, then waits on echo_mu_ in echoPending.
    std::thread second([&] { log.Log("second"); });
    // The second line reaches the ring and the file while the first one's echo is stuck.
    while (log.Tail(5).size() < 2) std::this_thread::yield();
    const std::vector<std::string> tail = log.Tail(5);
    const std::string file = read(log.PathForTest(0));
    // Unblocks the first echo; the second thread then takes echo_mu_ and echoes its own queued
    // line.
    release.set_value();
    second.join();
    return std::make_pair(tail, file);
  });
  // Only a failure waits this long: a logger that works lets the others through at once.
  const bool through = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // On timeout, release anyway so the stuck thread can be joined instead of hanging the test.
  if (!through) release.set_value();
  stuck.join();
  ASSERT_TRUE(through) << "the ring waited for the terminal";
  const auto [tail, file] = others.get();
  const std::vector<std::string> want = {"2026-03-14 09:30:05.123 first\n",
                                         "2026-03-14 09:30:05.123 second\n"};
  EXPECT_EQ(tail, want);
  EXPECT_EQ(file, want[0] + want[1]);
  // Echoed once each, in the order logged.
  std::lock_guard lock(echoed_mu);
  EXPECT_EQ(echoed, want);
}

// Lines from many threads reach the terminal in the order of the ring.
TEST_F(LoggerTest, EchoKeepsTheOrderOfTheRing) {
  std::mutex echoed_mu;
  std::vector<std::string> echoed;
  Logger log({.name = "x",
              .echo =
                  [&](std::string_view line) {
                    std::lock_guard lock(echoed_mu);
                    echoed.emplace_back(line);
                  },
              .clock = &clock_});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 100; ++i) log.Printf("thread {} line {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::lock_guard lock(echoed_mu);
  // 4 × 100 lines fill the ring exactly, so Tail(400) holds every line in ring order.
  EXPECT_EQ(echoed, log.Tail(400));
}

}  // namespace
}  // namespace emberslate::logx
