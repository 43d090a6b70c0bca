// A deck and a library of the size a heavy user has, for the benchmarks of searching and of voice
// commands: 60 buttons (some with spoken phrases) and 10,000 library items from five sources, with
// names drawn from the words of real game titles (accents, Roman numerals and marks included). The
// same seed always gives the same names.
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fuzzy/fuzzy.h"
#include "importer/library.h"

namespace emberslate::bench {

// A name of one to four title words and a common suffix.
std::string RandomName(std::mt19937& rng);

struct Collection {
  std::vector<fuzzy::Item> buttons;  // as the search lists a profile's buttons: boosted
  std::unique_ptr<importer::Library> library;
};

// 60 random buttons and a library of 2,000 random items per source; `named` buttons come first
// under their own names (so sentences can aim at them).
Collection MakeCollection(const base::Clock& clock, const std::vector<std::string>& named = {});

}  // namespace emberslate::bench
