/*
 * Tests Time's zero value, RFC 3339 formatting and parsing, the log and file stamps, rejection of
 * malformed text, and arithmetic and comparison. Each formatting case is parsed back and compared
 * with operator==, so both the instant and the offset must survive the round trip.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include "testing/status.h"

namespace emberslate::base {
namespace {

TEST(TimeTest, ZeroTime) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Rfc3339(), "0001-01-01T00:00:00Z");
  auto parsed = Time::ParseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_OK(parsed);
  EXPECT_TRUE(parsed->IsZero());
  // Unix zero is 1970-01-01, which is not the internal zero of 0001-01-01.
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
}

TEST(TimeTest, FormatsWithNeededFractionAndOffset) {
  struct Case {
    int64_t sec, nsec;
    int32_t offset;
    std::string want;
  } cases[] = {
      {1773480605, 0, 0, "2026-03-14T09:30:05Z"},
      {1773480605, 500000000, 3600, "2026-03-14T10:30:05.5+01:00"},
      {1773480605, 123456789, -5 * 3600 - 1800, "2026-03-14T04:00:05.123456789-05:30"},
      {1773480605, 1000, 0, "2026-03-14T09:30:05.000001Z"},
      {951782400, 0, 0, "2000-02-29T00:00:00Z"},
      {-1, 0, 0, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    const Time t = Time::FromUnix(c.sec, c.nsec, c.offset);
    EXPECT_EQ(t.Rfc3339(), c.want);
    auto back = Time::ParseRfc3339(c.want);
    ASSERT_OK(back);
    EXPECT_EQ(*back, t) << c.want;  // instant and offset both survive
  }
}

TEST(TimeTest, Stamps) {
  const Time t = Time::FromUnix(1773480605, 123999999, 3600);
  // The 123999999 ns truncate to 123 ms, and the one-hour offset moves the wall clock to 10:30.
  EXPECT_EQ(t.LogStamp(), "2026-03-14 10:30:05.123");
  EXPECT_EQ(t.FileStamp(), "20260314-103005");
}

TEST(TimeTest, RejectsMalformed) {
  // Covers in turn an empty string, a missing time, a missing offset, month 13, 30 February, hour
  // 24, an empty fraction, an offset without a colon, trailing text and plain junk.
  for (const char* bad : {"", "2026-03-14", "2026-03-14T09:30:05", "2026-13-01T00:00:00Z",
                          "2026-02-30T00:00:00Z", "2026-03-14T24:00:00Z", "2026-03-14T09:30:05.Z",
                          "2026-03-14T09:30:05+0100", "2026-03-14T09:30:05Zjunk", "x"}) {
    EXPECT_FALSE(Time::ParseRfc3339(bad)) << bad;
  }
}

TEST(TimeTest, ArithmeticAndComparison) {
  const Time a = Time::FromUnix(100, 999999999);
  const Time b = a.Add(std::chrono::nanoseconds(2));
  EXPECT_EQ(b.UnixSeconds(), 101);
  EXPECT_EQ(b.Nanos(), 1);
  EXPECT_TRUE(a.Before(b));
  EXPECT_EQ(b.Sub(a).count(), 2);
  // Compare ignores the offset, while operator!= also compares it.
  EXPECT_EQ(a.Compare(Time::FromUnix(100, 999999999, 7200)), 0);
  EXPECT_NE(a, Time::FromUnix(100, 999999999, 7200));
}

}  // namespace
}  // namespace emberslate::base
