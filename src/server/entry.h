// How phones list buttons and library items — search results, the candidates of a command and the
// library's own list share one entry record — and the prefixes that tell their ids apart.
#pragma once

#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "importer/library.h"

namespace emberslate::server {

inline constexpr std::string_view kButtonPrefix = "btn:";
using importer::kLibraryPrefix;

// One button or library item as a phone lists it.
struct SearchEntry {
  std::string id;  // "btn:…" or "lib:…"
  std::string name;
  std::string kind;    // "button", "game" or "app"
  std::string source;  // library items only
  std::string platform;
  std::string icon;       // buttons only: the button's own icon
  bool has_icon = false;  // the library item has a picture to serve
  double score = 0;
};
// id, name, kind, source, platform, icon, hasIcon, score; every member after kind left out when
// empty, false or 0.
base::Json ToJson(const SearchEntry& e);

// The entry of a library item as the library lists it: no icon, no score.
SearchEntry LibraryEntry(const importer::Item& item);

}  // namespace emberslate::server
