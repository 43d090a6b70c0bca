// The colour themes of the pages as one table: each theme's name (the theme setting's value) and
// the emoji the pages show beside it. Their colours live in the pages' style sheet. Constant;
// safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace emberslate::config {

enum class Theme : uint8_t { kMidnight, kOled, kArcade, kOcean, kSunset, kLight };

struct ThemeInfo {
  Theme theme;
  std::string_view name;
  std::string_view emoji;
};

// In the order the pages offer them, and in the order of Theme.
inline constexpr ThemeInfo kThemes[] = {
    {Theme::kMidnight, "midnight", "\U0001F30C"},   {Theme::kOled, "oled", "\u2B1B"},
    {Theme::kArcade, "arcade", "\U0001F579\uFE0F"}, {Theme::kOcean, "ocean", "\U0001F30A"},
    {Theme::kSunset, "sunset", "\U0001F305"},       {Theme::kLight, "light", "\u2600\uFE0F"},
};

static_assert(
    [] {
      for (size_t i = 0; i < std::size(kThemes); ++i) {
        if (static_cast<size_t>(kThemes[i].theme) != i) return false;
      }
      return true;
    }(),
    "kThemes lists the themes in the order of Theme");

// The theme of a new configuration, and of a loaded one without a theme.
inline constexpr Theme kDefaultTheme = Theme::kMidnight;

constexpr const ThemeInfo& Row(Theme theme) { return kThemes[static_cast<size_t>(theme)]; }

// The theme named `name` exactly (letter case included), or nullptr.
constexpr const ThemeInfo* FindTheme(std::string_view name) {
  for (const ThemeInfo& t : kThemes) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace emberslate::config
