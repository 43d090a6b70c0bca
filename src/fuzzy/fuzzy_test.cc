/*
 * Checks the matcher's normalisation, scoring, item scoring and search against hand-worked cases,
 * then its internal building blocks, then compares randomly built phrases in bulk. The bulk tests
 * hold Score to plainScore, a step-by-step restatement of the rules, hold Search to ScoreItem run
 * on one item at a time plus a stable sort, and hold an Index to the same search over a flat list.
 * Every random generator has a fixed seed, so any failure shows up again on the next run.
 */
#include "fuzzy/fuzzy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fuzzy/internal.h"

namespace emberslate::fuzzy {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each case names the rule it checks. The cases fix how the rules combine: "V" alone stays "v"
// while "II" alone becomes "2", and "The V" gives "5" because V is still the second of two words
// when numerals are judged, so the article is dropped only after that.
TEST(NormalizeTest, Names) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"leading article dropped", "The Legend of Zelda", "legend of zelda"},
      {"lone article kept", "The", "the"},
      {"article a", "A Way Out", "way out"},
      {"accents, signs and ampersand", "Pokémon™ Sword & Shield", "pokemon sword and shield"},
      {"roman numeral after the first word", "Final Fantasy VII", "final fantasy 7"},
      {"number word", "Rocky Two", "rocky 2"},
      {"roman letter as first word", "X-Men", "x men"},
      {"lone one-letter numeral", "V", "v"},
      {"lone longer numeral", "II", "2"},
      {"numeral after a dropped article", "The V", "5"},
      {"article only at the start", "Escape the Room", "escape the room"},
      {"i is no numeral", "Rocky I", "rocky i"},
      {"seventeen is not in the table", "Twenty Seventeen", "20 seventeen"},
      {"apostrophes dropped", "Assassin's Creed Assassin’s", "assassins creed assassins"},
      {"capital accents fold after lower-casing", "ÉLAN ÀÇÑÜ", "elan acnu"},
      {"sharp s", "Straße", "strasse"},
      {"signs vanish without splitting", "Foo™Bar®", "foobar"},
      {"letters outside the table kept", "Ørsted Ýr", "ørsted ýr"},
      {"other scripts lower-cased", "ПРИВЕТ 東京", "привет 東京"},
      {"decimal digits of other scripts", "Level ٣", "level ٣"},
      {"combining mark splits the word", "Poke\u0301mon", "poke mon"},
      {"invalid bytes separate",
       "ab\xff"
       "cd",
       "ab cd"},
      {"punctuation and white space", "  Half-Life 2:\tEpisode\u00a0Two!! ",
       "half life 2 episode 2"},
      {"nothing but punctuation", "?!… —", ""},
      {"empty", "", ""},
  };
  // The case name goes with each failure, so the broken rule can be seen without counting table
  // rows.
  for (const Case& c : cases) {
    EXPECT_EQ(Normalize(c.text), c.want) << c.name;
  }
}

TEST(TokensTest, SplitsIntoWords) {
  EXPECT_THAT(Tokens("The Legend of Zelda"), ElementsAre("legend", "of", "zelda"));
  EXPECT_THAT(Tokens("Rock & Roll"), ElementsAre("rock", "and", "roll"));
  EXPECT_THAT(Tokens("--"), IsEmpty());
}

// Expected values are written as their formulas. For example "mine" against "Minecraft" is a
// prefix of 4 bytes out of 9, giving 0.86 + 0.1 × 4/9 ≈ 0.904. "mincraft" is one token at ratio 1
// − 1/9, matched against a one-word name, giving (0.62 + 0.26 + 0.04) × 0.889 ≈ 0.818.
TEST(ScoreTest, Rules) {
  struct Case {
    std::string name;
    std::string query;
    std::string target;
    double want;
  };
  const Case cases[] = {
      {"same words", "minecraft", "Minecraft", 1},
      {"same words after normalising", "final fantasy seven", "Final Fantasy VII", 1},
      {"same letters, different spacing", "spiderman", "Spider-Man", 0.97},
      {"initials begin the name", "gta", "Grand Theft Auto V", 0.8},
      {"acronym and a word", "gta 5", "Grand Theft Auto V", 0.85},
      {"initials equal the name", "ff", "Final Fantasy", 0.88},
      {"prefix of the spaced name", "mine", "Minecraft", 0.86 + 0.1 * 4 / 9},
      {"prefix of the joined name", "spiderm", "Spider-Man", 0.84 + 0.1 * 7 / 9},
      {"words in another order", "fantasy final", "Final Fantasy", 0.62 + 0.26 + 0.04},
      {"a typo", "mincraft", "Minecraft", (0.62 + 0.26 + 0.04) * (1 - 1.0 / 9)},
      {"words in another order, one more in the name", "mario kart", "Kart Mario Deluxe",
       (0.62 * 2 / 2 + 0.26 * 2 / 3 + 0.04) * (2.0 / 2)},
      {"inside the name", "craft", "Minecraft", 0.7 + 0.15 * 5 / 9},
      {"only the whole-text ratio", "abcdefgh", "abcdxyzw", 0.9 * (1 - 4.0 / 8)},
      {"empty query", "", "Minecraft", 0},
      {"punctuation-only query", "?!.", "Minecraft", 0},
      {"empty name", "minecraft", "", 0},
      {"unrelated", "qq", "Minecraft", 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Score(c.query, c.target), c.want) << c.name;
  }
  // Exactly, not merely close: callers compare against thresholds such as 0.8.
  EXPECT_EQ(Score("gta", "Grand Theft Auto V"), 0.8);
  EXPECT_EQ(Score("gta 5", "Grand Theft Auto V"), 0.85);
}

// Tries every ordered pair, including each text against itself, so both argument orders and exact
// matches are covered.
TEST(ScoreTest, StaysBetweenZeroAndOne) {
  const char* texts[] = {"a", "the the", "x", "gta", "Grand Theft Auto", "zzzz", "ÉÉÉ", "1 2 3"};
  for (const char* a : texts) {
    for (const char* b : texts) {
      const double s = Score(a, b);
      EXPECT_GE(s, 0) << a << " / " << b;
      EXPECT_LE(s, 1) << a << " / " << b;
    }
  }
}

// "alias beats the name": "music" is a 5-byte prefix of the 12-byte "music player", giving 0.86 +
// 0.1 × 5/12 ≈ 0.902, which is more than "Spotify" gets. A boost of 0.5 on a score of 1 stops at
// 1.05.
TEST(ScoreItemTest, BestNameAndBoost) {
  struct Case {
    std::string name;
    std::string query;
    Item item;
    double want;
  };
  const Case cases[] = {
      {"boost on a full match", "spotify", {.name = "Spotify", .boost = 0.04}, 1.04},
      {"boost never lifts a non-match", "qq", {.name = "Spotify", .boost = 0.04}, 0},
      {"boost capped", "spotify", {.name = "Spotify", .boost = 0.5}, 1.05},
      {"alias beats the name",
       "music",
       {.name = "Spotify", .aliases = {"music player"}},
       0.86 + 0.1 * 5 / 12},
      {"name beats an alias", "spotify", {.name = "Spotify", .aliases = {"spot"}}, 1},
      {"empty query", " ", {.name = "Spotify", .boost = 0.04}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ScoreItem(c.query, c.item), c.want) << c.name;
  }
}

// Returns the ids, not the names, in result order, so ElementsAre can check the ranking.
std::vector<std::string> names(const std::vector<Result>& results) {
  std::vector<std::string> out;
  for (const Result& r : results) out.push_back(r.item.id);
  return out;
}

// Every "Minecraft" variant normalises to "minecraft" and scores 1. The ties then sort by byte
// length: short (9), first and second (10 each, kept in input order), long (12). "prefix" scores
// 0.86 + 0.1 × 9/18 = 0.91, and its boosted twin "button" reaches 0.95, which puts it first
// despite its longer name. "Terraria" falls below 0.5 and is left out.
TEST(SearchTest, OrdersByScoreThenNameLengthThenInput) {
  const std::vector<Item> items = {
      {.id = "long", .name = "Minecraft!!!"},
      {.id = "other", .name = "Terraria"},
      {.id = "first", .name = "Minecraft?"},
      {.id = "short", .name = "Minecraft"},
      {.id = "second", .name = "Minecraft!"},
      {.id = "prefix", .name = "Minecraft Dungeons"},
      {.id = "button", .name = "Minecraft Dungeons!", .boost = 0.04},
  };
  const std::vector<Result> results = Search("minecraft", items, 0, 0.5);
  EXPECT_THAT(names(results), ElementsAre("short", "first", "second", "long", "button", "prefix"));
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0].score, 1);
  EXPECT_EQ(results[0].item, items[3]);
  // The boost is added exactly, with no rounding in between.
  EXPECT_DOUBLE_EQ(results[4].score, results[5].score + 0.04);
}

TEST(SearchTest, LimitAndMinimum) {
  const std::vector<Item> items = {
      {.id = "a", .name = "Minecraft"},
      {.id = "b", .name = "Minecraft Dungeons"},
      {.id = "c", .name = "Terraria"},
  };
  EXPECT_THAT(names(Search("minecraft", items, 1, 0.5)), ElementsAre("a"));
  // At 0.99 "Minecraft Dungeons" (0.91) drops out and only the exact match is left.
  EXPECT_THAT(names(Search("minecraft", items, 0, 0.99)), ElementsAre("a"));
  // A minimum of 0 keeps even the candidates that do not match.
  EXPECT_THAT(names(Search("minecraft", items, 0, 0)), ElementsAre("a", "b", "c"));
}

// Unlike a minimum of 0 in the previous test, which keeps non-matching items, a blank query
// returns nothing at all.
TEST(SearchTest, BlankQueryFindsNothing) {
  const std::vector<Item> items = {{.id = "a", .name = "Minecraft"}};
  EXPECT_THAT(Search("   \t ", items, 0, 0), IsEmpty());
  EXPECT_THAT(Search("", items, 0, 0), IsEmpty());
}

// Each case runs in both orders, since the distance must be symmetric. "héllo" counts as one
// substitution even though é takes two bytes.
TEST(LevenshteinTest, CountsCodePoints) {
  struct Case {
    std::string a, b;
    int want;
  };
  const Case cases[] = {
      {"kitten", "sitting", 3}, {"", "abc", 3},        {"abc", "", 3},      {"flaw", "lawn", 2},
      {"héllo", "hello", 1},    {"日本", "日本語", 1}, {"same", "same", 0}, {"ab", "ba", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::levenshtein(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(internal::levenshtein(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(RatioTest, Rules) {
  EXPECT_EQ(internal::ratio("", ""), 1);
  EXPECT_EQ(internal::ratio("abc", ""), 0);
  EXPECT_DOUBLE_EQ(internal::ratio("abcd", "abce"), 0.75);
  // Characters, not bytes: one substitution among three characters.
  EXPECT_DOUBLE_EQ(internal::ratio("日本語", "日本人"), 1 - 1.0 / 3);
}

// "mi" begins "minecraft" yet scores 0, because tokens under 3 bytes only count when they are
// equal. "zeldo" falls through to ratio: 1 − 1/5 = 0.8.
TEST(TokenSimTest, Rules) {
  EXPECT_EQ(internal::tokenSim("ab", "ab"), 1);
  EXPECT_EQ(internal::tokenSim("min", "minecraft"), 0.9);
  EXPECT_EQ(internal::tokenSim("mi", "minecraft"), 0);
  EXPECT_EQ(internal::tokenSim("minecraft", "ab"), 0);
  EXPECT_DOUBLE_EQ(internal::tokenSim("zeldo", "zelda"), 0.8);
}

TEST(MixedAcronymTest, Cases) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string name;
    V q, t;
    bool want;
  };
  const Case cases[] = {
      {"acronym then word", {"gta", "5"}, {"grand", "theft", "auto", "5"}, true},
      {"word then acronym", {"red", "dr"}, {"red", "dead", "redemption"}, true},
      {"may start anywhere", {"gta", "5"}, {"new", "grand", "theft", "auto", "5"}, true},
      {"more words may follow", {"gta", "san"}, {"grand", "theft", "auto", "san", "andreas"}, true},
      {"no acronym used", {"grand", "theft"}, {"grand", "theft", "auto"}, false},
      {"words must follow directly",
       {"gta", "5"},
       {"grand", "theft", "auto", "online", "5"},
       false},
      {"too few words left", {"x", "gta"}, {"x", "grand", "theft"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::mixedAcronym(c.q, c.t), c.want) << c.name;
  }
}

// Names made of one repeated word give the acronym search a choice at every step; it must still
// finish, whatever the number of words.
TEST(MixedAcronymTest, RepetitiveNamesFinish) {
  std::vector<std::string_view> q(40, "aa");
  q.push_back("zz");
  const std::vector<std::string_view> t(80, "aa");
  EXPECT_FALSE(internal::mixedAcronym(q, t));
}

// The rules written out plainly, with no shortcuts, to check that the scoring's shortcuts (bounds
// on the edit distance, early stops, remembered states) never change a score.
double plainScore(std::string_view query, std::string_view name) {
  // A name or query with no words scores 0 before any rule is tried.
  const std::vector<std::string> q = Tokens(query), n = Tokens(name);
  if (q.empty() || n.empty()) return 0;
  const auto join = [](const std::vector<std::string>& t, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) out += (i ? std::string(sep) : "") + t[i];
    return out;
  };
  // qs and ns keep spaces between words, while qc and nc join the words into one string; the
  // prefix, ratio and substring rules each use one form or the other.
  const std::string qs = join(q, " "), ns = join(n, " "), qc = join(q, ""), nc = join(n, "");
  if (qs == ns) return 1;
  if (qc == nc) return 0.97;
  double best = 0;
  const auto raise = [&](double v) { best = std::max(best, v); };
  if (ns.starts_with(qs)) raise(0.86 + 0.1 * qs.size() / ns.size());
  // The joined prefix needs 3 bytes, so "sp" does not count as a prefix of "spiderman".
  if (nc.starts_with(qc) && qc.size() >= 3) raise(0.84 + 0.1 * qc.size() / nc.size());
  // Initials count only when a single query word of 2 bytes or more faces a name of 2 or more
  // words. For example "gta" against the initials "gtav" is a strict prefix and gives 0.8, while
  // "ff" equal to "ff" gives 0.88.
  if (q.size() == 1 && q[0].size() >= 2 && n.size() >= 2) {
    std::string initials;
    for (const auto& t : n) initials += t[0];
    if (initials == q[0]) {
      raise(0.88);
    } else if (initials.starts_with(q[0]) && q[0].size() >= 3) {
      raise(0.8);
    }
  }
  const std::vector<std::string_view> qv(q.begin(), q.end()), nv(n.begin(), n.end());
  if (q.size() >= 2 && internal::mixedAcronym(qv, nv)) raise(0.85);
  // Matching is greedy: each query word in turn takes the unused name word it is most similar to,
  // the earliest one on a tie because the comparison is strict. The match is kept only at 0.72 or
  // more.
  std::vector<bool> used(n.size());
  int m = 0;
  double sum = 0;
  for (const auto& qt : q) {
    double best_sim = 0;
    int best_j = -1;
    for (size_t j = 0; j < n.size(); ++j) {
      if (used[j]) continue;
      const double sim = internal::tokenSim(qt, n[j]);
      if (sim > best_sim) best_sim = sim, best_j = static_cast<int>(j);
    }
    if (best_j >= 0 && best_sim >= 0.72) used[best_j] = true, ++m, sum += best_sim;
  }
  // Covering the query weighs 0.62 and covering the name weighs 0.26, and the sum is scaled by the
  // mean similarity of the matched words. For "mario kart" against three name words: (0.62 + 0.26
  // × 2/3 + 0.04) × 1 ≈ 0.833.
  if (m > 0) {
    raise((0.62 * m / static_cast<double>(q.size()) + 0.26 * m / static_cast<double>(n.size()) +
           0.04) *
          (sum / m));
  }
  raise(0.9 * internal::ratio(qc, nc));
  // A substring of 4 bytes or more anywhere in the joined name scores at least 0.7; "craft" in
  // "minecraft" gives 0.7 + 0.15 × 5/9.
  if (qc.size() >= 4 && nc.find(qc) != std::string::npos) raise(0.7 + 0.15 * qc.size() / nc.size());
  // Several rules together can exceed 1, so the best score is capped.
  return std::min(best, 1.0);
}

// The words mix exact words, misspellings, initials, Roman numerals, number words, an article,
// accented, Cyrillic and CJK words, so random phrases reach every rule.
const std::vector<std::string> kWords = {
    "the",   "grand",    "theft",      "auto",       "v",         "final",  "fantasy", "vii",
    "zelda", "mario",    "kart",       "8",          "gta",       "ff",     "rocket",  "league",
    "of",    "legends",  "pokémon",    "épée",       "über",      "two",    "x",       "ii",
    "dead",  "red",      "redemption", "grnd",       "thft",      "fantsy", "rd",      "ааб",
    "日本",  "aa",       "a",          "mar",        "zeldo",     "kert",   "mraio",   "legens",
    "fnal",  "fantasie", "grande",     "redemptoin", "redemptio", "ааг",    "日木",    "épéé"};

// A phrase of 1 to max_words words from kWords.
std::string phrase(std::mt19937& rng, int max_words) {
  std::string out;
  // Draws a word count from 1 to max_words.
  const int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_words));
  for (int i = 0; i < count; ++i) out += (i ? " " : "") + kWords[rng() % kWords.size()];
  return out;
}

TEST(ScoreTest, SameAsThePlainRules) {
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    const std::string query = phrase(rng, 3), name = phrase(rng, 5);
    // Exact equality, and ASSERT stops at the first disagreement, which is the one that is easiest
    // to trace.
    ASSERT_EQ(Score(query, name), plainScore(query, name)) << query << " / " << name;
  }
}

// A search skips the exact work for candidates that cannot reach its minimum; what it keeps,
// and every score it gives, must be what ScoreItem gives one item at a time.
TEST(SearchTest, SameAsScoringEachItem) {
  std::mt19937 rng(11);
  std::vector<Item> items;
  for (int i = 0; i < 400; ++i) {
    Item item{.id = std::to_string(i), .name = phrase(rng, 5)};
    // Every fourth item is boosted and every seventh gets two aliases, so the best-name and boost
    // paths run alongside plain names.
    if (i % 4 == 0) item.boost = 0.04;
    if (i % 7 == 0) item.aliases = {phrase(rng, 3), phrase(rng, 2)};
    items.push_back(std::move(item));
  }
  for (int round = 0; round < 40; ++round) {
    const std::string query = phrase(rng, 3);
    // The minimums sit on the rules' own thresholds, such as 0.72 and 0.85, where a skipped
    // candidate would be most likely to show.
    for (const double minimum : {0.0, 0.3, 0.5, 0.72, 0.85, 0.9}) {
      std::vector<Result> want;
      for (const Item& item : items) {
        if (const double score = ScoreItem(query, item); score >= minimum) {
          want.push_back({item, score});
        }
      }
      // stable_sort keeps input order after score and byte length, which is the tie rule Search
      // promises.
      std::stable_sort(want.begin(), want.end(), [](const Result& a, const Result& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.item.name.size() < b.item.name.size();
      });
      const std::vector<Result> got = Search(query, items, 0, minimum);
      ASSERT_EQ(got.size(), want.size()) << query << " at " << minimum;
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].item.id, want[k].item.id) << query << " at " << minimum << " #" << k;
        EXPECT_EQ(got[k].score, want[k].score) << query << " at " << minimum << " #" << k;
      }
    }
  }
}

// Even at a minimum of 0, where nothing is skipped, each score must equal ScoreItem's bit for bit.
TEST(SearchTest, ScoresMatchScoreItem) {
  std::vector<Item> items = {
      {.id = "1", .name = "Grand Theft Auto V"},
      {.id = "2", .name = "Grand Theft Auto IV"},
      {.id = "3", .name = "Grandia"},
      {.id = "4", .name = "Theft Simulator"},
      {.id = "5", .name = "Auto Chess", .aliases = {"grand chess"}, .boost = 0.04},
  };
  for (const char* query : {"grand theft", "gta 5", "gta", "auto", "chess"}) {
    for (const Result& r : Search(query, items, 0, 0)) {
      EXPECT_EQ(r.score, ScoreItem(query, r.item)) << query << " / " << r.item.name;
    }
  }
}

// An index gives exactly the list's results, also when made of two parts, with ties between the
// parts ordered as in the list (the deck's buttons first).
TEST(IndexTest, SearchesAsTheList) {
  std::mt19937 rng(23);
  std::vector<Item> front, back;
  for (int i = 0; i < 300; ++i) {
    Item item{.id = std::to_string(i), .name = phrase(rng, 4)};
    if (i % 5 == 0) item.aliases = {phrase(rng, 2)};
    // The first 40 items, all boosted, go to the front part and the rest to the back part. all
    // repeats both parts in that order to serve as the reference list.
    if (i < 40) item.boost = 0.04;
    (i < 40 ? front : back).push_back(std::move(item));
  }
  // Same names in both parts: the tie goes to the front.
  front.push_back({.id = "twin-front", .name = "Spotify"});
  back.push_back({.id = "twin-back", .name = "Spotify"});
  std::vector<Item> all = front;
  all.insert(all.end(), back.begin(), back.end());
  // rest is made first, and index shares its items behind front's.
  const Index rest(back);
  const Index index(front, rest);
  EXPECT_EQ(index.size(), all.size());
  std::vector<std::string> walked;
  // The walk must visit the front items and then the back ones, the same order as all.
  index.ForEach([&](const Item& item) { walked.push_back(item.id); });
  ASSERT_EQ(walked.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(walked[i], all[i].id);

  // The empty and blank queries check that an index, like a list, returns nothing for them.
  std::vector<std::string> queries = {"spotify", "", "  "};
  for (int round = 0; round < 30; ++round) queries.push_back(phrase(rng, 2));
  for (const std::string& query : queries) {
    for (const double minimum : {0.0, 0.45, 0.5, 0.8}) {
      for (const int limit : {0, 1, 5, 12}) {
        const std::vector<Result> want = Search(query, all, limit, minimum);
        const std::vector<Result> got = Search(query, index, limit, minimum);
        ASSERT_EQ(got.size(), want.size()) << query << " at " << minimum;
        for (size_t k = 0; k < got.size(); ++k) {
          EXPECT_EQ(got[k].item, want[k].item) << query << " #" << k;
          EXPECT_EQ(got[k].score, want[k].score) << query << " #" << k;
        }
      }
    }
  }
  // Both twins score 1 and have equal name lengths, so the front one wins on order.
  EXPECT_EQ(Search("spotify", index, 2, 0.5)[0].item.id, "twin-front");
  // A default-made index has no items, so even a minimum of 0 finds nothing.
  EXPECT_TRUE(Search("spotify", Index(), 5, 0).empty());
}

}  // namespace
}  // namespace emberslate::fuzzy
