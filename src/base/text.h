// Text helpers shared by every module: Go-style quoting of values in messages, UTF-8 code-point
// counting and cutting, Unicode white-space trimming and a few ASCII helpers. All functions are
// pure and safe to call from any thread. Invalid UTF-8 never fails: each invalid byte counts as one
// code point (U+FFFD), as the rest of the program expects.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace emberslate::base {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the code point at the start of `s`. Gives the code point and its length in bytes; an
// empty input gives {kRuneError, 0}, an invalid byte {kRuneError, 1}.
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 form of `r` (U+FFFD for surrogates and values past U+10FFFF).
void AppendRune(std::string& out, char32_t r);

// A value in double quotes with backslash escapes, as messages quote user values: \" \\ \a \b \f
// \n \r \t \v, other control characters as \x.., invalid UTF-8 bytes as \x.., other unprintable
// code points as \u.... or \U........; printable Unicode is kept as it is.
std::string Quote(std::string_view s);

// Outside text (a device name, a label, a path, an error carrying either) made fit for one log
// line: escaped exactly as Quote escapes it — line feeds, every other C0 and C1 control character,
// DEL, U+2028, U+2029 and the other unprintable code points, and invalid UTF-8 bytes as \x.. —
// but without the surrounding quotes, and with quotation marks and backslashes kept as they are.
// Printable Unicode is kept as it is.
std::string LogSafe(std::string_view s);

// Number of code points in `s`.
size_t RuneCount(std::string_view s);

// The first `n` code points of `s` (all of `s` when it has fewer).
std::string_view FirstRunes(std::string_view s, size_t n);

// True for the Unicode white-space code points (tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t r);

// `s` without Unicode white space at either end.
std::string_view TrimSpace(std::string_view s);

// How ToLower treats bytes that are not UTF-8.
enum class InvalidBytes {
  kReplace,  // each becomes U+FFFD
  kKeep,     // each stays as it is, so keys made of names differing only there stay apart
};

// Unicode lower case, code point by code point.
std::string ToLower(std::string_view s, InvalidBytes invalid = InvalidBytes::kReplace);

// Replaces every occurrence of `from` (not empty) in `text` with `to`, left to right; a
// replacement is not searched again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// ASCII-only case folding; other bytes are left as they are.
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Lower-case hexadecimal digits of each byte, high nibble first.
std::string HexEncode(std::string_view bytes);

}  // namespace emberslate::base
