/*
 * Turns ".app" bundles found in the given folders into launchable "startmenu" items. WalkMacApps
 * gives each folder, in order, to a single AppWalk. The walk takes bundles directly inside a
 * folder and, in subfolders that are not bundles, one level further down. add drops a name already
 * seen (compared lower-cased), so an earlier folder wins, and also drops names the skip pattern
 * matches. Take then sorts by name. Only directory listings are read.
 */
#include "importer/macapps/macapps.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/files.h"
#include "base/text.h"

namespace emberslate::importer {

namespace {

constexpr std::string_view kAppSource = "startmenu";

// Bundles that are parts of other programs or one-off tools rather than things a user opens from
// a phone.
const re2::RE2& appSkipPattern() {
  static const re2::RE2 pattern(
      "(?i)(uninstall|updater|crash ?reporter|helper|installer|migration assistant|boot camp)");
  return pattern;
}

bool isAppBundleName(std::string_view name) {
  // Only the text from the last dot counts, compared case-blind: "Shouting.APP" is a bundle name,
  // but "Backup.app.old" ends in ".old" and is walked as a folder.
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && base::EqualFoldASCII(name.substr(dot), ".app");
}

class AppWalk {
 public:
  void Folder(const std::string& dir) {
    const auto entries = base::ListDir(dir);
    // An unreadable or missing folder is passed over rather than reported.
    if (!entries) return;
    for (const base::DirEntry& e : *entries) {
      if (e.name.starts_with(".")) continue;
      const std::string path = base::JoinPath(dir, e.name);
      if (isAppBundleName(e.name)) {
        add(path, e.name);
      } else if (e.folder) {
        inner(path);
      }
    }
  }

  std::vector<Item> Take() && { return SortedByName(std::move(items_)); }

 private:
  // One level only: Utilities inside Applications, not the folders of a suite inside it.
  void inner(const std::string& dir) {
    const auto entries = base::ListDir(dir);
    if (!entries) return;
    for (const base::DirEntry& e : *entries) {
      if (!e.name.starts_with(".") && isAppBundleName(e.name)) {
        add(base::JoinPath(dir, e.name), e.name);
      }
    }
  }

  void add(const std::string& path, std::string_view file_name) {
    // The name drops only the last extension, so a file named just ".app" gives an empty name and
    // is not added.
    const std::string name(file_name.substr(0, file_name.rfind('.')));
    if (name.empty()) return;
    std::string seen_key = base::ToLower(name, base::InvalidBytes::kKeep);
    // The seen check comes before the skip pattern, and only names that pass both are recorded.
    if (seen_.contains(seen_key)) return;
    if (re2::RE2::PartialMatch(name, appSkipPattern())) return;
    seen_.insert(std::move(seen_key));
    Item item{
        .id = MakeID(kAppSource, path),
        .name = name,
        .kind = "app",
        .source = std::string(kAppSource),
        .action = {.type = "launch", .target = path},
        .icon_path = path,
        .icon_image = false,
    };
    items_.push_back(std::move(item));
  }

  std::unordered_set<std::string> seen_;
  std::vector<Item> items_;
};

}  // namespace

std::vector<Item> WalkMacApps(const std::vector<std::string>& dirs) {
  AppWalk walk;
  for (const std::string& dir : dirs) walk.Folder(dir);
  return std::move(walk).Take();
}

}  // namespace emberslate::importer
