/*
 * Checks the gzip and Brotli helpers against the decoders in testing/decompress.h. Every form must
 * decode back to its input, come out byte for byte the same when made twice, and shrink repetitive
 * text well. IsTextFile must decide by extension without regard to letter case. Precompress must
 * keep forms only from kCompressFrom up, and only when they save enough. Two generators feed the
 * cases: prose repeats one source line, so it compresses to a small fraction, and noise is a fixed
 * xorshift stream that is the same on every run but barely compresses.
 */
#include "http/compress.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/decompress.h"

namespace emberslate::http {
namespace {

// Text that compresses well, `n` bytes of it.
std::string prose(size_t n) {
  std::string s;
  while (s.size() < n) s += "const deck = state.pages[state.page]; render(deck);\n";
  // The last repeat is cut so the string is exactly `n` bytes, which the cases at kCompressFrom -
  // 1 and kCompressFrom rely on.
  s.resize(n);
  return s;
}

// Bytes that do not compress: a xorshift sequence.
std::string noise(size_t n) {
  std::string s(n, '\0');
  // Xorshift stays at zero once it reaches zero, so the seed must not be zero; a fixed seed gives
  // every run the same bytes.
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each step keeps the low byte of the state.
    c = static_cast<char>(x);
  }
  return s;
}

TEST(CompressTest, FormsDecodeToTheBytes) {
  // The inputs are empty, one byte, compressible, incompressible, and bytes with embedded NULs.
  // The NUL string is built with an explicit length, so std::string keeps all four bytes.
  for (const std::string& bytes :
       {std::string(), std::string("a"), prose(5000), noise(3000), std::string("\0\1\2\0", 4)}) {
    const std::string gz = Gzip(bytes);
    // Even an empty input must give a nonempty form, since "" is how the helpers report failure.
    ASSERT_FALSE(gz.empty());
    EXPECT_EQ(Gzip(bytes), gz) << "the same bytes make the same form";
    EXPECT_EQ(testing::Gunzip(gz), bytes);
    for (const bool text : {true, false}) {
      const std::string br = Brotli(bytes, text);
      ASSERT_FALSE(br.empty());
      EXPECT_EQ(testing::Unbrotli(br), bytes);
    }
  }
  // 5000 bytes of prose must come under 500 bytes, a tenth of the input, at either coding.
  EXPECT_LT(Gzip(prose(5000)).size(), 500u);
  EXPECT_LT(Brotli(prose(5000), true).size(), 500u);
}

TEST(CompressTest, TextFilesByExtension) {
  struct Case {
    const char* name;
    bool text;
  } cases[] = {
      {"index.html", true},
      {"app.js", true},
      {"app.css", true},
      {"x.json", true},
      {"manifest.webmanifest", true},
      {"icons/logo.SVG", true},
      {"icons/icon-192.png", false},
      {"favicon.ico", false},
      {"README", false},
      {"js", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTextFile(c.name), c.text) << c.name;
}

TEST(CompressTest, PrecompressKeepsOnlyFormsWorthSending) {
  // Zeros shrink even as a binary file; noise never does.
  const std::string zeros(4000, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    bool forms;
  } cases[] = {
      {"small text", prose(kCompressFrom - 1), false},
      {"text at the limit", prose(kCompressFrom), true},
      {"large text", prose(20000), true},
      {"text that does not shrink", noise(4000), false},
      {"picture that shrinks", zeros, true},
      {"picture that does not", noise(4000), false},
  };
  for (const auto& c : cases) {
    // Names starting with "picture" get a non-text .png name, and so the rule of saving a tenth;
    // the others get a text .js name.
    const std::string name = std::string(c.name).starts_with("picture") ? "a.png" : "a.js";
    const Precompressed p = Precompress(name, c.bytes);
    EXPECT_EQ(!p.gzip.empty(), c.forms) << c.name;
    EXPECT_EQ(!p.br.empty(), c.forms) << c.name;
    if (!p.gzip.empty()) {
      EXPECT_LT(p.gzip.size(), c.bytes.size()) << c.name;
      EXPECT_EQ(testing::Gunzip(p.gzip), c.bytes) << c.name;
    }
    if (!p.br.empty()) {
      EXPECT_LT(p.br.size(), c.bytes.size()) << c.name;
      EXPECT_EQ(testing::Unbrotli(p.br), c.bytes) << c.name;
    }
  }
}

TEST(CompressTest, BinaryFormsMustSaveATenth) {
  // A PNG-like file of which only a little shrinks: not worth a decoder on the phone.
  std::string bytes = noise(3000) + std::string(200, 'x');
  const Precompressed p = Precompress("icon.png", bytes);
  EXPECT_TRUE(p.gzip.empty());
  EXPECT_TRUE(p.br.empty());
  // The same bytes as text keep the forms, since they are smaller.
  const Precompressed t = Precompress("icon.js", bytes);
  EXPECT_FALSE(t.gzip.empty());
  EXPECT_FALSE(t.br.empty());
}

}  // namespace
}  // namespace emberslate::http
