// The fuzzy matcher: scores how well a short spoken or typed query names a target (a game, an
// application, a deck button, a page) and ranks candidates by that score. It is tuned for
// speech-to-text input: it ignores letter case, accents, punctuation and a leading article,
// understands number words and Roman numerals, and tolerates acronyms ("gta 5"), prefixes and
// typing or recognition errors. Scores lie between 0 and 1 (1.05 after a boost).
//
// Everything here is a pure function over fixed tables: safe to call from any thread at once.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emberslate::fuzzy {

// A candidate. Only the name, the aliases and the boost take part in scoring; the rest is the
// caller's and comes back unchanged in the Result. Every member has an initialiser, so a
// candidate can be written with only the fields it sets ({.id = …, .name = …}).
struct Item {
  std::string id{};                    // the caller's id ("lib:…", "btn:…", a page id)
  std::string name{};                  // the main name matched against
  std::vector<std::string> aliases{};  // further names matched against (a button's phrases)
  std::string kind{};
  double boost = 0;  // added to a positive score
  std::string platform{};

  friend bool operator==(const Item&, const Item&) = default;
};

struct Result {
  Item item;
  double score = 0;
};

// The words of `text` as the matcher compares them: lower-cased, accents folded, "&" spelt "and",
// apostrophes dropped, everything but letters and digits a separator, a leading "the", "a" or
// "an" dropped (unless it is the only word), number words and Roman numerals (not as the first
// of several words) written in digits. Empty when `text` has no letters or digits.
std::vector<std::string> Tokens(std::string_view text);

// Tokens(text) joined with single spaces: "Pokémon™ Sword & Shield" gives
// "pokemon sword and shield".
std::string Normalize(std::string_view text);

// How well `query` names `name`, from 0 (no match, or either has no words) to 1 (same words).
double Score(std::string_view query, std::string_view name);

// The best Score of `query` against the item's name and aliases, plus the item's boost, at most
// 1.05. A candidate that does not match at all stays at 0 whatever its boost.
double ScoreItem(std::string_view query, const Item& item);

// Candidates with their names and aliases tokenised once, for searching the same list many times
// (the library between two imports). Searching an index gives exactly the results of searching
// its items. An index may be made of its own items followed by another index, which is shared,
// not copied: a deck's few buttons in front of the library's thousands. Immutable once made; cheap
// to copy; safe to search from any number of threads at once.
class Index {
 public:
  Index() = default;
  explicit Index(std::vector<Item> items);
  // `items` followed by the items of `rest`.
  Index(std::vector<Item> items, const Index& rest);

  size_t size() const;
  // Calls `f` with every item, in order.
  void ForEach(const std::function<void(const Item&)>& f) const;

  struct Part;  // some items and their tokenised names

 private:
  friend std::vector<Result> Search(std::string_view, const Index&, int, double);
  std::vector<std::shared_ptr<const Part>> parts_;
};

// The items whose ScoreItem is at least `minimum`, best first; equal scores put the shorter name
// (in bytes) first, then keep the order of `items`. At most `limit` results when `limit` is above
// 0. A query of nothing but white space gives no results.
std::vector<Result> Search(std::string_view query, std::span<const Item> items, int limit,
                           double minimum);
// The same over an index: the order of its items counts as the order of `items` above.
std::vector<Result> Search(std::string_view query, const Index& index, int limit, double minimum);

}  // namespace emberslate::fuzzy
