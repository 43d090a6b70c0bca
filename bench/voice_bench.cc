// A spoken command from parsing to the plan, as the command endpoint does it for every sentence:
// the catalog's candidates gathered (the profile's buttons in front of the library's shared,
// already tokenised names), the sentence parsed, then resolved — for the sentences that name
// something, a search of 60 buttons and 10,000 library items. The goal: a median under 5 ms per
// sentence.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "collection.h"
#include "voice/parse.h"
#include "voice/platforms.h"
#include "voice/resolve.h"

namespace emberslate {
namespace {

// A mix of what people say to a remote: direct actions, "open …" of buttons and games, pages,
// sentences without a verb, and the two game shortcuts.
constexpr const char* kSentences[] = {
    "volume 40",
    "next song",
    "pause",
    "open spotify",
    "turn it up by 20",
    "Hey EmberSlate, can you please open final fantasy 7 now.",
    "play rocket league",
    "go to the media page",
    "launch gta 5",
    "mute",
    "type Hello there!",
    "press ctrl+c",
    "search the web for weather tomorrow",
    "surprise me",
    "resume last game",
    "open mario kart on snes",
    "hades",
    "open the witcher wild hunt",
    "take a screenshot",
    "stardew valley",
};

class BenchCatalog : public voice::Catalog {
 public:
  explicit BenchCatalog(const bench::Collection& c)
      : c_(c), buttons_(c.buttons), last_(c.library->All()[100]) {
    for (const fuzzy::Item& b : buttons_) {
      for (const std::string& phrase : b.aliases) phrases_.try_emplace(fuzzy::Normalize(phrase), b);
    }
    for (const char* name : {"Main", "Media", "Games", "Lights"}) {
      pages_.push_back({.id = std::string("p-") + name, .name = name});
    }
  }

  std::optional<actions::Action> ActionFor(std::string_view id) const override {
    if (id.starts_with("btn:")) return actions::Action{.type = "url", .target = "https://x.test"};
    if (id.starts_with("lib:")) {
      if (auto item = c_.library->Get(id.substr(4))) return item->action;
    }
    return std::nullopt;
  }
  // As the command endpoint does: the buttons in front of the library's shared index.
  fuzzy::Index Items() const override { return fuzzy::Index(buttons_, c_.library->FuzzyIndex()); }
  // As the command endpoint does: the phrases normalised once per configuration.
  std::optional<fuzzy::Item> PhraseOwner(std::string_view said) const override {
    const auto it = phrases_.find(std::string(said));
    if (it == phrases_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<fuzzy::Item> LastGame() const override {
    return fuzzy::Item{.id = "lib:" + last_.id, .name = last_.name, .kind = last_.kind};
  }
  std::vector<fuzzy::Item> Pages() const override { return pages_; }
  std::optional<fuzzy::Item> RandomGame(std::string_view platform) const override {
    // As the command endpoint does: the platform matched by its words and aliases.
    auto game = platform.empty() ? c_.library->RandomGame()
                                 : c_.library->RandomGame([platform](std::string_view p) {
                                     return voice::OnPlatform(platform, p);
                                   });
    if (!game) return std::nullopt;
    return fuzzy::Item{.id = "lib:" + game->id, .name = game->name, .kind = game->kind};
  }

 private:
  const bench::Collection& c_;
  const std::vector<fuzzy::Item> buttons_;
  const importer::Item last_;
  std::vector<fuzzy::Item> pages_;
  std::unordered_map<std::string, fuzzy::Item> phrases_;
};

void BM_Command(benchmark::State& state) {
  base::SystemClock clock;
  const bench::Collection c = bench::MakeCollection(clock, {"Spotify", "Lights", "Zoom"});
  const BenchCatalog catalog(c);
  std::vector<double> times[std::size(kSentences)];
  int ok = 0;
  for (auto _ : state) {
    ok = 0;
    for (size_t i = 0; i < std::size(kSentences); ++i) {
      const auto start = std::chrono::steady_clock::now();
      voice::Plan plan = voice::Resolve(catalog, voice::Parse(kSentences[i]));
      times[i].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      ok += plan.ok;
      benchmark::DoNotOptimize(plan);
    }
  }
  // Each sentence's own median; then the median and the slowest of those, and the median of the
  // sentences that search the buttons and the library (an "open" or no pattern at all).
  std::vector<double> medians, searching;
  for (size_t i = 0; i < std::size(kSentences); ++i) {
    std::vector<double>& t = times[i];
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    medians.push_back(t[t.size() / 2]);
    const std::string kind = voice::Parse(kSentences[i]).kind;
    if (kind == voice::kOpen || kind == voice::kFallback) searching.push_back(medians.back());
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["median_ms"] = median(medians);
  state.counters["searching_median_ms"] = median(searching);
  state.counters["slowest_ms"] = *std::max_element(medians.begin(), medians.end());
  state.counters["understood"] = ok;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kSentences)));
}

BENCHMARK(BM_Command)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace emberslate

BENCHMARK_MAIN();
