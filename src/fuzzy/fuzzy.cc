#include "fuzzy/fuzzy.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/text.h"
#include "fuzzy/internal.h"

namespace emberslate::fuzzy {

namespace {

constexpr std::string_view kStopWords[] = {"the", "a", "an"};

constexpr std::pair<std::string_view, std::string_view> kNumberWords[] = {
    {"zero", "0"},     {"one", "1"},      {"two", "2"},     {"three", "3"},     {"four", "4"},
    {"five", "5"},     {"six", "6"},      {"seven", "7"},   {"eight", "8"},     {"nine", "9"},
    {"ten", "10"},     {"eleven", "11"},  {"twelve", "12"}, {"thirteen", "13"}, {"fourteen", "14"},
    {"fifteen", "15"}, {"sixteen", "16"}, {"twenty", "20"},
};

// "i" is not among them: as a word it is far more often the pronoun than the numeral.
constexpr std::pair<std::string_view, std::string_view> kRomanNumerals[] = {
    {"ii", "2"},   {"iii", "3"},   {"iv", "4"},   {"v", "5"},   {"vi", "6"},
    {"vii", "7"},  {"viii", "8"},  {"ix", "9"},   {"x", "10"},  {"xi", "11"},
    {"xii", "12"}, {"xiii", "13"}, {"xiv", "14"}, {"xv", "15"}, {"xvi", "16"},
};

// Byte comparisons for the short texts the matcher deals in (tokens, names), where a plain loop
// beats a call to memcmp.
bool beginsWith(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != prefix[i]) return false;
  }
  return true;
}
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && beginsWith(a, b);
}
char* copyText(std::string_view from, char* to) {
  for (const char c : from) *to++ = c;
  return to;
}

template <size_t N>
std::string_view lookup(const std::pair<std::string_view, std::string_view> (&table)[N],
                        std::string_view word) {
  for (const auto& [from, to] : table) {
    if (sameText(from, word)) return to;
  }
  return {};
}

bool isStopWord(std::string_view word) {
  for (const std::string_view stop : kStopWords) {
    if (sameText(stop, word)) return true;
  }
  return false;
}

// The digits of a number word, or "". Only the few number words of the word's length are
// compared, each first on its first letter.
std::string_view numberWord(std::string_view word) {
  static constexpr size_t kLongest = 8;
  struct ByLength {
    std::pair<std::string_view, std::string_view> words[kLongest + 1][4];
    constexpr ByLength() : words() {
      size_t used[kLongest + 1] = {};
      for (const auto& entry : kNumberWords)
        words[entry.first.size()][used[entry.first.size()]++] = entry;
    }
  };
  static constexpr ByLength kByLength;
  if (word.size() > kLongest) return {};
  for (const auto& [from, to] : kByLength.words[word.size()]) {
    if (from.empty()) break;
    if (sameText(from, word)) return to;
  }
  return {};
}

// The digits of a Roman numeral, or "".
std::string_view romanNumeral(std::string_view word) {
  if (word.empty() || word.size() > 4) return {};
  for (const char c : word) {
    if (c != 'i' && c != 'v' && c != 'x') return {};
  }
  return lookup(kRomanNumerals, word);
}

// The accent folding of a lower-cased code point: its replacement text, or nullptr when the code
// point stays as it is.
const char* foldAccent(char32_t r) {
  switch (r) {
    case U'é':
    case U'è':
    case U'ê':
    case U'ë':
      return "e";
    case U'á':
    case U'à':
    case U'â':
    case U'ä':
    case U'ã':
    case U'å':
      return "a";
    case U'í':
    case U'ì':
    case U'î':
    case U'ï':
      return "i";
    case U'ó':
    case U'ò':
    case U'ô':
    case U'ö':
    case U'õ':
      return "o";
    case U'ú':
    case U'ù':
    case U'û':
    case U'ü':
      return "u";
    case U'ñ':
      return "n";
    case U'ç':
      return "c";
    case U'ß':
      return "ss";
    case U'™':
    case U'®':
    case U'©':
      return "";
    default:
      return nullptr;
  }
}

bool isLetterOrDigit(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

// What one ASCII byte becomes before splitting: itself (letters lower-cased, digits), a
// separator, nothing (the apostrophe) or " and ".
enum class AsciiClass : uint8_t { kKeep, kSpace, kDrop, kAnd };

struct AsciiTable {
  AsciiClass cls[128];
  char lower[128];
  constexpr AsciiTable() : cls(), lower() {
    for (int c = 0; c < 128; ++c) {
      lower[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      const char l = lower[c];
      if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
        cls[c] = AsciiClass::kKeep;
      } else if (c == '\'') {
        cls[c] = AsciiClass::kDrop;
      } else if (c == '&') {
        cls[c] = AsciiClass::kAnd;
      } else {
        cls[c] = AsciiClass::kSpace;
      }
    }
  }
};
constexpr AsciiTable kAscii;

// A query token matches a name token with a similarity of at least this; for an acronym step it
// must be near-equal.
constexpr double kTokenMatchFloor = 0.72;
constexpr double kNearEqualFloor = 0.9;

// Reusable buffers for scoring, so that a search over thousands of names allocates almost
// nothing after its first few candidates.
struct Scratch {
  std::vector<int> row_a, row_b;
  std::vector<char32_t> runes_a, runes_b;
  std::vector<uint8_t> used;    // name tokens taken by the token matching
  std::vector<uint8_t> failed;  // acronym search states known to fail
  // How often each ASCII byte occurs in the query's joined-up text; see bagDistance.
  std::array<int, 128> query_counts{};
};

void decodeRunes(std::string_view s, std::vector<char32_t>& out) {
  out.clear();
  while (!s.empty()) {
    const base::DecodedRune d = base::DecodeRune(s);
    out.push_back(d.rune);
    s.remove_prefix(d.size);
  }
}

bool isAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

size_t runeCount(std::string_view s, bool ascii) { return ascii ? s.size() : base::RuneCount(s); }

// Edit distance of two sequences with two rolling rows (the shorter sequence spans the row).
// `useful(d)` says whether a distance of d still matters to the caller; since the smallest value
// of a row never decreases further down, a row whose smallest value is no longer useful ends the
// computation early with that value, which is then a lower bound the caller discards.
template <class T, class Useful>
int editDistance(const T* a, size_t la, const T* b, size_t lb, Scratch& s, Useful useful) {
  if (la < lb) {
    std::swap(a, b);
    std::swap(la, lb);
  }
  if (lb == 0) return static_cast<int>(la);
  std::vector<int>& prev = s.row_a;
  std::vector<int>& cur = s.row_b;
  prev.resize(lb + 1);
  cur.resize(lb + 1);
  for (size_t j = 0; j <= lb; ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= la; ++i) {
    const T ca = a[i - 1];
    int* p = prev.data();
    int* c = cur.data();
    c[0] = static_cast<int>(i);
    int row_min = c[0];
    for (size_t j = 1; j <= lb; ++j) {
      const int substitute = p[j - 1] + (ca != b[j - 1] ? 1 : 0);
      const int v = std::min({p[j] + 1, c[j - 1] + 1, substitute});
      c[j] = v;
      row_min = std::min(row_min, v);
    }
    std::swap(prev, cur);
    if (!useful(row_min)) return row_min;
  }
  return prev[lb];
}

template <class Useful>
int levenshteinUntil(std::string_view a, bool a_ascii, std::string_view b, bool b_ascii, Scratch& s,
                     Useful useful) {
  if (a_ascii && b_ascii) {
    return editDistance(reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                        reinterpret_cast<const unsigned char*>(b.data()), b.size(), s, useful);
  }
  decodeRunes(a, s.runes_a);
  decodeRunes(b, s.runes_b);
  return editDistance(s.runes_a.data(), s.runes_a.size(), s.runes_b.data(), s.runes_b.size(), s,
                      useful);
}

// The largest d in [lo, hi] for which ok(d) holds, where ok holds up to some point and not
// after it and holds at lo; `guess` (an estimate made without dividing) saves most of the calls.
template <class Ok>
int largestWhere(int lo, int hi, int guess, Ok ok) {
  int d = std::clamp(guess, lo, hi);
  while (d > lo && !ok(d)) --d;
  while (d < hi && ok(d + 1)) ++d;
  return d;
}

// The number of edits that ratio allows for texts of up to kTabled code points at the two floors
// the scoring asks most often, worked out once with the very expression ratio uses, so that the
// common case needs no division at all.
constexpr int kTabled = 64;
struct AllowedEdits {
  int token_match[kTabled + 1];  // floor 0.72
  int near_equal[kTabled + 1];   // floor 0.9
};
AllowedEdits makeAllowedEdits() {
  AllowedEdits t{};
  for (int longest = 1; longest <= kTabled; ++longest) {
    const auto reaches = [longest](int d, double floor) {
      return 1 - static_cast<double>(d) / static_cast<double>(longest) >= floor;
    };
    t.token_match[longest] =
        largestWhere(0, longest, 0, [&](int d) { return reaches(d, kTokenMatchFloor); });
    t.near_equal[longest] =
        largestWhere(0, longest, 0, [&](int d) { return reaches(d, kNearEqualFloor); });
  }
  return t;
}
const AllowedEdits kAllowedEdits = makeAllowedEdits();

// Whether the edit distance of two sequences is at most 1, in one pass.
template <class T>
bool withinOneEdit(const T* a, size_t la, const T* b, size_t lb) {
  if (la < lb) {
    std::swap(a, b);
    std::swap(la, lb);
  }
  if (la - lb > 1) return false;
  size_t i = 0;
  while (i < lb && a[i] == b[i]) ++i;
  if (i == lb) return true;  // equal, or `a` has one more at the end
  // The first difference is the one edit: a substitution, or a deletion from the longer.
  return la == lb ? std::equal(a + i + 1, a + la, b + i + 1) : std::equal(a + i + 1, a + la, b + i);
}

bool withinOneEditText(std::string_view a, bool a_ascii, std::string_view b, bool b_ascii,
                       Scratch& s) {
  if (a_ascii && b_ascii) {
    return withinOneEdit(a.data(), a.size(), b.data(), b.size());
  }
  decodeRunes(a, s.runes_a);
  decodeRunes(b, s.runes_b);
  return withinOneEdit(s.runes_a.data(), s.runes_a.size(), s.runes_b.data(), s.runes_b.size());
}

// Below every floor the scoring asks for.
constexpr double kBelowFloor = -1;

// ratio(a, b) when it is at least `floor` (0 to 1); otherwise kBelowFloor. The floor allows only
// a few edits, which the lengths often rule out at once and a single pass or a table cut short
// settle otherwise. `ascii` says that both texts are known to be ASCII.
double ratioAtLeast(std::string_view a, std::string_view b, bool ascii, double floor, Scratch& s) {
  if (sameText(a, b)) return 1;
  if (a.empty() || b.empty()) return 0;
  const bool a_ascii = ascii || isAscii(a), b_ascii = ascii || isAscii(b);
  const size_t la = runeCount(a, a_ascii), lb = runeCount(b, b_ascii);
  const int longest = static_cast<int>(std::max(la, lb));
  const int diff = static_cast<int>(la > lb ? la - lb : lb - la);
  const auto ratioOf = [longest](int d) {
    return 1 - static_cast<double>(d) / static_cast<double>(longest);
  };
  // The most edits that still reach the floor.
  int most;
  if (longest <= kTabled && floor == kTokenMatchFloor) {
    most = kAllowedEdits.token_match[longest];
  } else if (longest <= kTabled && floor == kNearEqualFloor) {
    most = kAllowedEdits.near_equal[longest];
  } else if (ratioOf(0) < floor) {
    return kBelowFloor;
  } else {
    most = largestWhere(0, longest, 0, [&](int d) { return ratioOf(d) >= floor; });
  }
  // The texts differ, so they are at least one edit apart.
  if (diff > most || most == 0) return kBelowFloor;
  if (most == 1) {
    return withinOneEditText(a, a_ascii, b, b_ascii, s) ? ratioOf(1) : kBelowFloor;
  }
  const int d =
      levenshteinUntil(a, a_ascii, b, b_ascii, s, [most](int dist) { return dist <= most; });
  return d <= most ? ratioOf(d) : kBelowFloor;
}

// tokenSim(a, b) when it is at least `floor` (0 to 1); otherwise a value below `floor`.
double tokenSimAtLeast(std::string_view a, std::string_view b, bool ascii, double floor,
                       Scratch& s) {
  if (sameText(a, b)) return 1;
  if (a.size() >= 3 && beginsWith(b, a)) return 0.9;
  if (a.size() < 3 || b.size() < 3) return 0;
  return ratioAtLeast(a, b, ascii, floor, s);
}

// A text in the forms the scoring compares: its tokens, joined with single spaces, and joined
// with nothing. Assign reuses the buffers of the previous text, so tokenising name after name
// allocates only when a name is longer than every one before it.
class TokenText {
 public:
  void Assign(std::string_view text);

  size_t size() const { return tokens_.size(); }
  bool empty() const { return tokens_.empty(); }
  std::string_view token(size_t i) const { return tokens_[i]; }
  std::span<const std::string_view> tokens() const { return tokens_; }
  std::string_view joined() const { return joined_view_; }
  std::string_view compact() const { return compact_view_; }
  // True when every byte is ASCII, so code points and bytes coincide.
  bool ascii() const { return ascii_; }
  size_t compactRunes() const { return compact_runes_; }

 private:
  void clean(std::string_view text);

  // The buffers only ever grow (see growTo); the views say how much of each is in use.
  std::string clean_;
  std::vector<std::string_view> words_;  // into clean_
  std::string joined_;
  std::string compact_;
  std::string_view joined_view_;
  std::string_view compact_view_;
  std::vector<std::string_view> tokens_;  // into joined_
  bool ascii_ = true;
  size_t compact_runes_ = 0;
};

// Makes `buffer` at least `size` bytes long, never shorter: texts are written into it through
// pointers and measured by views, so a buffer that has grown for one long name serves every
// shorter one after it without being filled again.
void growTo(std::string& buffer, size_t size) {
  if (buffer.size() < size) buffer.resize(std::max(size, 2 * buffer.size()));
}

// Writes the UTF-8 form of `r` (U+0080 or above) and returns the end of what it wrote.
char* putRune(char* out, char32_t r) {
  if (r < 0x800) {
    *out++ = static_cast<char>(0xC0 | (r >> 6));
  } else if (r < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (r >> 12));
    *out++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (r >> 18));
    *out++ = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  }
  *out++ = static_cast<char>(0x80 | (r & 0x3F));
  return out;
}

// Lower-cases, folds accents, spells "&" as " and ", drops apostrophes, and splits the text into
// words at everything that is not a letter or a digit. Each step maps one code point to a text
// on its own, so one pass does them all in order. The words are written one after another into
// clean_ (no separators are needed, as words_ holds where each one is).
void TokenText::clean(std::string_view text) {
  // No input byte grows into more than three output bytes ("&" into "and"; a lower-cased code
  // point is at most one byte longer than its capital, which has at least two).
  growTo(clean_, text.size() * 3);
  words_.clear();
  char* out = clean_.data();
  char* word = nullptr;  // start of the word being written, if any
  const auto endWord = [&] {
    if (word != nullptr && out > word) words_.emplace_back(word, static_cast<size_t>(out - word));
    word = nullptr;
  };
  const auto inWord = [&] {
    if (word == nullptr) word = out;
  };
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (kAscii.cls[c]) {
        case AsciiClass::kKeep:
          inWord();
          *out++ = kAscii.lower[c];
          break;
        case AsciiClass::kSpace:
          endWord();
          break;
        case AsciiClass::kDrop:
          break;
        case AsciiClass::kAnd:
          endWord();
          inWord();
          out = std::copy_n("and", 3, out);
          endWord();
          break;
      }
      ++i;
      continue;
    }
    const base::DecodedRune d = base::DecodeRune(text.substr(i));
    i += d.size;
    const auto lower =
        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune)));
    if (const char* folded = foldAccent(lower)) {
      // ™, ® and © vanish without splitting the word they stand in.
      if (*folded) inWord();
      while (*folded) *out++ = *folded++;
    } else if (lower == U'’') {
      // dropped like the straight apostrophe: "assassin’s" matches "assassins"
    } else if (lower < 0x80) {
      // A few capitals (the Kelvin sign, dotted I) lower-case into ASCII letters.
      if (kAscii.cls[lower] == AsciiClass::kKeep) {
        inWord();
        *out++ = static_cast<char>(lower);
      } else {
        endWord();
      }
    } else if (isLetterOrDigit(lower)) {
      inWord();
      out = putRune(out, lower);
      ascii_ = false;
    } else {
      endWord();
    }
  }
  endWord();
}

void TokenText::Assign(std::string_view text) {
  ascii_ = true;
  clean(text);

  // Written through pointers into buffers sized for the worst case (a separator per word, and a
  // word grows by at most one byte: "x" becomes "10"), so the token views stay valid.
  size_t letters = 0;
  for (const std::string_view word : words_) letters += word.size();
  growTo(joined_, letters + 2 * words_.size());
  growTo(compact_, letters + words_.size());
  char* const joined_start = joined_.data();
  char* const compact_start = compact_.data();
  char* jp = joined_start;
  char* cp = compact_start;
  tokens_.clear();
  const size_t n = words_.size();
  for (size_t j = 0; j < n; ++j) {
    std::string_view word = words_[j];
    if (j == 0 && n >= 2 && isStopWord(word)) continue;
    if (std::string_view digits = numberWord(word); !digits.empty()) {
      word = digits;
    } else if (std::string_view roman = romanNumeral(word);
               !roman.empty() && (j > 0 || (n == 1 && word.size() > 1))) {
      word = roman;
    }
    if (jp != joined_start) *jp++ = ' ';
    tokens_.emplace_back(jp, word.size());
    jp = copyText(word, jp);
    cp = copyText(word, cp);
  }
  joined_view_ = std::string_view(joined_start, static_cast<size_t>(jp - joined_start));
  compact_view_ = std::string_view(compact_start, static_cast<size_t>(cp - compact_start));
  compact_runes_ = runeCount(compact_view_, ascii_);
}

// The acronym search from query token i at name token j: the query token either is near-equal to
// t[j] or spells the initials of the next name tokens, and the rest of the query follows on
// directly. Failed states are remembered, which keeps repetitive names from making the search
// exponential without changing its answer.
class AcronymSearch {
 public:
  // `ascii` says that every token is known to be ASCII.
  AcronymSearch(std::span<const std::string_view> q, std::span<const std::string_view> t,
                bool ascii, Scratch& s)
      : q_(q), t_(t), ascii_(ascii), s_(s) {
    s_.failed.assign((q_.size() + 1) * (t_.size() + 1) * 2, 0);
  }

  bool Run() {
    for (size_t j = 0; j < t_.size(); ++j) {
      if (at(0, j, false)) return true;
    }
    return false;
  }

 private:
  bool from(size_t i, size_t j, bool used) {
    if (i == q_.size()) return used;
    if (j >= t_.size()) return false;
    uint8_t& failed = s_.failed[(i * (t_.size() + 1) + j) * 2 + (used ? 1 : 0)];
    if (failed) return false;
    if (at(i, j, used)) return true;
    failed = 1;
    return false;
  }

  bool at(size_t i, size_t j, bool used) {
    const std::string_view word = q_[i];
    if (tokenSimAtLeast(word, t_[j], ascii_, kNearEqualFloor, s_) >= kNearEqualFloor &&
        from(i + 1, j + 1, used)) {
      return true;
    }
    if (word.size() >= 2 && t_.size() - j >= word.size()) {
      for (size_t k = 0; k < word.size(); ++k) {
        if (t_[j + k].empty() || t_[j + k][0] != word[k]) return false;
      }
      if (from(i + 1, j + word.size(), true)) return true;
    }
    return false;
  }

  std::span<const std::string_view> q_;
  std::span<const std::string_view> t_;
  bool ascii_;
  Scratch& s_;
};

// Counts the query's bytes for bagDistance; an ASCII query only.
void countQuery(const TokenText& q, Scratch& s) {
  s.query_counts.fill(0);
  if (!q.ascii()) return;
  for (const char c : q.compact()) ++s.query_counts[static_cast<unsigned char>(c)];
}

// A lower bound on the edit distance of the query's and a name's joined-up texts (both ASCII):
// the larger number of bytes either has that the other lacks. Each edit mends at most one such
// byte on each side. It needs a pass over the name only, where the distance needs a table.
int bagDistance(const TokenText& q, std::string_view name, Scratch& s) {
  int unmatched_query = static_cast<int>(q.compact().size());
  for (const char c : name) {
    int& count = s.query_counts[static_cast<unsigned char>(c)];
    if (count > 0) --unmatched_query;
    --count;
  }
  for (const char c : name) ++s.query_counts[static_cast<unsigned char>(c)];
  const int unmatched_name =
      static_cast<int>(name.size()) - (static_cast<int>(q.compact().size()) - unmatched_query);
  return std::max(unmatched_query, unmatched_name);
}

constexpr double kNoFloor = -std::numeric_limits<double>::infinity();

// Score of the tokenised query `q` against the tokenised name `n`. Scores below `need` are of no
// interest to the caller: for them the result is some value below `need` (never above the true
// score), which lets hopeless candidates skip the costly rules. Scores at or above `need` are
// exact. `s.query_counts` must hold countQuery(q).
double scoreTokens(const TokenText& q, const TokenText& n, double need, Scratch& s) {
  if (q.empty() || n.empty()) return 0;
  if (sameText(q.joined(), n.joined())) return 1;
  if (sameText(q.compact(), n.compact())) return 0.97;

  const auto qs = static_cast<double>(q.joined().size());
  const auto ns = static_cast<double>(n.joined().size());
  const auto qc = static_cast<double>(q.compact().size());
  const auto nc = static_cast<double>(n.compact().size());
  const bool ascii = q.ascii() && n.ascii();
  double best = 0;
  const auto raise = [&best](double v) { best = std::max(best, v); };
  // Whether a rule worth `v` (or at most `v`) could still change the outcome.
  const auto matters = [&](double v) { return v > best && v >= need; };

  // The cheap rules first: the best score they give lets the costly ones be skipped.
  if (beginsWith(n.joined(), q.joined())) raise(0.86 + 0.1 * qs / ns);
  if (q.compact().size() >= 3 && beginsWith(n.compact(), q.compact())) {
    raise(0.84 + 0.1 * qc / nc);
  }
  if (q.size() == 1 && q.token(0).size() >= 2 && n.size() >= 2) {
    const std::string_view word = q.token(0);
    bool prefix = n.size() >= word.size();
    for (size_t k = 0; prefix && k < word.size(); ++k) prefix = n.token(k)[0] == word[k];
    if (prefix && n.size() == word.size()) {
      raise(0.88);
    } else if (prefix && word.size() >= 3) {
      raise(0.8);
    }
  }
  if (q.compact().size() >= 4 && n.compact().find(q.compact()) != std::string_view::npos) {
    raise(0.7 + 0.15 * qc / nc);
  }

  if (q.size() >= 2 && matters(0.85) && AcronymSearch(q.tokens(), n.tokens(), ascii, s).Run()) {
    raise(0.85);
  }

  // Token matching. Every similarity is at most 1, so m matches give at most tokenScore(m, m);
  // once the matches still possible cannot matter, the rest of the query is not looked at.
  const auto tokenScore = [&](size_t m, double sum) {
    const auto mm = static_cast<double>(m);
    return (0.62 * mm / static_cast<double>(q.size()) + 0.26 * mm / static_cast<double>(n.size()) +
            0.04) *
           (sum / mm);
  };
  const auto mayMatter = [&](size_t matches, size_t next) {
    const size_t most = matches + std::min(q.size() - next, n.size() - matches);
    return most > 0 && matters(tokenScore(most, static_cast<double>(most)));
  };
  if (mayMatter(0, 0)) {
    s.used.assign(n.size(), 0);
    size_t matches = 0;
    double sum = 0;
    bool abandoned = false;
    for (size_t i = 0; i < q.size(); ++i) {
      if (!mayMatter(matches, i)) {
        abandoned = true;
        break;
      }
      double best_sim = 0;
      size_t best_j = n.size();
      for (size_t j = 0; j < n.size(); ++j) {
        if (s.used[j]) continue;
        // Below the floor a candidate could neither be taken nor beat the current best, so its
        // exact value is not needed.
        const double sim =
            tokenSimAtLeast(q.token(i), n.token(j), ascii, std::max(kTokenMatchFloor, best_sim), s);
        if (sim > best_sim) {
          best_sim = sim;
          best_j = j;
        }
      }
      if (best_j < n.size() && best_sim >= kTokenMatchFloor) {
        s.used[best_j] = 1;
        ++matches;
        sum += best_sim;
      }
    }
    if (!abandoned && matches > 0) raise(tokenScore(matches, sum));
  }

  // The whole-text ratio, the costliest rule, last. Qc and Nc differ here and neither is empty.
  // The length difference and (for ASCII) the bag distance bound the edit distance from below;
  // the table itself stops as soon as its rows show more edits than the rule can afford.
  const size_t lq = q.compactRunes(), ln = n.compactRunes();
  const int longest = static_cast<int>(std::max(lq, ln));
  const auto ratioMatters = [&](int d) {
    return matters(0.9 * (1 - static_cast<double>(d) / static_cast<double>(longest)));
  };
  int fewest = static_cast<int>(lq > ln ? lq - ln : ln - lq);
  if (ratioMatters(fewest) && ascii) fewest = std::max(fewest, bagDistance(q, n.compact(), s));
  if (ratioMatters(fewest)) {
    const double floor = std::max(best, need);  // best >= 0, so never -inf
    const int most =
        largestWhere(fewest, longest, static_cast<int>(longest * (1 - floor / 0.9)), ratioMatters);
    const int d = levenshteinUntil(q.compact(), q.ascii(), n.compact(), n.ascii(), s,
                                   [most](int dist) { return dist <= most; });
    if (d <= most) raise(0.9 * (1 - static_cast<double>(d) / static_cast<double>(longest)));
  }

  return std::min(best, 1.0);
}

// The best score of the tokenised query against a name and its aliases, tokenised by `next`
// (which gives the next text, or null when there is none), plus the boost, at most 1.05; exact
// when the result reaches `minimum` (see scoreTokens).
template <class Next>
double scoreNames(const TokenText& q, double boost, double minimum, Scratch& s, Next next) {
  if (q.empty()) return 0;
  // A kept item scores at least `minimum`, so its best name scores at least `minimum` less the
  // boost; the margin absorbs the rounding of that subtraction (a few more names than needed are
  // scored exactly). Without a positive minimum, or with a negative boost, a name scoring 0 can
  // be kept where a slightly better one is not, so every name is scored exactly.
  const double need = minimum > 0 && boost >= 0 ? minimum - boost - 1e-9 : kNoFloor;
  double best = 0;
  for (const TokenText* n = next(); n != nullptr; n = next()) {
    best = std::max(best, scoreTokens(q, *n, need, s));
    if (best >= 1) break;  // no alias can do better than a full match
  }
  if (best <= 0) return 0;
  return std::min(best + boost, 1.05);
}

// ScoreItem for a tokenised query, tokenising the names into `n`.
double scoreItem(const TokenText& q, const Item& item, double minimum, TokenText& n, Scratch& s) {
  size_t k = 0;
  return scoreNames(q, item.boost, minimum, s, [&]() -> const TokenText* {
    if (k > item.aliases.size()) return nullptr;
    n.Assign(k == 0 ? std::string_view(item.name) : std::string_view(item.aliases[k - 1]));
    ++k;
    return &n;
  });
}

struct Hit {
  double score;
  size_t index;  // in the order of all candidates
  const Item* item;
};

// The best `limit` hits (all when `limit` is not above 0) as results, best first.
std::vector<Result> best(std::vector<Hit>& hits, int limit) {
  // The index as the last key makes the order total, so a partial sort keeps exactly the results
  // a stable sort would put first.
  const auto better = [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    const size_t la = a.item->name.size(), lb = b.item->name.size();
    if (la != lb) return la < lb;
    return a.index < b.index;
  };
  const size_t keep = limit > 0 ? std::min(hits.size(), static_cast<size_t>(limit)) : hits.size();
  std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(keep), hits.end(), better);
  std::vector<Result> results;
  results.reserve(keep);
  for (size_t k = 0; k < keep; ++k) results.push_back({*hits[k].item, hits[k].score});
  return results;
}

}  // namespace

std::vector<std::string> Tokens(std::string_view text) {
  TokenText t;
  t.Assign(text);
  return {t.tokens().begin(), t.tokens().end()};
}

std::string Normalize(std::string_view text) {
  TokenText t;
  t.Assign(text);
  return std::string(t.joined());
}

double Score(std::string_view query, std::string_view name) {
  TokenText q, n;
  q.Assign(query);
  n.Assign(name);
  Scratch s;
  countQuery(q, s);
  return scoreTokens(q, n, kNoFloor, s);
}

double ScoreItem(std::string_view query, const Item& item) {
  TokenText q, n;
  q.Assign(query);
  Scratch s;
  countQuery(q, s);
  return scoreItem(q, item, kNoFloor, n, s);
}

std::vector<Result> Search(std::string_view query, std::span<const Item> items, int limit,
                           double minimum) {
  if (base::TrimSpace(query).empty()) return {};
  TokenText q, n;
  q.Assign(query);
  Scratch s;
  countQuery(q, s);

  std::vector<Hit> hits;
  for (size_t i = 0; i < items.size(); ++i) {
    const double score = scoreItem(q, items[i], minimum, n, s);
    if (score >= minimum) hits.push_back({score, i, &items[i]});
  }
  return best(hits, limit);
}

// ---- Index.

struct Index::Part {
  explicit Part(std::vector<Item> list) : items(std::move(list)) {
    first.reserve(items.size() + 1);
    for (const Item& item : items) {
      first.push_back(texts.size());
      add(item.name);
      for (const std::string& alias : item.aliases) add(alias);
    }
    first.push_back(texts.size());
  }
  void add(std::string_view text) {
    // Each text on its own: the tokens are views into the text's buffers, which must not move.
    texts.push_back(std::make_unique<TokenText>());
    texts.back()->Assign(text);
  }

  std::vector<Item> items;
  std::vector<std::unique_ptr<TokenText>> texts;  // each item's name, then its aliases
  std::vector<size_t> first;                      // where each item's texts begin, and the end
};

Index::Index(std::vector<Item> items) {
  if (!items.empty()) parts_.push_back(std::make_shared<const Part>(std::move(items)));
}

Index::Index(std::vector<Item> items, const Index& rest) : Index(std::move(items)) {
  parts_.insert(parts_.end(), rest.parts_.begin(), rest.parts_.end());
}

size_t Index::size() const {
  size_t n = 0;
  for (const auto& part : parts_) n += part->items.size();
  return n;
}

void Index::ForEach(const std::function<void(const Item&)>& f) const {
  for (const auto& part : parts_) {
    for (const Item& item : part->items) f(item);
  }
}

std::vector<Result> Search(std::string_view query, const Index& index, int limit, double minimum) {
  if (base::TrimSpace(query).empty()) return {};
  TokenText q;
  q.Assign(query);
  Scratch s;
  countQuery(q, s);

  std::vector<Hit> hits;
  size_t base = 0;
  for (const auto& part : index.parts_) {
    for (size_t i = 0; i < part->items.size(); ++i) {
      size_t k = part->first[i];
      const size_t end = part->first[i + 1];
      const double score = scoreNames(
          q, part->items[i].boost, minimum, s,
          [&]() -> const TokenText* { return k < end ? part->texts[k++].get() : nullptr; });
      if (score >= minimum) hits.push_back({score, base + i, &part->items[i]});
    }
    base += part->items.size();
  }
  return best(hits, limit);
}

namespace internal {

int levenshtein(std::string_view a, std::string_view b) {
  Scratch s;
  return levenshteinUntil(a, isAscii(a), b, isAscii(b), s, [](int) { return true; });
}

double ratio(std::string_view a, std::string_view b) {
  if (a == b) return 1;
  if (a.empty() || b.empty()) return 0;
  const size_t longest = std::max(base::RuneCount(a), base::RuneCount(b));
  return 1 - static_cast<double>(levenshtein(a, b)) / static_cast<double>(longest);
}

double tokenSim(std::string_view a, std::string_view b) {
  if (a == b) return 1;
  if (a.size() >= 3 && b.starts_with(a)) return 0.9;
  if (a.size() < 3 || b.size() < 3) return 0;
  return ratio(a, b);
}

bool mixedAcronym(std::span<const std::string_view> q, std::span<const std::string_view> t) {
  Scratch s;
  return AcronymSearch(q, t, /*ascii=*/false, s).Run();
}

}  // namespace internal

}  // namespace emberslate::fuzzy
