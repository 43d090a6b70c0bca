/*
 * Turns a SearchEntry into the JSON object phones read, and builds a library item's entry, whose
 * id gets the library prefix so it cannot be taken for a button's.
 */
#include "server/entry.h"

#include "base/json.h"

namespace emberslate::server {

base::Json ToJson(const SearchEntry& e) {
  base::Json j = base::Json::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["kind"] = e.kind;
  if (!e.source.empty()) j["source"] = e.source;
  if (!e.platform.empty()) j["platform"] = e.platform;
  if (!e.icon.empty()) j["icon"] = e.icon;
  if (e.has_icon) j["hasIcon"] = true;
  if (e.score != 0) j["score"] = e.score;
  return j;
}

SearchEntry LibraryEntry(const importer::Item& item) {
  return {.id = std::string(kLibraryPrefix) + item.id,
          .name = item.name,
          .kind = item.kind,
          .source = item.source,
          .platform = item.platform,
          .has_icon = !item.icon_path.empty()};
}

}  // namespace emberslate::server
