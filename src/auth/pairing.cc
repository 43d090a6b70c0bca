/*
 * Pairs a phone. Start opens a window with a random token and PIN. Check lets one matching PIN
 * through and ends the window after a success or after kMaxPINAttempts wrong PINs. NewDevice then
 * issues the device's long-lived token, of which only the hash is stored, and FindDevice and
 * BearerToken find a paired device from a request header. Secrets are compared with CRYPTO_memcmp,
 * so the time taken does not depend on how many leading bytes match. Pairer's session and attempt
 * count are guarded by mu_.
 */
#include "auth/pairing.h"

#include <openssl/crypto.h>

#include "base/random.h"
#include "base/text.h"

namespace emberslate::auth {

const base::Error kExpired = base::Error::Sentinel(
    "pairing code expired or already used — open EmberSlate on your PC and scan a fresh QR code");
const base::Error kWrongPIN = base::Error::Sentinel("wrong PIN");
const base::Error kTooManyPINs =
    base::Error::Sentinel("too many wrong PINs — start pairing again on your PC");
const base::Error kTooManyDevices =
    base::Error::Sentinel("too many paired devices — remove one in EmberSlate settings on your PC");
const base::Error kNotPaired =
    base::Error::Sentinel("this phone is not paired (or was removed) — scan the QR code again");
const base::Error kMissingToken = base::Error::Sentinel("missing token");

namespace {

constexpr size_t kPairingTokenBytes = 18;
constexpr size_t kDeviceTokenBytes = 32;
constexpr size_t kPINDigits = 6;
constexpr size_t kMaxNameRunes = 40;

}  // namespace

// A length mismatch returns at once; only contents of equal length are compared in constant time.
bool SecretEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string internal::randPIN(size_t digits) {
  std::string pin;
  pin.reserve(digits);
  // Each digit is drawn on its own, so leading zeros stay and six digits give 10^6 possible PINs.
  for (size_t i = 0; i < digits; ++i) pin.push_back(static_cast<char>('0' + base::RandomBelow(10)));
  return pin;
}

Pairer::Pairer(const base::Clock& clock) : clock_(clock) {}

Session Pairer::Start() {
  // Token and PIN are drawn before the lock is taken; the expiry is read from the clock under it.
  Session s{.token = base::RandomToken(kPairingTokenBytes), .pin = internal::randPIN(kPINDigits)};
  base::MutexLock lock(&mu_);
  s.expires = clock_.Now().Add(kPairingWindow);
  cur_ = s;
  attempts_ = 0;
  return s;
}

std::optional<Session> Pairer::Current() const {
  base::MutexLock lock(&mu_);
  // An expired session is reported as absent but stays in cur_ until Start or Cancel.
  if (!cur_ || clock_.Now().After(cur_->expires)) return std::nullopt;
  return cur_;
}

void Pairer::Cancel() {
  base::MutexLock lock(&mu_);
  cur_.reset();
  attempts_ = 0;
}

base::Result<void> Pairer::Check(std::string_view token, std::string_view pin) {
  base::MutexLock lock(&mu_);
  if (!cur_ || clock_.Now().After(cur_->expires)) return base::Fail(kExpired);
  // A token that is not this window's reads as expired: a stale or foreign QR code.
  if (!SecretEqual(token, cur_->token)) return base::Fail(kExpired);
  // Spaces around the typed PIN are ignored. A success ends the window, so a QR code works only
  // once.
  if (SecretEqual(base::TrimSpace(pin), cur_->pin)) {
    cur_.reset();
    attempts_ = 0;
    return {};
  }
  ++attempts_;
  // The last allowed wrong try clears the session, so pairing needs a new Start.
  if (attempts_ >= kMaxPINAttempts) {
    cur_.reset();
    attempts_ = 0;
    return base::Fail(kTooManyPINs);
  }
  return base::Fail(base::Wrapf(kWrongPIN, "{} ({} tries left)", kWrongPIN.message(),
                                kMaxPINAttempts - attempts_));
}

std::string NewDevice(std::string_view name, std::string_view ip, base::Time now,
                      config::Device& device) {
  std::string token = base::RandomToken(kDeviceTokenBytes);
  std::string_view clean = base::TrimSpace(name);
  // A blank name becomes "Phone"; names are then cut to 40 runes, not bytes.
  if (clean.empty()) clean = "Phone";
  clean = base::FirstRunes(clean, kMaxNameRunes);
  device.id = config::NewID();
  device.name = std::string(clean);
  device.token_hash = config::HashToken(token);
  device.created = now;
  device.last_seen = now;
  device.last_ip = std::string(ip);
  return token;
}

int FindDevice(std::span<const config::Device> devices, std::string_view token) {
  if (token.empty()) return -1;
  const std::string hash = config::HashToken(token);
  int found = -1;
  for (size_t i = 0; i < devices.size(); ++i) {
    // No early exit: the position of a match must not show in the time taken.
    const bool match = SecretEqual(hash, devices[i].token_hash);
    // If two devices share a hash, the later index wins.
    found = match ? static_cast<int>(i) : found;
  }
  return found;
}

base::Result<std::string> BearerToken(std::string_view header) {
  constexpr std::string_view kScheme = "Bearer ";
  // The length test rejects "Bearer " with nothing after it; the scheme is matched without regard
  // to case.
  if (header.size() <= kScheme.size() ||
      !base::EqualFoldASCII(header.substr(0, kScheme.size()), kScheme)) {
    return base::Fail(kMissingToken);
  }
  // A token of only spaces comes back as an empty string, which FindDevice rejects.
  return std::string(base::TrimSpace(header.substr(kScheme.size())));
}

}  // namespace emberslate::auth
