/*
 * Tests the pairing module through its public functions. Each PairerTest gets a fresh fake clock
 * and pairer that the tests move by hand, so pairing windows and attempt counts never carry over
 * between tests. Errors are checked by identity with base::Is and, where users read the wording,
 * by exact message. Random secrets are checked by length and alphabet, and PIN digits also by a
 * chi-square test of their spread.
 */
#include "auth/pairing.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/random.h"
#include "base/text.h"
#include "testing/fake_clock.h"
#include "testing/status.h"

namespace emberslate::auth {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Accepts only letters, digits, '-' and '_', so a '=' padding character also fails. The cast to
// unsigned char keeps bytes above 0x7f from reaching isalnum as negative values, which would be
// undefined.
bool isBase64URL(const std::string& s) {
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// A PIN that is certainly not `pin`.
std::string otherPIN(const std::string& pin) {
  std::string p = pin;
  // Changes only the first digit, wrapping 9 to 0 (for example "907123" becomes "007123"), so the
  // result has the same length and differs by one digit. The wrong PIN therefore reaches the
  // content comparison rather than failing on length.
  p[0] = p[0] == '9' ? '0' : static_cast<char>(p[0] + 1);
  return p;
}

class PairerTest : public ::testing::Test {
 protected:
  // Declared before pairer_ so that it is constructed first, since pairer_ keeps a reference to
  // it.
  testing::FakeClock clock_;
  Pairer pairer_{clock_};
};

TEST_F(PairerTest, StartMakesAWindowOfTenMinutes) {
  const Session s = pairer_.Start();
  EXPECT_EQ(s.token.size(), 24u);
  EXPECT_TRUE(isBase64URL(s.token)) << s.token;
  ASSERT_EQ(s.pin.size(), 6u);
  EXPECT_EQ(s.pin.find_first_not_of("0123456789"), std::string::npos) << s.pin;
  EXPECT_EQ(s.expires.Compare(clock_.Now().Add(10min)), 0);

  // Valid up to and including the expiry instant, closed one nanosecond later; the session
  // object stays, so Check answers expired rather than anything else.
  clock_.Advance(10min);
  // At exactly ten minutes the window is still open because the expiry instant is inclusive.
  ASSERT_TRUE(pairer_.Current().has_value());
  EXPECT_EQ(pairer_.Current()->token, s.token);
  clock_.Advance(1ns);
  EXPECT_FALSE(pairer_.Current().has_value());
  const auto r = pairer_.Check(s.token, s.pin);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), kExpired));
}

TEST_F(PairerTest, CheckAtTheExpiryInstantSucceeds) {
  const Session s = pairer_.Start();
  clock_.Advance(10min);
  EXPECT_OK(pairer_.Check(s.token, s.pin));
}

TEST_F(PairerTest, PINWithSurroundingWhiteSpaceIsAccepted) {
  // The last wrapping uses a no-break space and an ideographic space, so the trim must handle
  // Unicode white space and not only ASCII. Each pass starts a new window because a successful
  // Check closes the one before.
  for (std::string wrap : {" {} ", "{}\n", "\t{}\r\n", "\u00a0{}\u3000"}) {
    const Session s = pairer_.Start();
    std::string pin = wrap;
    pin.replace(pin.find("{}"), 2, s.pin);
    EXPECT_OK(pairer_.Check(s.token, pin));
  }
}

TEST_F(PairerTest, WrongPINsCountDownThenClose) {
  const Session s = pairer_.Start();
  const std::string wrong = otherPIN(s.pin);
  // The count shown is kMaxPINAttempts minus the wrong PINs so far: the first wrong PIN leaves 5 −
  // 1 = 4, and the fourth leaves 1.
  for (int left = 4; left >= 1; --left) {
    const auto r = pairer_.Check(s.token, wrong);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "wrong PIN (" + std::to_string(left) + " tries left)");
    EXPECT_TRUE(base::Is(r.error(), kWrongPIN));
    EXPECT_FALSE(base::Is(r.error(), kExpired));
  }
  // The correct PIN after four wrong ones still pairs.
  EXPECT_OK(pairer_.Check(s.token, s.pin));
}

TEST_F(PairerTest, FifthWrongPINClosesTheWindow) {
  const Session s = pairer_.Start();
  const std::string wrong = otherPIN(s.pin);
  // Four wrong PINs leave one try, so the fifth is the one that closes the window.
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(pairer_.Check(s.token, wrong));
  const auto fifth = pairer_.Check(s.token, wrong);
  ASSERT_FALSE(fifth);
  EXPECT_TRUE(base::Is(fifth.error(), kTooManyPINs));
  EXPECT_EQ(fifth.error().message(), "too many wrong PINs — start pairing again on your PC");
  EXPECT_FALSE(pairer_.Current().has_value());
  // The correct PIN fails now too, with the expired message, because the window is gone.
  EXPECT_ERROR(pairer_.Check(s.token, s.pin),
               "pairing code expired or already used — open EmberSlate on your PC and scan a "
               "fresh QR code");
}

TEST_F(PairerTest, TokenWorksOnce) {
  const Session s = pairer_.Start();
  ASSERT_OK(pairer_.Check(s.token, s.pin));
  EXPECT_FALSE(pairer_.Current().has_value());
  const auto again = pairer_.Check(s.token, s.pin);
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), kExpired));
}

TEST_F(PairerTest, ForeignTokensReadAsExpiredAndCostNoAttempt) {
  const Session s = pairer_.Start();
  std::string same_length = s.token;
  // Swaps the last character for 'A', or for 'B' when it already is 'A', so the token keeps its
  // length and only the content comparison can reject it.
  same_length[23] = same_length[23] == 'A' ? 'B' : 'A';
  // Same length but different, one short, one long, empty, with a trailing NUL (kept by the s
  // suffix), and with the first byte replaced by 0xff.
  const std::string foreign[] = {
      same_length, s.token.substr(0, 23), s.token + "A",
      "",          s.token + "\0"s,       "\xff" + s.token.substr(1),
  };
  for (const auto& t : foreign) {
    // Six tries per token is more than kMaxPINAttempts. If foreign tokens counted against the PIN,
    // the window would close and the final Check would fail.
    for (int i = 0; i < 6; ++i) {
      const auto r = pairer_.Check(t, s.pin);
      ASSERT_FALSE(r) << base::Quote(t);
      EXPECT_TRUE(base::Is(r.error(), kExpired)) << base::Quote(t);
    }
  }
  // None of those counted against the PIN, and the window is still open.
  EXPECT_OK(pairer_.Check(s.token, s.pin));
}

TEST_F(PairerTest, PINMustMatchExactly) {
  const Session s = pairer_.Start();
  // Five digits, seven digits, a trailing NUL, a leading zero, empty, and a space inside the PIN,
  // which the trim around the PIN must not remove.
  const std::string near_misses[] = {
      s.pin.substr(0, 5), s.pin + "0", s.pin + "\0"s,
      "0" + s.pin,        "",          s.pin.substr(0, 3) + " " + s.pin.substr(3),
  };
  for (const auto& p : near_misses) {
    const auto r = pairer_.Check(s.token, p);
    ASSERT_FALSE(r) << base::Quote(p);
    // Either error is accepted because enough wrong PINs close the window with kTooManyPINs.
    EXPECT_TRUE(base::Is(r.error(), kWrongPIN) || base::Is(r.error(), kTooManyPINs))
        << base::Quote(p);
    // The message never echoes what was typed.
    if (!p.empty()) {
      EXPECT_EQ(r.error().message().find(p), std::string::npos);
    }
    // After kTooManyPINs the window is closed, so any later Check would read kExpired.
    if (base::Is(r.error(), kTooManyPINs)) break;
  }
}

TEST_F(PairerTest, SecondStartInvalidatesTheFirst) {
  const Session first = pairer_.Start();
  const std::string wrong = otherPIN(first.pin);
  // This spends one of the first window's attempts, so the test can show that the count starts
  // again with the second window.
  ASSERT_FALSE(pairer_.Check(first.token, wrong));  // one attempt spent on the first window
  const Session second = pairer_.Start();
  ASSERT_NE(first.token, second.token);
  EXPECT_TRUE(base::Is(pairer_.Check(first.token, first.pin).error(), kExpired));
  // The new window starts with a fresh attempt count.
  for (int left = 4; left >= 3; --left) {
    EXPECT_ERROR(pairer_.Check(second.token, otherPIN(second.pin)),
                 "wrong PIN (" + std::to_string(left) + " tries left)");
  }
  EXPECT_OK(pairer_.Check(second.token, second.pin));
}

TEST_F(PairerTest, CancelClosesTheWindow) {
  const Session s = pairer_.Start();
  pairer_.Cancel();
  EXPECT_FALSE(pairer_.Current().has_value());
  EXPECT_TRUE(base::Is(pairer_.Check(s.token, s.pin).error(), kExpired));
  // A pairer that never started a window answers kExpired even for an empty token and PIN.
  EXPECT_TRUE(base::Is(Pairer(clock_).Check("", "").error(), kExpired));
}

TEST(RandomSecretsTest, PINDigitsAreUniform) {
  // Chi-square over 600,000 digits. A digit taken as one random byte modulo 10 favours 0–5
  // (26/256 against 25/256) and scores about 220 here; uniform digits stay under 50 with
  // probability 1 − 1e-7.
  constexpr int kPINs = 100'000;
  std::array<int, 10> counts{};
  for (int i = 0; i < kPINs; ++i) {
    for (char c : internal::randPIN(6)) {
      ASSERT_TRUE(c >= '0' && c <= '9');
      counts[c - '0']++;
    }
  }
  // 100,000 PINs × 6 digits / 10 gives 60,000 expected per digit.
  const double expected = kPINs * 6 / 10.0;
  double chi2 = 0;
  // Pearson's statistic: the sum over the ten digits of (observed − expected)² / expected.
  for (int n : counts) chi2 += (n - expected) * (n - expected) / expected;
  EXPECT_LT(chi2, 50.0) << ::testing::PrintToString(counts);
  // Asking for zero digits gives an empty string.
  EXPECT_EQ(internal::randPIN(0), "");
  EXPECT_EQ(internal::randPIN(12).size(), 12u);
}

TEST(RandomSecretsTest, TokensHaveTheirLengths) {
  // Unpadded base64 writes four characters per three bytes, rounded up: 18 bytes give exactly 24,
  // and 32 bytes give 42.67, so 43.
  EXPECT_EQ(base::RandomToken(18).size(), 24u);
  EXPECT_EQ(base::RandomToken(32).size(), 43u);
  EXPECT_NE(base::RandomToken(32), base::RandomToken(32));
  // 300 bytes give 400 characters, which exercises the whole alphabet for '+' or '/' slipping
  // through.
  EXPECT_TRUE(isBase64URL(base::RandomToken(300)));
}

TEST(DeviceTest, NewDeviceFillsTheRecord) {
  const base::Time now = base::Time::FromUnix(1'773'480'605, 0, 3600);
  config::Device d;
  // Blanks and a newline around the name are trimmed, while the curly apostrophe inside it is kept
  // unchanged.
  const std::string token = NewDevice("  Anna’s phone \n", "192.168.1.20", now, d);
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(isBase64URL(token));
  EXPECT_EQ(d.id.size(), 12u);
  EXPECT_EQ(d.name, "Anna’s phone");
  // The record holds only the hash of the returned token, never the token itself.
  EXPECT_EQ(d.token_hash, config::HashToken(token));
  EXPECT_EQ(d.created, now);
  EXPECT_EQ(d.last_seen, now);
  EXPECT_EQ(d.last_ip, "192.168.1.20");
}

TEST(DeviceTest, NamesAreTrimmedDefaultedAndCut) {
  const std::string fifty =
      "abcdefghij"
      "abcdefghij"
      "abcdefghij"
      "abcdefghij"
      "ABCDEFGHIJ";
  // 39 ASCII characters plus two emoji of four UTF-8 bytes each make 41 code points. Cutting to 40
  // keeps 39 x's and one whole emoji (43 bytes), which shows that the cut counts code points
  // rather than bytes.
  const std::string emoji39 = std::string(39, 'x') + "📱📱";
  struct Case {
    std::string in, want;
  } cases[] = {
      {fifty, fifty.substr(0, 40)},
      {std::string(40, 'n'), std::string(40, 'n')},
      {"     ", "Phone"},
      {"", "Phone"},
      {"\u3000\t", "Phone"},
      {emoji39, std::string(39, 'x') + "📱"},
      {"📱", "📱"},
  };
  for (const auto& c : cases) {
    config::Device d;
    NewDevice(c.in, "", base::Time(), d);
    EXPECT_EQ(d.name, c.want) << base::Quote(c.in);
  }
}

TEST(DeviceTest, FindDevice) {
  std::vector<config::Device> devices(3);
  const std::string t0 = NewDevice("a", "", base::Time(), devices[0]);
  const std::string t1 = NewDevice("b", "", base::Time(), devices[1]);
  const std::string t2 = NewDevice("c", "", base::Time(), devices[2]);
  EXPECT_EQ(FindDevice(devices, t0), 0);
  EXPECT_EQ(FindDevice(devices, t1), 1);
  EXPECT_EQ(FindDevice(devices, t2), 2);
  EXPECT_EQ(FindDevice(devices, ""), -1);
  // Trailing white space is not trimmed here, so the token no longer matches.
  EXPECT_EQ(FindDevice(devices, t1 + " "), -1);
  EXPECT_EQ(FindDevice(devices, t1.substr(1)), -1);
  EXPECT_EQ(FindDevice(devices, base::RandomToken(32)), -1);
  EXPECT_EQ(FindDevice({}, t0), -1);
  // Presenting the stored hash itself must not authenticate.
  EXPECT_EQ(FindDevice(devices, devices[0].token_hash), -1);

  // A record whose hash is empty or damaged never matches an empty or any token.
  devices[1].token_hash = "";
  // With its hash emptied, device 1 matches neither its old token nor an empty one.
  EXPECT_EQ(FindDevice(devices, t1), -1);
  EXPECT_EQ(FindDevice(devices, ""), -1);
  // Duplicate hashes: the last matching record wins, so every record was looked at.
  devices[2].token_hash = devices[0].token_hash;
  // Records 0 and 2 now both match t0; index 2 comes back, so the scan did not stop at the first
  // match.
  EXPECT_EQ(FindDevice(devices, t0), 2);
}

// The scheme must be followed by one space and at least one more byte. "Bearer " alone fails, but
// "Bearer   " gives an empty token after trimming. A tab separator, a leading space, no separator
// or a NUL fail. Spaces inside the token are kept.
TEST(BearerTokenTest, ReadsTheScheme) {
  struct Case {
    std::string header;
    bool ok;
    std::string token;
  } cases[] = {
      {"Bearer abc", true, "abc"},
      {"bearer abc", true, "abc"},
      {"BEARER abc", true, "abc"},
      {"bEaReR abc", true, "abc"},
      {"Bearer    abc  \t", true, "abc"},
      {"Bearer   ", true, ""},
      {"Bearer a b", true, "a b"},
      {"Bearer ", false, ""},
      {"Bearer", false, ""},
      {"", false, ""},
      {"Basic abc", false, ""},
      {"Bearer\tabc", false, ""},
      {" Bearer abc", false, ""},
      {"Bearerabc", false, ""},
      {"Bearer\0abc"s, false, ""},
      {"\xff\xfe\xfd\xfc\xfb\xfa\xf9 abc", false, ""},
  };
  for (const auto& c : cases) {
    const auto r = BearerToken(c.header);
    ASSERT_EQ(r.has_value(), c.ok) << base::Quote(c.header);
    if (r) {
      EXPECT_EQ(*r, c.token) << base::Quote(c.header);
    } else {
      EXPECT_TRUE(base::Is(r.error(), kMissingToken));
      EXPECT_EQ(r.error().message(), "missing token");
    }
  }
}

TEST(SecretEqualTest, LengthThenContent) {
  // Two empty strings are equal.
  EXPECT_TRUE(SecretEqual("", ""));
  EXPECT_TRUE(SecretEqual("abc", "abc"));
  EXPECT_FALSE(SecretEqual("abc", "abd"));
  EXPECT_FALSE(SecretEqual("abc", "ab"));
  EXPECT_FALSE(SecretEqual("ab", "abc"));
  // The trailing NUL makes the lengths differ. On the next lines, embedded NULs count as ordinary
  // content bytes.
  EXPECT_FALSE(SecretEqual("abc", "abc\0"s));
  EXPECT_TRUE(SecretEqual("a\0c"s, "a\0c"s));
  EXPECT_FALSE(SecretEqual("a\0c"s, "a\0d"s));
}

TEST(ErrorsTest, MessagesAndIdentities) {
  EXPECT_EQ(kTooManyDevices.message(),
            "too many paired devices — remove one in EmberSlate settings on your PC");
  EXPECT_EQ(kNotPaired.message(),
            "this phone is not paired (or was removed) — scan the QR code again");
  // Across all 36 ordered pairs, each sentinel matches only itself, so no two of them share an
  // identity.
  const base::Error* all[] = {&kExpired,        &kWrongPIN,  &kTooManyPINs,
                              &kTooManyDevices, &kNotPaired, &kMissingToken};
  for (const auto* a : all) {
    for (const auto* b : all) EXPECT_EQ(base::Is(*a, *b), a == b) << a->message();
  }
}

}  // namespace
}  // namespace emberslate::auth
