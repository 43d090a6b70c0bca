// Errors are values. An Error carries one user-readable English sentence, optionally the error it
// wraps (its cause), and optionally an identity. Failures that callers must tell apart are named
// constants made with Error::Sentinel; callers test them with Is(err, kSomething), which also looks
// through every wrapping layer. Functions return Result<T> (tl::expected<T, Error>).
//
// Errors are immutable once made and safe to copy and share between threads.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace emberslate::base {

class Error {
 public:
  // A plain error without identity.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A named error: every copy shares the identity, which Is() recognises.
  static Error Sentinel(std::string message);

  // An error whose text is `message` and whose cause is `cause` (kept for Is()).
  static Error Wrapping(std::string message, const Error& cause);

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has the identity of `target`. A target without
  // identity matches nothing.
  bool Is(const Error& target) const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const char> identity_;
};

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

// A value or the Error of why there is none. A thin class over tl::expected rather than an alias,
// so that it can carry [[nodiscard]]: a dropped Result is a failure nobody looked at, and a caller
// that means to drop one says so with (void).
template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using Base = tl::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

using Unexpected = tl::unexpected<Error>;

// Errorf("step {}: {}", n, inner) — a new plain error with a formatted message.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Wrap(inner, "config: ") — "config: " followed by the inner message, keeping the cause.
inline Error Wrap(const Error& inner, std::string_view prefix) {
  return Error::Wrapping(std::string(prefix) + inner.message(), inner);
}

// Wrapf(inner, "step {}: {}", n, inner.message()) — a formatted message, keeping the cause.
template <class... Args>
Error Wrapf(const Error& inner, fmt::format_string<Args...> format, Args&&... args) {
  return Error::Wrapping(fmt::format(format, std::forward<Args>(args)...), inner);
}

// Fail(...) builds the unexpected value of a Result: `return base::Fail("no such page");`.
inline Unexpected Fail(Error err) { return Unexpected(std::move(err)); }
inline Unexpected Fail(std::string message) { return Unexpected(Error(std::move(message))); }
inline Unexpected Fail(const char* message) { return Unexpected(Error(message)); }

}  // namespace emberslate::base

template <>
struct fmt::formatter<emberslate::base::Error> : fmt::formatter<std::string_view> {
  auto format(const emberslate::base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
