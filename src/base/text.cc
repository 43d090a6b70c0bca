/*
 * UTF-8 decoding and encoding that read each invalid byte as one U+FFFD, and the helpers built on
 * them: escaping for quoted values and log lines, code-point counting and cutting, Unicode
 * white-space trimming, lower-casing, replacement and hex. DecodeRune is the common step: each
 * loop decodes one code point, acts, then removes d.size bytes. That size is at least 1 for
 * nonempty input, so every loop ends. Character categories and lower-case mappings come from
 * utf8proc.
 */
#include "base/text.h"

#include <utf8proc.h>

namespace emberslate::base {

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[0];
  // ASCII bytes are their own code point.
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t r;
  char32_t min;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above fall to the else branch. The lead contributes its low
  // 5, 4 or 3 bits.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // A cut sequence consumes only its lead byte, so the bytes after it are decoded on their own.
  if (s.size() < need) return {kRuneError, 1};
  for (size_t i = 1; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  // Overlong forms (below min), values past U+10FFFF and surrogates fail. For example ED A0 80
  // decodes to 0xD800 and gives {kRuneError, 1}, so the three bytes become three errors.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, need};
}

void AppendRune(std::string& out, char32_t r) {
  // For example 0xE9 takes the two-byte branch: 0xC0|3 = C3, then 0x80|0x29 = A9.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Letters, marks, numbers, punctuation, symbols and the ASCII space: what a reader can see.
bool isPrint(char32_t r) {
  // The ASCII space is the only separator counted as printable. NBSP, U+2028, controls, format
  // characters such as U+200B and the remaining categories fall to default and get escaped.
  if (r == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void appendHex(std::string& out, uint32_t v, int digits) {
  // Emits `digits` nibbles, most significant first; 0x1b with 2 digits gives "1b".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(v >> shift) & 0xF]);
}

// Writes `s` with every code point a reader cannot see escaped, so that outside text can never
// start a new line or hide what follows it; `quoted` also escapes the quotation mark and the
// backslash, as text inside double quotes needs.
void appendEscaped(std::string& out, std::string_view s, bool quoted) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    // Only an invalid byte decodes as kRuneError with size 1. A genuine U+FFFD has size 3 and
    // stays printable. Each invalid byte is escaped alone with its own value.
    if (d.size == 1 && d.rune == kRuneError) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else if (quoted && (d.rune == '"' || d.rune == '\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(d.rune));
    } else if (isPrint(d.rune)) {
      // Copies the input's own bytes rather than re-encoding the code point.
      out.append(s.substr(0, d.size));
    } else {
      switch (d.rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (d.rune < ' ' || d.rune == 0x7F) {
            out += "\\x";
            appendHex(out, d.rune, 2);
          } else if (d.rune < 0x10000) {
            out += "\\u";
            appendHex(out, d.rune, 4);
          } else {
            out += "\\U";
            appendHex(out, d.rune, 8);
          }
      }
    }
    s.remove_prefix(d.size);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  // Room for the text unescaped plus two quotes; escapes only grow it.
  out.reserve(s.size() + 2);
  out.push_back('"');
  appendEscaped(out, s, /*quoted=*/true);
  out.push_back('"');
  return out;
}

std::string LogSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, /*quoted=*/false);
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    // Each invalid byte counts as one code point.
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

std::string_view FirstRunes(std::string_view s, size_t n) {
  size_t pos = 0;
  // Stops after n code points or at the end, so pos never passes s.size().
  for (size_t i = 0; i < n && pos < s.size(); ++i) pos += DecodeRune(s.substr(pos)).size;
  return s.substr(0, pos);
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A; U+200B lies outside and is not white space.
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (!IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    // Step back to the start of the last code point: at most 4 bytes, continuation bytes skipped.
    size_t start = s.size() - 1;
    // start never goes below s.size() - 3, so at most three continuation bytes are stepped back
    // over.
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const DecodedRune d = DecodeRune(s.substr(start));
    // If the decoded code point does not end exactly at the end, trimming stops there. This
    // happens for an invalid byte or stray continuation bytes, so "x\xff " loses only the space.
    if (start + d.size != s.size() || !IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::string ToLower(std::string_view s, InvalidBytes invalid) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      // ASCII path: only A to Z change, with no utf8proc call.
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      s.remove_prefix(1);
      continue;
    }
    const DecodedRune d = DecodeRune(s);
    // kKeep copies an invalid byte raw. With kReplace, the error code point goes through tolower
    // and AppendRune, giving EF BF BD.
    if (d.rune == kRuneError && d.size == 1 && invalid == InvalidBytes::kKeep) {
      out.push_back(s.front());
    } else {
      AppendRune(out,
                 static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  // The search resumes in the original text after each match, so inserted text is never rescanned.
  // `from` must not be empty, or find would keep returning `start`.
  for (size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
    out.append(text, start, at - start);
    out.append(to);
  }
  // start stays 0 only when nothing matched, so text is left untouched without a copy.
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first: 0x7f gives "7f".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

}  // namespace emberslate::base
