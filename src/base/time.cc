/*
 * Stores an instant as seconds and nanoseconds from 0001-01-01T00:00:00Z plus a display offset, so
 * the default value is the zero time. FromUnix converts from the Unix epoch and normalises
 * nanoseconds into 0..999999999, and Now, Add and ParseRfc3339 all go through it. The formatters
 * go through civil, which shifts by the offset and splits days with civilFromDays, while parsing
 * runs the reverse path through daysFromCivil. Comparison and subtraction use only the UTC-based
 * fields, so the offset matters only for display and operator==.
 */
#include "base/time.h"

#include <ctime>

#include "base/text.h"

namespace emberslate::base {

namespace {

constexpr int64_t kUnixToInternal = 62135596800;  // seconds from 0001-01-01 to 1970-01-01
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Months are counted from March, so February and its leap day fall at the end of the shifted
  // year; January and February count as the previous year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Division that rounds toward negative infinity: floorDiv(-1, 86400) is 0 - 1 = -1 because the
// remainder is nonzero and the signs differ, where -1 / 86400 gives 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int32_t localOffset(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

Time Time::FromUnix(int64_t seconds, int64_t nanos, int32_t offset_seconds) {
  Time t;
  // Carries whole seconds out of nanos in both directions: nanos -1 becomes seconds - 1 and nanos
  // 999999999, and 1000000001 becomes seconds + 1 and nanos 1.
  seconds += floorDiv(nanos, kNanosPerSecond);
  nanos -= floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond;
  t.sec_ = seconds + kUnixToInternal;
  t.nsec_ = static_cast<int32_t>(nanos);
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return FromUnix(0, ns, 0).Local();
}

int64_t Time::UnixSeconds() const { return sec_ - kUnixToInternal; }

Time Time::Local() const {
  Time t = *this;
  t.offset_ = localOffset(UnixSeconds());
  return t;
}

Time Time::Add(std::chrono::nanoseconds d) const {
  Time t = FromUnix(UnixSeconds(), static_cast<int64_t>(nsec_) + d.count(), offset_);
  return t;
}

std::chrono::nanoseconds Time::Sub(const Time& other) const {
  return std::chrono::nanoseconds((sec_ - other.sec_) * kNanosPerSecond + (nsec_ - other.nsec_));
}

int Time::Compare(const Time& o) const {
  if (sec_ != o.sec_) return sec_ < o.sec_ ? -1 : 1;
  if (nsec_ != o.nsec_) return nsec_ < o.nsec_ ? -1 : 1;
  return 0;
}

Time::Civil Time::civil() const {
  // Adds the offset to get wall-clock seconds; floorDiv keeps times before 1970 on the right day,
  // so -1 gives day -1 and 86399 seconds, that is 23:59:59.
  const int64_t local = UnixSeconds() + offset_;
  const int64_t days = floorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  Civil c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

std::string Time::Rfc3339() const {
  const Civil c = civil();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (nsec_ != 0) {
    // Trailing zeros are trimmed, so 500000000 prints as 5; nsec_ is nonzero here, so at least one
    // digit is left.
    std::string frac = fmt::format("{:09d}", nsec_);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_ == 0) {
    out += "Z";
  } else {
    const int32_t abs = offset_ < 0 ? -offset_ : offset_;
    out += fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
  return out;
}

// The milliseconds are truncated, not rounded: 123999999 ns prints as 123.
std::string Time::LogStamp() const {
  const Civil c = civil();
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}", c.year, c.month, c.day,
                     c.hour, c.minute, c.second, nsec_ / 1'000'000);
}

std::string Time::FileStamp() const {
  const Civil c = civil();
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

Result<Time> Time::ParseRfc3339(std::string_view text) {
  const auto bad = [&] { return Fail(Errorf("invalid RFC 3339 time {}", Quote(text))); };
  size_t pos = 0;
  const auto digits = [&](size_t n, int64_t& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
      const char ch = text[pos + i];
      if (ch < '0' || ch > '9') return false;
      out = out * 10 + (ch - '0');
    }
    pos += n;
    return true;
  };
  // literal accepts either of two characters, which gives the case-insensitive T and Z; passing
  // the same character twice demands exactly that one.
  const auto literal = [&](char a, char b) {
    if (pos >= text.size() || (text[pos] != a && text[pos] != b)) return false;
    ++pos;
    return true;
  };
  int64_t year, month, day, hour, minute, second;
  if (!digits(4, year) || !literal('-', '-') || !digits(2, month) || !literal('-', '-') ||
      !digits(2, day) || !literal('T', 't') || !digits(2, hour) || !literal(':', ':') ||
      !digits(2, minute) || !literal(':', ':') || !digits(2, second)) {
    return bad();
  }
  // The month is checked first, so daysIn only sees 1..12; the day limit follows the year, so
  // 2026-02-30 fails, and a second of 60 is rejected.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, static_cast<int>(month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return bad();
  }
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (n < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad();
    // Digits past the ninth were read but dropped; a short fraction is scaled up: .5 reads n = 1
    // and nanos 5, then eight multiplications give 500000000.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (literal('Z', 'z')) {
    offset = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    int64_t oh, om;
    if (!digits(2, oh) || !literal(':', ':') || !digits(2, om) || oh > 23 || om > 59) return bad();
    offset = static_cast<int32_t>((oh * 3600 + om * 60) * (negative ? -1 : 1));
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  const int64_t days = daysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
  // The text holds wall-clock time, so the offset is subtracted to reach UTC: 10:30:05+01:00 gives
  // 09:30:05 UTC, and the offset is kept for display.
  const int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return FromUnix(unix, nanos, offset);
}

}  // namespace emberslate::base
