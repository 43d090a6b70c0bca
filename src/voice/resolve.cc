#include "voice/resolve.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "actions/vocabulary.h"
#include "base/text.h"

namespace emberslate::voice {

namespace {

// Below these scores an "open" or a sentence that matched no pattern is not run: a sentence
// without a verb has to name its target more clearly, since it may have been meant as something
// else entirely.
constexpr double kOpenThreshold = 0.62;
constexpr double kFallbackThreshold = 0.8;
constexpr double kPlatformMinimum = 0.6;

// The plan for running one candidate, said as `say` (a page button says its own name instead).
Plan planFor(const Catalog& catalog, std::string say, const fuzzy::Item& item);

struct PlatformAlias {
  std::string_view spoken;
  std::vector<std::string_view> names;  // lower-cased platform names that count as `spoken`
};

const std::vector<PlatformAlias>& platformAliases() {
  static const std::vector<PlatformAlias> kAliases = {
      {"nes", {"nintendo entertainment system"}},
      {"snes", {"super nintendo entertainment system", "super nintendo"}},
      {"genesis", {"sega genesis", "sega mega drive"}},
      {"sega", {"sega genesis", "sega mega drive"}},
      {"n64", {"nintendo 64"}},
      {"switch", {"nintendo switch"}},
      {"gamecube", {"nintendo gamecube"}},
      {"ps1", {"sony playstation"}},
      {"ps2", {"sony playstation 2"}},
      {"ps3", {"sony playstation 3"}},
      {"ps4", {"sony playstation 4"}},
      {"xbox 360", {"microsoft xbox 360"}},
      {"arcade", {"arcade", "taito type x", "mame"}},
      {"pc", {"windows", "steam", "epic"}},
      {"windows", {"windows", "steam", "epic"}},
      {"gba", {"nintendo game boy advance"}},
      {"wii", {"nintendo wii"}},
  };
  return kAliases;
}

Plan failed(std::string say, std::vector<fuzzy::Result> candidates = {}) {
  return {.say = std::move(say), .candidates = std::move(candidates)};
}

Plan resolveOpen(const Catalog& catalog, const Intent& intent) {
  fuzzy::Index items = catalog.Items();
  if (!intent.platform.empty()) {
    std::vector<fuzzy::Item> on_platform;
    // A library has thousands of items but a handful of platforms: each is judged once.
    std::unordered_map<std::string, bool> counts;
    items.ForEach([&](const fuzzy::Item& item) {
      if (item.platform.empty()) return;
      auto [it, added] = counts.try_emplace(item.platform, false);
      if (added) {
        it->second = fuzzy::Score(intent.platform, item.platform) >= kPlatformMinimum ||
                     internal::platformAlias(intent.platform, item.platform);
      }
      if (it->second) on_platform.push_back(item);
    });
    // A platform nothing is on is ignored rather than failing the whole command.
    if (!on_platform.empty()) items = fuzzy::Index(std::move(on_platform));
  }
  const double threshold = intent.kind == kFallback ? kFallbackThreshold : kOpenThreshold;
  std::vector<fuzzy::Result> results = fuzzy::Search(intent.query, items, 5, 0.45);
  if (results.empty() || results.front().score < threshold) {
    if (intent.query.empty()) return failed("Say or type a command", std::move(results));
    return failed("Didn\u2019t catch \u201c" + intent.query + "\u201d", std::move(results));
  }
  const fuzzy::Item best = results.front().item;
  Plan plan = planFor(catalog, "Opening " + best.name, best);
  plan.candidates = std::move(results);
  return plan;
}

}  // namespace

bool internal::platformAlias(std::string_view spoken, std::string_view platform) {
  spoken = base::TrimSpace(spoken);
  const auto& aliases = platformAliases();
  const auto it = std::find_if(aliases.begin(), aliases.end(),
                               [&](const PlatformAlias& a) { return a.spoken == spoken; });
  if (it == aliases.end()) return false;
  const std::string lowered = base::ToLowerASCII(platform);
  return std::find(it->names.begin(), it->names.end(), lowered) != it->names.end();
}

namespace {

Plan planFor(const Catalog& catalog, std::string say, const fuzzy::Item& item) {
  std::optional<actions::Action> action = catalog.ActionFor(item.id);
  if (!action) return failed("Can\u2019t run " + item.name);
  if (action->Is(actions::ActionType::kPage)) {
    return {.item_id = item.id, .page_id = action->target, .say = item.name, .ok = true};
  }
  return {.action = std::move(action), .item_id = item.id, .say = std::move(say), .ok = true};
}

}  // namespace

Plan Resolve(const Catalog& catalog, const Intent& intent) {
  if (intent.kind == kAction) return {.action = intent.action, .say = intent.say, .ok = true};
  if (intent.kind == kLast) {
    const std::optional<fuzzy::Item> item = catalog.LastGame();
    if (!item) return failed("Nothing played yet");
    return planFor(catalog, "Resuming " + item->name, *item);
  }
  if (intent.kind == kRandom) {
    const std::optional<fuzzy::Item> item = catalog.RandomGame(intent.platform);
    if (!item) return failed("No games imported yet");
    return planFor(catalog, "Surprise! " + item->name, *item);
  }
  if (intent.kind == kPage) {
    const std::vector<fuzzy::Item> pages = catalog.Pages();
    const std::vector<fuzzy::Result> found = fuzzy::Search(intent.query, pages, 1, 0.6);
    if (found.empty()) return failed("No page called \u201c" + intent.query + "\u201d");
    return {.page_id = found.front().item.id, .say = found.front().item.name, .ok = true};
  }
  if (intent.kind == kOpen || intent.kind == kFallback) return resolveOpen(catalog, intent);
  return failed("Didn\u2019t understand");
}

}  // namespace emberslate::voice
