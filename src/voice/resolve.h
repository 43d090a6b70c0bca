// Intent resolution: an Intent from Parse turned into a Plan — the one action to run or the page to
// show, the sentence to say back, and the close candidates a phone can offer. What exists (buttons,
// pages, library) is seen only through a Catalog, which the caller builds per request, so nothing
// here knows configuration files or the library's storage. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "fuzzy/fuzzy.h"
#include "voice/parse.h"

namespace emberslate::voice {

// What a command can reach, as fuzzy candidates. Implemented by the caller.
class Catalog {
 public:
  virtual ~Catalog() = default;
  // The action behind a candidate's id; for a page, an action of type "page" with the page id as
  // target. Nothing when no candidate has that id (any more).
  virtual std::optional<actions::Action> ActionFor(std::string_view id) const = 0;
  // Everything an "open" may run: the current profile's labelled buttons and the library.
  virtual fuzzy::Index Items() const = 0;
  // The game launched most recently, when there is one.
  virtual std::optional<fuzzy::Item> LastGame() const = 0;
  // The current profile's pages (id = page id, name = page name).
  virtual std::vector<fuzzy::Item> Pages() const = 0;
  // A random library game, on `platform` when it is not empty.
  virtual std::optional<fuzzy::Item> RandomGame(std::string_view platform) const = 0;
  // The button of Items() one of whose own phrases is, normalised (fuzzy::Normalize), `said`.
  virtual std::optional<fuzzy::Item> PhraseOwner(std::string_view said) const = 0;
  // The id of the page the phone shows, for "next page"; empty when not known (the first page).
  virtual std::string ShownPage() const { return {}; }
};

struct Plan {
  std::optional<actions::Action> action;  // what to run; none for a page or a failure
  std::string item_id;                    // the chosen candidate ("" for direct actions, pages)
  std::string page_id;                    // the page the phone should show
  std::string say;                        // what to show or speak back; on failure, why
  std::string log_say;  // what the log says in place of `say`, when `say` holds search terms
  std::string name;     // the chosen candidate's name, for a confirmation question
  std::vector<fuzzy::Result> candidates;  // for open and fallback: what was considered, best first
  bool ok = false;                        // there is an action or a page
};

Plan Resolve(const Catalog& catalog, const Intent& intent);

// Candidates scoring below this are not offered: nobody plausibly meant them.
inline constexpr double kCandidateFloor = 0.6;

}  // namespace emberslate::voice
