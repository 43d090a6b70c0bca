// A point in time with nanosecond precision and the UTC offset it is shown in, able to hold the
// zero time 0001-01-01T00:00:00Z (the value of a time that was never set) and any year the files
// may carry. Values are immutable and safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace emberslate::base {

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  Time() = default;

  // `seconds` and `nanos` since 1970-01-01T00:00:00Z, shown at `offset_seconds` east of UTC.
  static Time FromUnix(int64_t seconds, int64_t nanos = 0, int32_t offset_seconds = 0);
  // The current instant in the local time zone.
  static Time Now();

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }
  int64_t UnixSeconds() const;
  int32_t Nanos() const { return nsec_; }
  int32_t OffsetSeconds() const { return offset_; }

  // The same instant shown in the local time zone.
  Time Local() const;

  Time Add(std::chrono::nanoseconds d) const;
  // this − other.
  std::chrono::nanoseconds Sub(const Time& other) const;
  bool Before(const Time& o) const { return Compare(o) < 0; }
  bool After(const Time& o) const { return Compare(o) > 0; }
  // Negative, zero or positive as this instant is before, the same as or after `o`, whatever the
  // offsets.
  int Compare(const Time& o) const;
  // Same instant and same offset, as a record's field comparison expects.
  friend bool operator==(const Time&, const Time&) = default;

  // RFC 3339 with as many fraction digits as needed (none for whole seconds) and "Z" for UTC:
  // 2026-03-14T09:30:05.5+01:00, 0001-01-01T00:00:00Z.
  std::string Rfc3339() const;
  // "2026-03-14 09:30:05.123" in this time's offset (the log's stamp).
  std::string LogStamp() const;
  // "20260314-093005" in this time's offset (names of set-aside files).
  std::string FileStamp() const;

  // Parses RFC 3339 ("T" and "Z" in either case, fraction of up to nine digits, offset kept).
  static Result<Time> ParseRfc3339(std::string_view text);

 private:
  struct Civil {
    int64_t year;
    int month, day, hour, minute, second;
  };
  Civil civil() const;

  int64_t sec_ = 0;     // seconds since 0001-01-01T00:00:00Z
  int32_t nsec_ = 0;    // 0..999999999
  int32_t offset_ = 0;  // seconds east of UTC
};

}  // namespace emberslate::base
