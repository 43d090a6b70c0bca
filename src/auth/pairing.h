// Pairing and device tokens. A phone pairs once: the settings page opens a pairing window (Start),
// the phone presents the window's one-time token and the six-digit PIN the Mac shows (Check), and
// is given a long-lived device token (NewDevice) that it sends as "Bearer <token>" with every
// request (BearerToken, FindDevice). Only the token's hash is ever stored.
//
// Pairer's methods may be called from any thread; each holds the pairer's lock for its whole run,
// so two phones checking at once see one consistent attempt count and at most one of them can
// consume the token. The free functions are pure and safe from any thread.
//
// Secrets presented by phones are compared in constant time after a length check, and never put
// into error messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "config/config.h"

namespace emberslate::auth {

// Errors callers tell apart with base::Is.
// The pairing token is unknown, used or expired (a stale or foreign QR code reads the same).
extern const base::Error kExpired;
// "wrong PIN"; Check returns it wrapped as "wrong PIN (N tries left)".
extern const base::Error kWrongPIN;
// The fifth wrong PIN; the window is closed.
extern const base::Error kTooManyPINs;
// Raised by the device-adding step of the pairing endpoint.
extern const base::Error kTooManyDevices;
// Raised by phone authentication when no device has the presented token.
extern const base::Error kNotPaired;
// BearerToken found no "Bearer " credential.
extern const base::Error kMissingToken;

// How long a pairing window stays open, and how many wrong PINs it takes.
inline constexpr std::chrono::minutes kPairingWindow{10};
inline constexpr int kMaxPINAttempts = 5;

// One pairing window.
struct Session {
  std::string token;   // one-time pairing token: 18 random bytes, URL-safe base64 (24 characters)
  std::string pin;     // six decimal digits, leading zeros possible
  base::Time expires;  // valid up to and including this instant
};

class Pairer {
 public:
  // A pairer on `clock`, which must outlive it.
  explicit Pairer(const base::Clock& clock);

  Pairer(const Pairer&) = delete;
  Pairer& operator=(const Pairer&) = delete;

  // Opens a new pairing window with a fresh token and PIN, expiring in 10 minutes, and gives a
  // copy of it. Any earlier window is closed at once: its token and PIN stop working.
  Session Start();

  // The open window, or nothing when none is open or it has expired.
  std::optional<Session> Current() const;

  // Closes the window, if any.
  void Cancel();

  // Checks a phone's pairing token and PIN (white space around the PIN is ignored). Success closes
  // the window: a token works once. Failures:
  // - kExpired: no open window, expired, or a token that is not the window's;
  // - kWrongPIN, wrapped as "wrong PIN (4 tries left)" ... "(1 tries left)": the PIN is wrong;
  // - kTooManyPINs: the fifth wrong PIN; the window is closed, so every later attempt is kExpired.
  base::Result<void> Check(std::string_view token, std::string_view pin);

 private:
  const base::Clock& clock_;

  mutable base::Mutex mu_;  // guards cur_ and attempts_
  std::optional<Session> cur_ GUARDED_BY(mu_);
  int attempts_ GUARDED_BY(mu_) = 0;  // wrong PINs entered for cur_
};

// Fills `device` for a newly paired phone and gives its device token (32 random bytes, URL-safe
// base64, 43 characters), which the caller shows to the phone once and never stores. The name is
// trimmed of white space, "Phone" when nothing is left, and cut to 40 code points; the record gets
// a new id, the token's hash, `now` as created and last-seen time, and `ip` as last address.
std::string NewDevice(std::string_view name, std::string_view ip, base::Time now,
                      config::Device& device);

// The index of the device whose token hash matches `token`, or -1 (always -1 for an empty token).
// Every record is compared, in constant time, so the time taken does not tell where a match is.
int FindDevice(std::span<const config::Device> devices, std::string_view token);

// The token of an Authorization header "Bearer <token>" (scheme in any letter case, white space
// around the token removed; the token may be empty when only blanks follow the scheme), or
// kMissingToken.
base::Result<std::string> BearerToken(std::string_view header);

// Whether two secrets are equal: unequal lengths differ at once; equal lengths are compared in
// constant time, every byte examined.
bool SecretEqual(std::string_view a, std::string_view b);

namespace internal {

// `digits` decimal digits, each uniform over 0–9, from the cryptographic random source (the PIN of
// a pairing window; declared for the tests of its spread).
std::string randPIN(size_t digits);

}  // namespace internal

}  // namespace emberslate::auth
