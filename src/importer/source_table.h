// The sources the library imports from, as tables: each source's name (its items' `source`, and
// what an import request names), the import it stands for, and the emoji, label and description
// the settings page shows for it. The Mac (and the simulated Mac) have kSources, the Linux desktop
// kLinuxSources. HostSources makes one import per row, so a new source is a row here and its
// import there. LaunchBox is not among them: its folder is a setting, loaded rather than imported.
// Constant; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace emberslate::importer {

// The import a row stands for: where it looks for its launcher's files and what reads them. The
// Mac's come first, in the order of kSources.
enum class Source : uint8_t {
  kMacApps,
  kSteam,
  kEpic,
  kOpenEmu,
  kDesktopApps,  // the Linux desktop's menu entries
  kLinuxSteam,   // Steam in its Linux folders
};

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

// The Linux desktop's sources. Its applications keep the Mac apps' name, so that a library and a
// page that name "startmenu" go on working. OpenEmu and LaunchBox have no Linux form, and the Epic
// Games Store no Linux launcher.
inline constexpr SourceInfo kLinuxSources[] = {
    {Source::kDesktopApps, "startmenu", "\U0001F427", "Applications",
     "Every application in your desktop\u2019s menu, with icons"},
    {Source::kLinuxSteam, "steam", "\U0001F3AE", "Steam",
     "Installed Steam games (all library folders) with box art"},
};

static_assert(
    [] {
      for (size_t i = 0; i < std::size(kSources); ++i) {
        if (static_cast<size_t>(kSources[i].source) != i) return false;
      }
      return true;
    }(),
    "kSources lists the sources in the order of Source");

// The row of one of the Mac's sources.
constexpr const SourceInfo& Row(Source source) { return kSources[static_cast<size_t>(source)]; }

}  // namespace emberslate::importer
