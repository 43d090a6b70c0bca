#include "voice/platforms.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "fuzzy/fuzzy.h"

namespace emberslate::voice {

namespace {

struct Platform {
  std::string_view spoken;              // as said, lower case
  std::string_view shown;               // how an answer names it
  std::vector<std::string_view> names;  // lower-cased stored platform names that count as it
};

// The words people use for a platform, with the names libraries store it under. A word with no
// names still counts as a platform (it is then matched by its words alone).
const std::vector<Platform>& platforms() {
  static const std::vector<Platform> kPlatforms = {
      {"nes", "NES", {"nintendo entertainment system"}},
      {"snes", "SNES", {"super nintendo entertainment system", "super nintendo"}},
      {"super nintendo", "Super Nintendo", {"super nintendo entertainment system"}},
      {"genesis", "Genesis", {"sega genesis", "sega mega drive"}},
      {"mega drive", "Mega Drive", {"sega genesis", "sega mega drive"}},
      {"sega", "Sega", {"sega genesis", "sega mega drive"}},
      {"n64", "N64", {"nintendo 64"}},
      {"switch", "Switch", {"nintendo switch"}},
      {"gamecube", "GameCube", {"nintendo gamecube"}},
      {"wii", "Wii", {"nintendo wii"}},
      {"wii u", "Wii U", {"nintendo wii u"}},
      {"game boy", "Game Boy", {"nintendo game boy"}},
      {"gameboy", "Game Boy", {"nintendo game boy", "game boy"}},
      {"game boy color", "Game Boy Color", {"nintendo game boy color"}},
      {"gbc", "GBC", {"nintendo game boy color", "game boy color"}},
      {"game boy advance", "Game Boy Advance", {"nintendo game boy advance"}},
      {"gba", "GBA", {"nintendo game boy advance", "game boy advance"}},
      {"ds", "DS", {"nintendo ds"}},
      {"3ds", "3DS", {"nintendo 3ds"}},
      {"ps1", "PS1", {"sony playstation"}},
      {"ps2", "PS2", {"sony playstation 2"}},
      {"ps3", "PS3", {"sony playstation 3"}},
      {"ps4", "PS4", {"sony playstation 4"}},
      {"ps5", "PS5", {"sony playstation 5"}},
      {"psp", "PSP", {"sony psp", "sony playstation portable"}},
      {"playstation", "PlayStation", {}},
      {"playstation 1", "PS1", {"sony playstation"}},
      {"playstation 2", "PS2", {"sony playstation 2"}},
      {"playstation 3", "PS3", {"sony playstation 3"}},
      {"playstation 4", "PS4", {"sony playstation 4"}},
      {"playstation 5", "PS5", {"sony playstation 5"}},
      {"xbox", "Xbox", {"microsoft xbox"}},
      {"xbox 360", "Xbox 360", {"microsoft xbox 360"}},
      {"xbox one", "Xbox One", {"microsoft xbox one"}},
      {"dreamcast", "Dreamcast", {"sega dreamcast"}},
      {"saturn", "Saturn", {"sega saturn"}},
      {"arcade", "Arcade", {"arcade", "taito type x", "mame"}},
      {"pc", "PC", {"windows", "steam", "epic"}},
      {"windows", "Windows", {"windows", "steam", "epic"}},
      {"steam", "Steam", {"steam"}},
      {"epic", "Epic", {"epic"}},
  };
  return kPlatforms;
}

const Platform* find(std::string_view spoken) {
  const auto& all = platforms();
  const auto it =
      std::find_if(all.begin(), all.end(), [&](const Platform& p) { return p.spoken == spoken; });
  return it == all.end() ? nullptr : &*it;
}

// Words a stored platform may carry beyond the spoken ones and still be the same platform: its
// maker, and the words of a long name ("Nintendo Entertainment System" is the NES).
bool isFiller(std::string_view word) {
  static const std::unordered_set<std::string_view> kFiller = {
      "nintendo", "sony",   "sega",   "microsoft", "atari",   "nec",   "snk",
      "bandai",   "coleco", "mattel", "commodore", "philips", "apple", "entertainment",
      "system",   "video",  "game",   "console",   "home",    "of",    "and"};
  return kFiller.contains(word);
}

// The words of `text` without the maker's name in front ("nintendo switch" → "switch").
std::string withoutMaker(std::string_view text) {
  std::vector<std::string> words = fuzzy::Tokens(text);
  while (words.size() > 1 && isFiller(words.front())) words.erase(words.begin());
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
  return joined;
}

}  // namespace

bool internal::platformAlias(std::string_view spoken, std::string_view platform) {
  const Platform* p = find(base::TrimSpace(spoken));
  if (p == nullptr) return false;
  const std::string lowered = base::ToLowerASCII(platform);
  return std::find(p->names.begin(), p->names.end(), lowered) != p->names.end();
}

bool IsPlatform(std::string_view spoken) {
  spoken = base::TrimSpace(spoken);
  return find(spoken) != nullptr || find(withoutMaker(spoken)) != nullptr;
}

bool OnPlatform(std::string_view spoken, std::string_view platform) {
  if (platform.empty()) return false;
  if (internal::platformAlias(spoken, platform)) return true;
  const std::vector<std::string> said = fuzzy::Tokens(spoken);
  if (said.empty()) return false;
  std::vector<std::string> stored = fuzzy::Tokens(platform);
  for (const std::string& word : said) {
    const auto it = std::find(stored.begin(), stored.end(), word);
    if (it == stored.end()) return false;
    stored.erase(it);
  }
  return std::all_of(stored.begin(), stored.end(), isFiller);
}

std::string PlatformName(std::string_view platform) {
  const std::string trimmed(base::TrimSpace(platform));
  const std::string lowered = base::ToLowerASCII(trimmed);
  if (const Platform* p = find(lowered)) return std::string(p->shown);
  if (const Platform* p = find(withoutMaker(lowered))) return std::string(p->shown);
  // A stored name with a short one: the NES rather than "Nintendo Entertainment System".
  for (const Platform& p : platforms()) {
    if (std::find(p.names.begin(), p.names.end(), lowered) != p.names.end() &&
        p.names.size() == 1) {
      return std::string(p.shown);
    }
  }
  // Said in lower case: each word capitalised; stored: as stored.
  if (trimmed != lowered) return trimmed;
  std::string shown = trimmed;
  bool start = true;
  for (char& c : shown) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return shown;
}

}  // namespace emberslate::voice
