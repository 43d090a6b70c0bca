/*
 * Turns the Epic launcher's manifests folder into game items. manifestNames lists the "*.item"
 * files in sorted order, and ImportEpic reads each one with a size cap. ParseManifest decodes the
 * JSON into a Manifest, and ManifestItem drops the ones to skip and builds the launch link from
 * percent-escaped parts. A set of app names, filled only once an item is made, keeps the first
 * accepted manifest of each app.
 */
#include "importer/epic/epic.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"

namespace emberslate::importer::epic {

namespace {

// The names in `dir` ending in ".item", sorted.
std::vector<std::string> manifestNames(const std::string& dir) {
  // An unopenable or missing folder gives no names, which ImportEpic turns into no items.
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  // The match is on the suffix alone and is case-sensitive, so ".item" itself counts but "e.ITEM"
  // and "d.item.bak" do not; folders and other non-files are dropped later, when they cannot be
  // read as regular files.
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name.ends_with(".item")) names.emplace_back(name);
  }
  ::closedir(d);
  // readdir's order is unspecified; sorting makes "first manifest wins" depend only on file names.
  std::sort(names.begin(), names.end());
  return names;
}

// `part` with every byte other than letters, digits and - . _ ~ percent-escaped, so a part stays
// one part of the link's path whatever the manifest holds.
std::string escapeLinkPart(std::string_view part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(part.size());
  for (const char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High nibble, then low nibble: ':' (0x3A) becomes "%3A", a space becomes "%20", and the
      // UTF-8 bytes of "ä" become "%C3%A4".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

base::Result<Manifest> ParseManifest(std::string_view bytes) {
  base::Result<base::Json> doc = base::Decode(bytes);
  if (!doc) return base::Fail(doc.error());
  if (!doc->is_object()) return base::Fail(base::JsonTypeError("manifest", "an object", *doc));
  Manifest m;
  base::ObjectReader r(*doc, "manifest");
  r.Read("DisplayName", m.display_name)
      .Read("AppName", m.app_name)
      .Read("CatalogNamespace", m.catalog_namespace)
      .Read("CatalogItemId", m.catalog_item_id)
      .Read("InstallLocation", m.install_location)
      .Read("LaunchExecutable", m.launch_executable)
      .Read("bIsIncompleteInstall", m.incomplete_install)
      .Read("AppCategories", m.app_categories);
  if (auto done = r.Finish(); !done) return base::Fail(done.error());
  return m;
}

std::optional<Item> ManifestItem(const Manifest& m) {
  // Categories are checked only when present: an empty or absent list passes, while a list must
  // hold an exact "games" in any letter case, so "gamesx" does not count.
  if (m.app_name.empty() || m.display_name.empty() || m.incomplete_install) return std::nullopt;
  if (!m.app_categories.empty() &&
      std::none_of(m.app_categories.begin(), m.app_categories.end(),
                   [](const std::string& c) { return base::EqualFoldASCII(c, "games"); })) {
    return std::nullopt;
  }
  std::string key = escapeLinkPart(m.app_name);
  // Both catalog parts are needed: "ns", "ci" and "Owl" give "ns%3Aci%3AOwl", but a lone namespace
  // or item id leaves the key as "Owl".
  if (!m.catalog_namespace.empty() && !m.catalog_item_id.empty()) {
    key = escapeLinkPart(m.catalog_namespace) + "%3A" + escapeLinkPart(m.catalog_item_id) + "%3A" +
          key;
  }
  // The id rests on the app name alone, so it stays the same whether or not the catalog parts are
  // present.
  Item item{.id = MakeID("epic", m.app_name),
            .name = m.display_name,
            .kind = "game",
            .source = "epic",
            .platform = "Epic",
            .action = {.type = "url",
                       .target = std::string(kLauncherScheme) + "://apps/" + key +
                                 "?action=launch&silent=true"}};
  // The icon path is only set when both parts are there; otherwise it stays empty.
  if (!m.install_location.empty() && !m.launch_executable.empty()) {
    item.icon_path = base::JoinPath(m.install_location, m.launch_executable);
  }
  return item;
}

base::Result<std::vector<Item>> ImportEpic(const std::string& manifests_dir) {
  std::vector<Item> items;
  std::unordered_set<std::string> seen;
  for (const std::string& name : manifestNames(manifests_dir)) {
    const std::optional<std::string> bytes =
        base::ReadRegularFile(base::JoinPath(manifests_dir, name), kMaxManifestFile);
    if (!bytes) continue;
    base::Result<Manifest> m = ParseManifest(*bytes);
    // A name is checked here but recorded only after ManifestItem accepts it, so an unfinished or
    // non-game manifest leaves the name free for a later file.
    if (!m || seen.contains(m->app_name)) continue;
    std::optional<Item> item = ManifestItem(*m);
    if (!item) continue;
    seen.insert(m->app_name);
    items.push_back(std::move(*item));
  }
  // Always succeeds; every per-file problem is a skip.
  return items;
}

}  // namespace emberslate::importer::epic
