#include "base/text.h"

#include <gtest/gtest.h>

namespace emberslate::base {
namespace {

TEST(QuoteTest, GoStyleEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"Play", R"("Play")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xae", "\"caf\xc3\xa9 \xf0\x9f\x8e\xae\""},  // printable kept
      {"bad\xff", R"("bad\xff")"},                                           // invalid byte
      {"\xc3", R"("\xc3")"},                                                 // cut sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                                 // surrogate
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},            // non-ASCII space is not printable
      {"\xe2\x80\x8b", R"("\u200b")"},                // zero-width space (format character)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},        // tag character above U+FFFF
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},           // a real U+FFFD is printable
      {"c1\xc2\x85\xc2\x9b", R"("c1\u0085\u009b")"},  // C1 controls
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", R"("ls\u2028ps\u2029")"},  // line and paragraph separators
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

// Log lines take outside text as it is written, except what could end the line or hide what
// follows it.
TEST(LogSafeTest, EscapesWhatCouldForgeALine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Ann\u2019s iPhone", "Ann\u2019s iPhone"},  // typographic apostrophe kept
      {"say \"hi\" C:\\x", "say \"hi\" C:\\x"},    // quotes and backslashes kept
      {"caf\xc3\xa9 \xf0\x9f\x8e\xae", "caf\xc3\xa9 \xf0\x9f\x8e\xae"},
      {"Ann\nrun button \"x\" by Bob: 200", R"(Ann\nrun button "x" by Bob: 200)"},
      {"cr\rlf\ntab\t", R"(cr\rlf\ntab\t)"},
      {"\a\b\f\v", R"(\a\b\f\v)"},
      {std::string("nul\0x", 5), R"(nul\x00x)"},
      {"\x1b[31mred", R"(\x1b[31mred)"},  // terminal escape
      {"del\x7f", R"(del\x7f)"},
      {"nel\xc2\x85"
       "csi\xc2\x9b",
       R"(nel\u0085csi\u009b)"},  // C1 controls
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", R"(ls\u2028ps\u2029)"},
      {"rtl\xe2\x80\xae"
       "evil",
       R"(rtl\u202eevil)"},  // right-to-left override
      {"bad\xff", R"(bad\xff)"},
      {"cut\xe2\x80", R"(cut\xe2\x80)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogSafe(c.in), c.want) << Quote(c.in);
    // The same escapes as a quoted value, less the quoting itself.
    std::string quoted = Quote(c.in);
    if (c.in.find_first_of("\"\\") == std::string::npos) {
      EXPECT_EQ(quoted, "\"" + c.want + "\"") << Quote(c.in);
    }
  }
}

TEST(RuneTest, CountAndCut) {
  struct Case {
    std::string in;
    size_t count;
    size_t first2_bytes;
  } cases[] = {
      {"", 0, 0},
      {"abc", 3, 2},
      {"\xf0\x9f\x8e\xae\xf0\x9f\x8e\xae\xf0\x9f\x8e\xae", 3, 8},  // three emoji
      {"\xc3\xa9x", 2, 3},
      {"\xff\xfe", 2, 2},  // invalid bytes count one each
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuneCount(c.in), c.count) << Quote(c.in);
    EXPECT_EQ(FirstRunes(c.in, 2).size(), c.first2_bytes) << Quote(c.in);
  }
  EXPECT_EQ(FirstRunes("abc", 0), "");
  EXPECT_EQ(FirstRunes("abc", 10), "abc");
}

TEST(TrimSpaceTest, UnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\r x y \r\n", "x y"},
      {"\xc2\xa0\xe3\x80\x80word\xe2\x80\xa8", "word"},  // NBSP, ideographic space, U+2028
      {"\xe2\x80\x8bword", "\xe2\x80\x8bword"},          // zero-width space is not white space
      {"x\xff ", "x\xff"},                               // invalid byte stays
      {"\xc2\x85", ""},                                  // U+0085
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
}

TEST(TextTest, ToLowerIsUnicodeAndSaysWhatBecomesOfInvalidBytes) {
  EXPECT_EQ(ToLower("ÉLITE Straße ÇA"), "élite straße ça");
  const std::string invalid = std::string("A") + '\xff' + "B";
  EXPECT_EQ(ToLower(invalid), "a\uFFFDb");
  EXPECT_EQ(ToLower(invalid, InvalidBytes::kKeep), std::string("a") + '\xff' + "b");
}

TEST(TextTest, ReplaceAllDoesNotSearchItsReplacements) {
  std::string s = "a dot b dot c";
  ReplaceAll(s, " dot ", ".");
  EXPECT_EQ(s, "a.b.c");
  s = "aaa";
  ReplaceAll(s, "a", "aa");
  EXPECT_EQ(s, "aaaaaa");
  ReplaceAll(s, "x", "y");
  EXPECT_EQ(s, "aaaaaa");
}

TEST(TextTest, AsciiHelpers) {
  EXPECT_EQ(ToLowerASCII("HeLLo \xc3\x89"), "hello \xc3\x89");
  EXPECT_TRUE(EqualFoldASCII("httpsPort", "HTTPSPORT"));
  EXPECT_FALSE(EqualFoldASCII("port", "ports"));
  EXPECT_EQ(HexEncode(std::string("\x00\x7f\xff", 3)), "007fff");
}

TEST(TextTest, AppendRuneRoundTrips) {
  for (char32_t r : {char32_t{0x41}, char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F3AE}}) {
    std::string s;
    AppendRune(s, r);
    const DecodedRune d = DecodeRune(s);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.size, s.size());
  }
  std::string s;
  AppendRune(s, 0xD800);
  EXPECT_EQ(s, "\xef\xbf\xbd");
}

}  // namespace
}  // namespace emberslate::base
