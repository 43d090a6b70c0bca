// The search behind the phone's search box and voice commands: one query against the deck's
// buttons and the whole library, scored afresh every time. The goal is well under 5 ms per search
// for 10,000 library items plus 60 buttons.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fuzzy/fuzzy.h"
#include "importer/library.h"

namespace emberslate {
namespace {

constexpr const char* kWords[] = {
    "grand",   "theft",     "auto",       "final",        "fantasy",  "legend",
    "zelda",   "mario",     "kart",       "rocket",       "league",   "dark",
    "souls",   "elder",     "scrolls",    "skyrim",       "fallout",  "witcher",
    "wild",    "hunt",      "call",       "duty",         "modern",   "warfare",
    "battle",  "field",     "star",       "wars",         "jedi",     "knight",
    "old",     "republic",  "mass",       "effect",       "dragon",   "age",
    "origins", "quest",     "kingdom",    "hearts",       "metal",    "gear",
    "solid",   "resident",  "evil",       "silent",       "hill",     "street",
    "fighter", "mortal",    "kombat",     "tekken",       "sonic",    "hedgehog",
    "crash",   "bandicoot", "spyro",      "tomb",         "raider",   "uncharted",
    "last",    "of",        "us",         "god",          "war",      "horizon",
    "zero",    "dawn",      "forbidden",  "west",         "ghost",    "tsushima",
    "red",     "dead",      "redemption", "bioshock",     "infinite", "portal",
    "half",    "life",      "counter",    "strike",       "team",     "fortress",
    "left",    "4",         "left",       "civilization", "age",      "empires",
    "total",   "rome",      "medieval",   "sims",         "city",     "skylines",
    "planet",  "coaster",   "zoo",        "tycoon",       "farming",  "simulator",
    "euro",    "truck",     "flight",     "microsoft",    "need",     "speed",
    "most",    "wanted",    "burnout",    "paradise",     "forza",    "motorsport",
    "gran",    "turismo",   "dirt",       "rally",        "pokémon",  "sword",
    "shield",  "émilie",    "café",       "château",      "über",     "straße",
    "hollow",  "knight",    "celeste",    "hades",        "dead",     "cells",
    "stardew", "valley",    "terraria",   "minecraft",    "dungeons", "legends",
    "arceus",  "xenoblade", "chronicles", "persona",      "royal",    "shin",
    "megami",  "tensei",    "nocturne",   "monster",      "hunter",   "rise",
    "world",   "iceborne",  "assassin's", "creed",        "valhalla", "odyssey",
    "unity",   "black",     "flag",       "far",          "cry",      "primal",
    "new",     "dawn",      "watch",      "dogs",         "legion",   "splinter",
    "cell",    "rainbow",   "six",        "siege",        "division", "2",
    "the",
};
constexpr const char* kSuffixes[] = {"",
                                     "",
                                     "",
                                     "",
                                     "",
                                     " II",
                                     " III",
                                     " IV",
                                     " V",
                                     " 2",
                                     " 3",
                                     " 4",
                                     ": Remastered",
                                     " - Deluxe Edition",
                                     " 2077",
                                     "™",
                                     " & Knuckles",
                                     " HD",
                                     " VII",
                                     " Online"};
constexpr const char* kPlatforms[] = {"Steam",        "Epic",   "SNES",   "Nintendo 64",
                                      "Sega Genesis", "Arcade", "MS-DOS", "PlayStation"};
constexpr const char* kSources[] = {"steam", "epic", "launchbox", "openemu", "startmenu"};

std::string randomName(std::mt19937& rng) {
  std::string name;
  const int words = 1 + static_cast<int>(rng() % 4);
  for (int w = 0; w < words; ++w) {
    std::string word = kWords[rng() % std::size(kWords)];
    if (rng() % 2 == 0 && !word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] -= 32;
    name += (w ? " " : "") + word;
  }
  return name + kSuffixes[rng() % std::size(kSuffixes)];
}

// The candidates of a search: 60 deck buttons (boosted, some with spoken phrases) followed by the
// library's 10,000 items, in the order the search endpoint lists them.
std::vector<fuzzy::Item> candidates() {
  std::mt19937 rng(20260314);
  std::vector<fuzzy::Item> items;
  for (int i = 0; i < 60; ++i) {
    fuzzy::Item button{
        .id = "btn:" + std::to_string(i), .name = randomName(rng), .kind = "button", .boost = 0.04};
    if (i % 3 == 0) button.aliases = {randomName(rng), randomName(rng)};
    items.push_back(std::move(button));
  }

  base::SystemClock clock;
  auto lib = importer::OpenLibrary("", {.clock = clock});
  for (int s = 0; s < static_cast<int>(std::size(kSources)); ++s) {
    std::vector<importer::Item> batch;
    for (int i = 0; i < 2000; ++i) {
      const std::string key = std::to_string(i);
      batch.push_back({.id = importer::MakeID(kSources[s], key),
                       .name = randomName(rng),
                       .kind = s == 4 ? "app" : "game",
                       .source = kSources[s],
                       .platform = s == 4 ? "" : kPlatforms[rng() % std::size(kPlatforms)]});
    }
    (void)(*lib)->Replace(kSources[s], std::move(batch));
  }
  for (fuzzy::Item& item : (*lib)->FuzzyItems()) items.push_back(std::move(item));
  return items;
}

void BM_Search(benchmark::State& state, const char* query) {
  const std::vector<fuzzy::Item> items = candidates();
  size_t found = 0;
  for (auto _ : state) {
    std::vector<fuzzy::Result> results = fuzzy::Search(query, items, 12, 0.5);
    found = results.size();
    benchmark::DoNotOptimize(results);
  }
  state.counters["results"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}

BENCHMARK_CAPTURE(BM_Search, two_words, "final fantasy")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, two_words_misheard, "rocket leeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, acronym, "gta 5")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace emberslate

BENCHMARK_MAIN();
