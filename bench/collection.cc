/*
 * Builds the benchmark fixtures from one fixed-seed Mersenne Twister. RandomName joins words from
 * a fixed table and adds a suffix. MakeCollection draws from that same generator in a set order:
 * first the buttons and their aliases, then the library items one source at a time. Since every
 * name depends on all earlier draws, changing the button count, the `named` list or the loop order
 * changes every later name.
 */
#include "collection.h"

namespace emberslate::bench {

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
// Five of the twenty entries are empty, so about a quarter of names get no suffix.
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

}  // namespace

std::string RandomName(std::mt19937& rng) {
  std::string name;
  // rng() % 4 is 0 to 3, which gives one to four words.
  const int words = 1 + static_cast<int>(rng() % 4);
  for (int w = 0; w < words; ++w) {
    std::string word = kWords[rng() % std::size(kWords)];
    // The coin is drawn for every word, even one that cannot be capitalised, so the draw sequence
    // stays the same. Subtracting 32 upper-cases only an ASCII lowercase first byte; words
    // starting with a digit or an accented UTF-8 byte, such as "über", stay as they are.
    if (rng() % 2 == 0 && !word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] -= 32;
    // The space goes only between words, so a one-word name has no leading space.
    name += (w ? " " : "") + word;
  }
  return name + kSuffixes[rng() % std::size(kSuffixes)];
}

Collection MakeCollection(const base::Clock& clock, const std::vector<std::string>& named) {
  // A fixed seed gives the same buttons and library on every run.
  std::mt19937 rng(20260314);
  Collection c;
  for (int i = 0; i < 60; ++i) {
    // The first named.size() buttons take the given names and skip a RandomName draw; any names
    // past the sixtieth are ignored.
    fuzzy::Item button{.id = "btn:" + std::to_string(i),
                       .name = i < static_cast<int>(named.size()) ? named[i] : RandomName(rng),
                       .kind = "button",
                       .boost = 0.04};
    // Buttons 0, 3, …, 57 get two random aliases each, which makes 20 buttons with aliases.
    if (i % 3 == 0) button.aliases = {RandomName(rng), RandomName(rng)};
    c.buttons.push_back(std::move(button));
  }

  // The library is opened with the caller's clock and then filled only through Replace.
  c.library = std::move(*importer::Library::Open("", {.clock = clock}));
  for (int s = 0; s < static_cast<int>(std::size(kSources)); ++s) {
    std::vector<importer::Item> batch;
    for (int i = 0; i < 2000; ++i) {
      const std::string key = std::to_string(i);
      // Only "startmenu", the fifth source, yields apps with no platform; the other sources yield
      // games with a random platform. Because the platform draw happens only for games, the
      // startmenu items use one fewer draw each.
      batch.push_back({.id = importer::MakeID(kSources[s], key),
                       .name = RandomName(rng),
                       .kind = s == 4 ? "app" : "game",
                       .source = kSources[s],
                       .platform = s == 4 ? "" : kPlatforms[rng() % std::size(kPlatforms)]});
    }
    (void)c.library->Replace(kSources[s], std::move(batch));
  }
  return c;
}

}  // namespace emberslate::bench
