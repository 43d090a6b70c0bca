// The search behind the phone's search box and voice commands: one query against the deck's
// buttons and the whole library, names tokenised afresh every time or beforehand (an index). The
// goal is well under 5 ms per search for 10,000 library items plus 60 buttons.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "collection.h"
#include "fuzzy/fuzzy.h"

namespace emberslate {
namespace {

// The candidates of a search: the buttons followed by the library's items, in the order the
// search endpoint lists them.
std::vector<fuzzy::Item> candidates() {
  base::SystemClock clock;
  bench::Collection c = bench::MakeCollection(clock);
  std::vector<fuzzy::Item> items = std::move(c.buttons);
  c.library->FuzzyIndex().ForEach([&](const fuzzy::Item& item) { items.push_back(item); });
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

// The same searches over an index: the names tokenised beforehand, as the library keeps them.
void BM_SearchIndex(benchmark::State& state, const char* query) {
  const fuzzy::Index index(candidates());
  for (auto _ : state) benchmark::DoNotOptimize(fuzzy::Search(query, index, 12, 0.5));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(index.size()));
}

BENCHMARK_CAPTURE(BM_Search, two_words, "final fantasy")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, two_words_misheard, "rocket leeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, acronym, "gta 5")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchIndex, two_words, "final fantasy")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchIndex, acronym, "gta 5")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace emberslate

BENCHMARK_MAIN();
