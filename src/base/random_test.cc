/*
 * Checks the length and alphabet of random ids and tokens, known base64 vectors for both
 * alphabets, the range and coverage of RandomBelow, and known SHA-256 and SHA-1 digests.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <set>

#include "base/digest.h"

namespace emberslate::base {
namespace {

// True when every character of s is in alphabet; an empty s passes.
bool allOf(const std::string& s, std::string_view alphabet) {
  return s.find_first_not_of(alphabet) == std::string::npos;
}

TEST(RandomTest, Shapes) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = NewID();
    EXPECT_EQ(id.size(), 12u);
    EXPECT_TRUE(allOf(id, "0123456789abcdef")) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);  // 48 random bits: a collision here means the source is broken
  EXPECT_EQ(RandomHex(24).size(), 48u);
  const std::string token = RandomToken(32);
  // 32 bytes are 10 full groups of 3 (40 characters), plus 2 leftover bytes (3 characters): 43.
  EXPECT_EQ(token.size(), 43u);  // 32 bytes, base64 without padding
  EXPECT_TRUE(allOf(token, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
}

TEST(RandomTest, Base64URLVectors) {
  struct Case {
    std::string in, want;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
  for (const auto& c : cases) EXPECT_EQ(Base64URL(c.in), c.want) << c.in;
}

TEST(RandomTest, Base64Vectors) {
  struct Case {
    std::string in, want;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) EXPECT_EQ(Base64(c.in), c.want) << c.in;
}

TEST(RandomTest, RandomBelowStaysInRangeAndCoversIt) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 500; ++i) {
    const uint64_t v = RandomBelow(10);
    ASSERT_LT(v, 10u);
    seen.insert(v);
  }
  // The chance that 500 fair draws miss any of 10 values is about 10 × 0.9^500, roughly 1e-22. A
  // missing value therefore means bias, not chance.
  EXPECT_EQ(seen.size(), 10u);
}

TEST(DigestTest, KnownVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace emberslate::base
