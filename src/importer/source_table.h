// The sources the library imports from, as one table: each source's name (its items' `source`,
// and what an import request names) and the emoji, label and description the settings page shows
// for it. HostSources makes one import per row, so a new source is a row here and its import
// there. LaunchBox is not among them: its folder is a setting, loaded rather than imported.
// Constant; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace emberslate::importer {

enum class Source : uint8_t { kMacApps, kSteam, kEpic, kOpenEmu };

struct SourceInfo {
  Source source;
  std::string_view name;
  std::string_view emoji;
  std::string_view label;
  std::string_view description;
};

// In the settings page's order, and in the order of Source.
inline constexpr SourceInfo kSources[] = {
    {Source::kMacApps, "startmenu", "\U0001F34E", "Mac apps",
     "Everything in Applications (and your own Applications folder), with icons"},
    {Source::kSteam, "steam", "\U0001F3AE", "Steam",
     "Installed Steam games (all library folders) with box art"},
    {Source::kEpic, "epic", "\U0001F6D2", "Epic Games", "Installed Epic Games Store titles"},
    {Source::kOpenEmu, "openemu", "\U0001F579\uFE0F", "OpenEmu",
     "Your OpenEmu game library by system \u2014 each game opens straight in OpenEmu"},
};

static_assert(
    [] {
      for (size_t i = 0; i < std::size(kSources); ++i) {
        if (static_cast<size_t>(kSources[i].source) != i) return false;
      }
      return true;
    }(),
    "kSources lists the sources in the order of Source");

constexpr const SourceInfo& Row(Source source) { return kSources[static_cast<size_t>(source)]; }

}  // namespace emberslate::importer
