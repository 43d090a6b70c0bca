#include "importer/macapps/macapps.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <filesystem>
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

struct AppEntry {
  std::string name;
  bool folder = false;
};

// The entries of `dir`, sorted by name, with whether each is a folder itself (a link to a folder
// is not one, so the walk never leaves the folders it was given). Nothing when the folder cannot
// be read to the end.
std::optional<std::vector<AppEntry>> listAppFolder(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<AppEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const bool folder = it->symlink_status(type_ec).type() == fs::file_type::directory;
    out.push_back({.name = it->path().filename().string(), .folder = folder});
  }
  if (ec) return std::nullopt;
  std::sort(out.begin(), out.end(),
            [](const AppEntry& a, const AppEntry& b) { return a.name < b.name; });
  return out;
}

// Unicode lower-casing, one code point at a time. A byte that is not UTF-8 is kept as it is, so
// two names that differ only in such bytes stay two applications.
std::string lowerAppName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const base::DecodedRune d = base::DecodeRune(s);
    if (d.rune == base::kRuneError && d.size == 1) {
      out.push_back(s.front());
    } else {
      base::AppendRune(
          out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

bool isAppBundleName(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && base::EqualFoldASCII(name.substr(dot), ".app");
}

class AppWalk {
 public:
  void Folder(const std::string& dir) {
    const auto entries = listAppFolder(dir);
    if (!entries) return;
    for (const AppEntry& e : *entries) {
      if (e.name.starts_with(".")) continue;
      const std::string path = base::JoinPath(dir, e.name);
      if (isAppBundleName(e.name)) {
        add(path, e.name);
      } else if (e.folder) {
        inner(path);
      }
    }
  }

  std::vector<Item> Take() && {
    std::vector<std::pair<std::string, Item>> keyed;
    keyed.reserve(items_.size());
    for (Item& item : items_) {
      std::string key = lowerAppName(item.name);
      keyed.emplace_back(std::move(key), std::move(item));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Item> out;
    out.reserve(keyed.size());
    for (auto& [key, item] : keyed) out.push_back(std::move(item));
    return out;
  }

 private:
  // One level only: Utilities inside Applications, not the folders of a suite inside it.
  void inner(const std::string& dir) {
    const auto entries = listAppFolder(dir);
    if (!entries) return;
    for (const AppEntry& e : *entries) {
      if (!e.name.starts_with(".") && isAppBundleName(e.name)) {
        add(base::JoinPath(dir, e.name), e.name);
      }
    }
  }

  void add(const std::string& path, std::string_view file_name) {
    const std::string name(file_name.substr(0, file_name.rfind('.')));
    if (name.empty()) return;
    std::string seen_key = lowerAppName(name);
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
