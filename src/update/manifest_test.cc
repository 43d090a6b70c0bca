#include "update/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "base/json.h"
#include "testing/status.h"
#include "update/test_keys.h"

namespace emberslate::update {
namespace {

using test::Base64;
using test::TestKey;

TEST(CompareTest, OrdersVersionTexts) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const std::vector<Case> cases = {
      {"v1.2.3", "1.2.3", 0},
      {" 1.2.3\n", "1.2.3", 0},
      {"1.2.10", "1.2.9", 1},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.3", "1.3.0", 0},
      {"1", "1.0.0", 0},
      {"1.2.3", "1.2.3-beta", 1},
      {"1.2.3-beta", "1.2.3-rc", -1},
      {"1.2.3+build", "1.2.3", -1},
      {"1.2.3-beta", "1.2.3-beta", 0},
      {"1.2.3-beta.2", "1.2.3-beta.10", 1},  // tags compare as bytes
      {"1.2.3.4", "1.2.0", 0},
      {"1.2.3.4", "1.2.1", -1},
      {"1.2.3-a-b", "1.2.3-a", 1},  // the tag starts after the first "-"
      {"1.2.3+x-y", "1.2.3+x", 1},
      {"1.x.3", "1.0.3", 0},  // unreadable pieces count as 0
      {"", "0.0.0", 0},
      {"v", "0", 0},
      {"vv1", "0", 0},  // only one "v" is dropped
      {"1.2.99999999999999999999999", "1.2.0", 0},
      {"1.2.18446744073709551615", "1.2.18446744073709551614", 1},
      {"1.02.3", "1.2.3", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
  // Every pair of the table's texts, both ways round.
  for (const Case& x : cases) {
    for (const Case& y : cases) {
      for (const char* a : {x.a, x.b}) {
        for (const char* b : {y.a, y.b}) {
          EXPECT_EQ(CompareVersions(a, b), -CompareVersions(b, a))
              << '"' << a << "\" vs \"" << b << '"';
        }
      }
    }
  }
}

TEST(AllowedURLTest, OnlyHttpsOnTheWebSite) {
  struct Case {
    const char* url;
    bool want;
  };
  const std::vector<Case> cases = {
      {"https://emberslate.app/download/EmberSlate-1.0.3.dmg", true},
      {"https://emberslate.app", true},
      {"https://emberslate.app:8443/x.dmg", true},
      {"https://www.emberslate.app/x.dmg", true},
      {"HTTPS://EmberSlate.APP/x.dmg", true},
      {"https://emberslate.app/x.dmg?from=menu#top", true},
      {"http://emberslate.app/x.dmg", false},
      {"ftp://emberslate.app/x.dmg", false},
      {"file:///emberslate.app/x.dmg", false},
      {"https://example.com/x.dmg", false},
      {"https://sub.emberslate.app/x.dmg", false},
      {"https://emberslate.app.evil.com/x.dmg", false},
      {"https://evilemberslate.app/x.dmg", false},
      {"https://emberslate.app@evil.com/x.dmg", false},
      {"https://emberslate.app:443@evil.com/x.dmg", false},
      {"https://emberslate.app\\@evil.com/x.dmg", false},
      {"https://emberslate.app%2f@evil.com/x.dmg", false},
      {"https://emberslate.app%2eevil.com/x.dmg", false},
      {"https://user@emberslate.app.evil.com/x.dmg", false},
      {"https://evil.com#@emberslate.app/", false},
      {"https://evil.com/emberslate.app/x.dmg", false},
      {"https://evil.com?https://emberslate.app/", false},
      {"https://emberslate.app./x.dmg", false},
      {"https://[::1]/x.dmg", false},
      {"https://127.0.0.1/x.dmg", false},
      {"emberslate.app/x.dmg", false},
      {"//emberslate.app/x.dmg", false},
      {"https:emberslate.app", false},
      {"https://emberslate.app /x.dmg", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AllowedURL(c.url), c.want) << c.url;
}

TEST(ManifestJsonTest, WritesKeysInOrderAndReadsBack) {
  Manifest m{.product = "EmberSlate",
             .version = "1.0.3",
             .date = "2024-05-01",
             .notes = "Fixes.",
             .files = {{.name = "EmberSlate-1.0.3.dmg",
                        .kind = "dmg",
                        .arch = "universal",
                        .size = 12345678901,
                        .sha256 = std::string(64, 'a'),
                        .url = "https://emberslate.app/download/EmberSlate-1.0.3.dmg",
                        .sig = "c2ln"},
                       {.name = "b", .kind = "zip"}}};
  const std::string text = base::EncodeCompact(ToJson(m));
  EXPECT_EQ(text,
            "{\"product\":\"EmberSlate\",\"version\":\"1.0.3\",\"date\":\"2024-05-01\","
            "\"notes\":\"Fixes.\",\"files\":[{\"name\":\"EmberSlate-1.0.3.dmg\",\"kind\":\"dmg\","
            "\"arch\":\"universal\",\"size\":12345678901,\"sha256\":\"" +
                std::string(64, 'a') +
                "\",\"url\":\"https://emberslate.app/download/EmberSlate-1.0.3.dmg\","
                "\"sig\":\"c2ln\"},{\"name\":\"b\",\"kind\":\"zip\",\"arch\":\"\",\"size\":0,"
                "\"sha256\":\"\",\"url\":\"\"}]}");

  auto doc = base::Decode(text);
  ASSERT_OK(doc);
  auto back = ManifestFromJson(*doc);
  ASSERT_OK(back);
  EXPECT_EQ(base::EncodeCompact(ToJson(*back)), text);
  ASSERT_EQ(back->files.size(), 2u);
  EXPECT_EQ(back->files[0].size, 12345678901);
  EXPECT_EQ(back->files[0].sig, "c2ln");
}

TEST(ManifestJsonTest, ReadingRules) {
  // Names without regard to case, unknown members ignored, null as empty.
  auto doc = base::Decode(
      R"({"Version":"2.0","extra":[1,2],"notes":null,"FILES":[{"NAME":"x.dmg","Size":7}]})");
  ASSERT_OK(doc);
  auto m = ManifestFromJson(*doc);
  ASSERT_OK(m);
  EXPECT_EQ(m->version, "2.0");
  EXPECT_EQ(m->notes, "");
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0].name, "x.dmg");
  EXPECT_EQ(m->files[0].size, 7);

  struct Case {
    const char* json;
    const char* error;
  };
  const std::vector<Case> bad = {
      {R"({"version":3})", "json: version must be a string, not a number"},
      {R"({"files":{}})", "json: files must be a list, not an object"},
      {R"({"files":[{"size":"7"}]})", "json: files[0].size must be an integer, not a string"},
      {R"({"files":[1]})", "json: files[0] must be an object, not a number"},
      {R"([])", "json: the value must be an object, not a list"},
  };
  for (const Case& c : bad) {
    auto d = base::Decode(c.json);
    ASSERT_OK(d);
    EXPECT_ERROR(ManifestFromJson(*d), c.error);
  }
  auto f = base::Decode(R"({"url":false})");
  ASSERT_OK(f);
  EXPECT_ERROR(FileFromJson(*f), "json: url must be a string, not a boolean");
}

TEST(DecodeKeyTest, ExactlyThirtyTwoBytesOfStandardBase64) {
  const std::string raw(32, '\xfb');
  auto key = DecodeKey(Base64(raw));
  ASSERT_OK(key);
  EXPECT_EQ(*key, raw);
  ASSERT_TRUE(Base64(raw).ends_with("s="));  // "t" differs from it only in the unused bits
  auto built_in = DecodeKey(kReleaseKey);
  ASSERT_OK(built_in);
  EXPECT_EQ(built_in->size(), 32u);

  std::string url_safe = Base64(raw);
  for (char& c : url_safe) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  for (const std::string& bad :
       {Base64(std::string(31, 'k')), Base64(std::string(33, 'k')), std::string(""), url_safe,
        Base64(raw).substr(0, 43), Base64(raw) + "\n", " " + Base64(raw),
        // the same 32 bytes with the last digit's unused bits set
        Base64(raw).substr(0, 42) + "t="}) {
    SCOPED_TRACE(bad);
    EXPECT_ERROR(DecodeKey(bad), "bad release key");
  }
}

class VerifySigTest : public ::testing::Test {
 protected:
  File entry() const {
    return {.name = "EmberSlate-1.0.3.dmg",
            .kind = "dmg",
            .arch = "universal",
            .size = 9,
            .sha256 = base::Sha256Hex("dmg bytes"),
            .url = "https://emberslate.app/download/EmberSlate-1.0.3.dmg"};
  }
  TestKey key_;
};

TEST_F(VerifySigTest, SignedMessageLayout) {
  File f = entry();
  f.sha256 = "ABCdef";
  EXPECT_EQ(internal::signedMessage("1.0.3", f),
            "emberslate-update-v1\n1.0.3\nEmberSlate-1.0.3.dmg\nabcdef\n"
            "https://emberslate.app/download/EmberSlate-1.0.3.dmg");
}

TEST_F(VerifySigTest, GoodSignatureVerifies) {
  const File f = key_.Signed("1.0.3", entry());
  EXPECT_OK(VerifySig(key_.Pub(), "1.0.3", f));

  // The digest is signed in lower case; an entry that spells it in upper case is the same entry.
  File upper = f;
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper.sha256, f.sha256);
  EXPECT_OK(VerifySig(key_.Pub(), "1.0.3", upper));
  // Kind, arch and size are not covered.
  File other = f;
  other.kind = "zip";
  other.size = 1;
  EXPECT_OK(VerifySig(key_.Pub(), "1.0.3", other));
}

TEST_F(VerifySigTest, RefusesWhatTheKeyDidNotSign) {
  const std::string mismatch = "signature does not match the EmberSlate release key";
  const File f = key_.Signed("1.0.3", entry());
  const TestKey other;
  EXPECT_ERROR(VerifySig(other.Pub(), "1.0.3", f), mismatch);
  EXPECT_ERROR(VerifySig(key_.Pub(), "1.0.4", f), mismatch);
  struct Tamper {
    const char* what;
    void (*apply)(File&);
  };
  const std::vector<Tamper> tampers = {
      {"name", [](File& x) { x.name = "EmberSlate-1.0.4.dmg"; }},
      {"url", [](File& x) { x.url += "?"; }},
      {"sha256", [](File& x) { x.sha256[0] = x.sha256[0] == '0' ? '1' : '0'; }},
      {"sig", [](File& x) { x.sig[5] = x.sig[5] == 'A' ? 'B' : 'A'; }},
  };
  for (const Tamper& t : tampers) {
    File x = f;
    t.apply(x);
    SCOPED_TRACE(t.what);
    EXPECT_ERROR(VerifySig(key_.Pub(), "1.0.3", x), mismatch);
  }
}

TEST_F(VerifySigTest, MalformedSignaturesAndKeys) {
  const std::string malformed = "missing or malformed signature";
  const File good = key_.Signed("1.0.3", entry());
  std::string raw_sig(64, '\x01');
  const std::vector<std::string> sigs = {
      "",                                       // missing, even though the digest is right
      Base64(std::string(63, '\x01')),          // one byte short
      Base64(std::string(65, '\x01')),          // one byte long
      good.sig.substr(0, good.sig.size() - 2),  // padding left out
      "!" + good.sig.substr(1),                 // not Base64
      good.sig + "====",                        // padding past the end
  };
  for (const std::string& s : sigs) {
    File f = good;
    f.sig = s;
    SCOPED_TRACE(s);
    EXPECT_ERROR(VerifySig(key_.Pub(), "1.0.3", f), malformed);
  }
  // A well-formed signature of other bytes is a mismatch, not malformed.
  File wrong = good;
  wrong.sig = Base64(raw_sig);
  EXPECT_ERROR(VerifySig(key_.Pub(), "1.0.3", wrong),
               "signature does not match the EmberSlate release key");

  for (const std::string& pub :
       {std::string(), key_.Pub().substr(0, 31), key_.Pub() + "x", Base64(key_.Pub())}) {
    SCOPED_TRACE(pub.size());
    EXPECT_ERROR(VerifySig(pub, "1.0.3", good), "no release key in this build");
  }
}

}  // namespace
}  // namespace emberslate::update
