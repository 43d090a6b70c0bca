#include "voice/resolve.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "actions/vocabulary.h"
#include "base/text.h"
#include "voice/platforms.h"

namespace emberslate::voice {

namespace {

// Below these scores an "open" or a sentence that matched no pattern is not run: a sentence
// without a verb has to name its target more clearly, since it may have been meant as something
// else entirely.
constexpr double kOpenThreshold = 0.62;
constexpr double kFallbackThreshold = 0.8;
constexpr double kPageMinimum = 0.6;
constexpr int kCandidates = 5;
// A recogniser's half-finished sentence ("open the", "play m") must not run whatever its first
// letters happen to start.
constexpr size_t kShortestQuery = 3;

// The plan for running one candidate, said as `say` (a page button says its own name instead).
Plan planFor(const Catalog& catalog, std::string say, const fuzzy::Item& item) {
  std::optional<actions::Action> action = catalog.ActionFor(item.id);
  if (!action) return {.say = "Can\u2019t run " + item.name};
  if (action->Is(actions::ActionType::kPage)) {
    return {.item_id = item.id,
            .page_id = action->target,
            .say = item.name,
            .name = item.name,
            .ok = true};
  }
  return {.action = std::move(action),
          .item_id = item.id,
          .say = std::move(say),
          .name = item.name,
          .ok = true};
}

Plan failed(std::string say, std::vector<fuzzy::Result> candidates = {}) {
  return {.say = std::move(say), .candidates = std::move(candidates)};
}

// Words that name nothing by themselves: a query made only of these is half a sentence.
bool isStopWord(std::string_view word) {
  static const std::unordered_set<std::string_view> kWords = {
      "the", "a",  "an", "my", "some", "your", "our", "this", "that", "these", "those", "it",
      "me",  "to", "of", "on", "in",   "and",  "any", "his",  "her",  "their", "for",   "with"};
  return kWords.contains(word);
}

// Whether `query` says enough to run something by: three characters or more, and not only
// words such as "the" or "my".
bool saysEnough(std::string_view query) {
  if (base::RuneCount(base::TrimSpace(query)) < kShortestQuery) return false;
  std::string_view rest = query;
  while (!rest.empty()) {
    const size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    if (!word.empty() && !isStopWord(word)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

Plan didntCatch(const Intent& intent, std::vector<fuzzy::Result> results) {
  if (intent.query.empty()) return failed("Say or type a command", std::move(results));
  return failed("Didn\u2019t catch \u201c" + intent.query + "\u201d", std::move(results));
}

// Where a found item is, for an answer that did not find it on the platform that was said.
std::string whereItIs(const fuzzy::Item& item) {
  if (!item.platform.empty()) return "on " + PlatformName(item.platform);
  if (item.kind == "button") return "on your deck";
  if (item.kind == "app") return "among your apps";
  return "in your library";
}

Plan resolveOpen(const Catalog& catalog, const Intent& intent) {
  const fuzzy::Index all = catalog.Items();
  const double threshold = intent.kind == kFallback ? kFallbackThreshold : kOpenThreshold;
  const bool enough = saysEnough(intent.query);

  // "go to music": the page called Music, unless something else is named better.
  std::optional<fuzzy::Result> page;
  if (intent.or_page && enough) {
    const std::vector<fuzzy::Item> pages = catalog.Pages();
    std::vector<fuzzy::Result> found = fuzzy::Search(intent.query, pages, 1, kPageMinimum);
    if (!found.empty()) page = std::move(found.front());
  }

  fuzzy::Index items = all;
  bool on_platform = false;
  if (!intent.platform.empty()) {
    std::vector<fuzzy::Item> kept;
    // A library has thousands of items but a handful of platforms: each is judged once.
    std::unordered_map<std::string, bool> judged;
    all.ForEach([&](const fuzzy::Item& item) {
      if (item.platform.empty()) return;
      auto [it, added] = judged.try_emplace(item.platform, false);
      if (added) it->second = OnPlatform(intent.platform, item.platform);
      if (it->second) kept.push_back(item);
    });
    // Nothing at all on a platform nobody knows ("zelda on my tv"): the words were not one.
    on_platform = !kept.empty() || IsPlatform(intent.platform);
    if (on_platform) items = fuzzy::Index(std::move(kept));
  }

  std::vector<fuzzy::Result> results =
      fuzzy::Search(intent.query, items, kCandidates, kCandidateFloor);
  const bool found = !results.empty() && results.front().score >= threshold;
  if (page && (!found || page->score >= results.front().score)) {
    return {.page_id = page->item.id, .say = page->item.name, .name = page->item.name, .ok = true};
  }
  if (!enough) return didntCatch(intent, std::move(results));
  if (found) {
    const fuzzy::Item best = results.front().item;
    Plan plan = planFor(catalog, "Opening " + best.name, best);
    plan.candidates = std::move(results);
    return plan;
  }
  if (on_platform) {
    // Not on the platform that was said: say where it is rather than start it there.
    std::vector<fuzzy::Result> elsewhere =
        fuzzy::Search(intent.query, all, kCandidates, kCandidateFloor);
    if (!elsewhere.empty() && elsewhere.front().score >= threshold) {
      return failed("No \u201c" + intent.query + "\u201d on " + PlatformName(intent.platform) +
                        " \u2014 found it " + whereItIs(elsewhere.front().item),
                    std::move(elsewhere));
    }
  }
  return didntCatch(intent, std::move(results));
}

Plan resolvePageStep(const Catalog& catalog, int step) {
  const std::vector<fuzzy::Item> pages = catalog.Pages();
  if (pages.empty()) return failed("No pages yet");
  const std::string shown = catalog.ShownPage();
  const auto it =
      std::find_if(pages.begin(), pages.end(), [&](const fuzzy::Item& p) { return p.id == shown; });
  const long at = it == pages.end() ? 0 : it - pages.begin();
  const long to = at + step;
  if (to < 0) return failed("Already on the first page");
  if (to >= static_cast<long>(pages.size())) return failed("Already on the last page");
  const fuzzy::Item& page = pages[static_cast<size_t>(to)];
  return {.page_id = page.id, .say = page.name, .name = page.name, .ok = true};
}

}  // namespace

Plan Resolve(const Catalog& catalog, const Intent& intent) {
  // The user's own phrase for a button wins over every built-in meaning of the same words.
  if (const std::string said = fuzzy::Normalize(intent.heard); !said.empty()) {
    if (const std::optional<fuzzy::Item> owner = catalog.PhraseOwner(said)) {
      return planFor(catalog, owner->name, *owner);
    }
  }
  if (intent.kind == kAction) {
    return {.action = intent.action, .say = intent.say, .log_say = intent.log_say, .ok = true};
  }
  if (intent.kind == kAsk) return failed(intent.say);
  if (intent.kind == kLast) {
    const std::optional<fuzzy::Item> item = catalog.LastGame();
    if (!item) return failed("Nothing played yet");
    return planFor(catalog, "Resuming " + item->name, *item);
  }
  if (intent.kind == kRandom) {
    const std::optional<fuzzy::Item> item = catalog.RandomGame(intent.platform);
    if (!item) {
      if (intent.platform.empty()) return failed("No games imported yet");
      return failed("No games on " + PlatformName(intent.platform));
    }
    return planFor(catalog, "Surprise! " + item->name, *item);
  }
  if (intent.kind == kPage) {
    if (intent.page_step != 0) return resolvePageStep(catalog, intent.page_step);
    const std::vector<fuzzy::Item> pages = catalog.Pages();
    const std::vector<fuzzy::Result> found = fuzzy::Search(intent.query, pages, 1, kPageMinimum);
    if (found.empty()) return failed("No page called \u201c" + intent.query + "\u201d");
    const fuzzy::Item& page = found.front().item;
    return {.page_id = page.id, .say = page.name, .name = page.name, .ok = true};
  }
  if (intent.kind == kOpen || intent.kind == kFallback) return resolveOpen(catalog, intent);
  return failed("Didn\u2019t understand");
}

}  // namespace emberslate::voice
