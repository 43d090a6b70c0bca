/*
 * Keeps the game and application library as an immutable Contents snapshot behind a shared
 * pointer, and converts items to and from JSON. Open reads the saved file once, tolerating a
 * missing or damaged one, and publishes the first snapshot. Replace merges one source's new items
 * into a copy of the current snapshot and swaps the result in under live_mu_. It then writes the
 * file while still holding write_mu_. Every reader takes one snapshot through contents() and works
 * only on it, so an import in progress never changes what it sees.
 */
#include "importer/library.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"

namespace emberslate::importer {

namespace {

// Games whose platform scores above this against the asked platform count as on that platform.
constexpr double kPlatformMatch = 0.6;

}  // namespace

base::Json ToJson(const Item& item) {
  base::Json j = base::Json::object();
  j["id"] = item.id;
  j["name"] = item.name;
  j["kind"] = item.kind;
  j["source"] = item.source;
  if (!item.platform.empty()) j["platform"] = item.platform;
  j["action"] = actions::ToJson(item.action);
  if (!item.icon_path.empty()) j["iconPath"] = item.icon_path;
  if (item.icon_image) j["iconImage"] = true;
  if (item.favorite) j["favorite"] = true;
  return j;
}

base::Result<void> FromJson(const base::Json& value, const std::string& path, Item& out) {
  base::ObjectReader r(value, path);
  r.Read("id", out.id)
      .Read("name", out.name)
      .Read("kind", out.kind)
      .Read("source", out.source)
      .Read("platform", out.platform)
      .Read("action", out.action)
      .Read("iconPath", out.icon_path)
      .Read("iconImage", out.icon_image)
      .Read("favorite", out.favorite);
  return r.Finish();
}

std::string MakeID(std::string_view source, std::string_view key) {
  std::string text;
  text.reserve(source.size() + 1 + key.size());
  text.append(source).append("|").append(key);
  const std::string lowered = base::ToLower(text);
  // Sources are at least two letters long; a shorter one gives a shorter prefix rather than
  // running into the separator.
  const std::string lowered_source = base::ToLower(source);
  // For source "Steam" and key "570" the hashed text is "steam|570" and the prefix is "st"; only
  // the first 16 hex digits (64 bits) of the digest are kept.
  return std::string(base::FirstRunes(lowered_source, 2)) + base::Sha1Hex(lowered).substr(0, 16);
}

Library::Contents::Contents(std::vector<Item> all, std::map<std::string, base::Time> times)
    : items(std::move(all)), imported(std::move(times)) {
  by_id.reserve(items.size());
  // Assignment overwrites, so with a duplicate id Get returns the last item carrying it.
  for (size_t i = 0; i < items.size(); ++i) by_id[items[i].id] = i;
  std::vector<fuzzy::Item> candidates;
  candidates.reserve(items.size());
  for (const Item& item : items) {
    candidates.push_back(FuzzyItem(item));
    // Only sources with at least one item get an entry, since a missing key starts at zero on
    // first increment.
    ++counts[item.source];
  }
  // Built once per snapshot, so FuzzyIndex only copies an already tokenised index.
  index = fuzzy::Index(std::move(candidates));
}

Library::Library(std::string path, LibraryOptions options)
    : path_(std::move(path)),
      clock_(options.clock),
      random_below_(options.random_below ? std::move(options.random_below)
                                         : std::function<uint64_t(uint64_t)>(base::RandomBelow)),
      live_(std::make_shared<const Contents>(std::vector<Item>{},
                                             std::map<std::string, base::Time>{})) {}

base::Result<std::unique_ptr<Library>> Library::Open(std::string path, LibraryOptions options) {
  std::unique_ptr<Library> lib(new Library(std::move(path), std::move(options)));
  // With no path nothing is read, and saveLocked later writes nothing.
  if (lib->path_.empty()) return lib;

  auto data = base::ReadFile(lib->path_);
  if (!data) {
    if (base::Is(data.error(), base::kNotExist)) return lib;
    return base::Fail(data.error());
  }

  // A damaged file must not keep the program from starting: what cannot be read is dropped, and
  // the next import writes a good file over it.
  std::vector<Item> items;
  std::map<std::string, base::Time> imported;
  if (auto doc = base::Decode(*data); doc && doc->is_object()) {
    const base::ObjectReader reader(*doc, "");
    if (const base::Json* found = reader.Find("items")) {
      // A list that fails to decode is dropped whole; items and imported are judged separately, so
      // one bad section does not cost the other.
      if (!base::FromJson(*found, "items", items)) items.clear();
    }
    if (const base::Json* found = reader.Find("imported")) {
      if (!base::FromJson(*found, "imported", imported)) imported.clear();
    }
  }
  auto loaded = std::make_shared<const Library::Contents>(std::move(items), std::move(imported));
  // No other thread can see lib yet, but taking the lock keeps the guarded-by rule on live_.
  base::MutexLock lock(&lib->live_mu_);
  lib->live_ = std::move(loaded);
  return lib;
}

fuzzy::Item FuzzyItem(const Item& item) {
  return {.id = std::string(kLibraryPrefix) + item.id,
          .name = item.name,
          .kind = item.kind,
          .platform = item.platform};
}

std::string_view WithoutPrefix(std::string_view id) {
  // An id without the prefix comes back unchanged; the view points into the caller's storage.
  if (id.starts_with(kLibraryPrefix)) id.remove_prefix(kLibraryPrefix.size());
  return id;
}

std::vector<Item> SortedByName(std::vector<Item> items) {
  // Positions sorted by the lower-cased names, each lower-cased once.
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const Item& item : items) keys.push_back(base::ToLower(item.name));
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorting positions with stable_sort keeps equal keys in input order: names "b", "A", "a" give
  // keys "b", "a", "a" and order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<Item> out;
  out.reserve(items.size());
  for (const size_t i : order) out.push_back(std::move(items[i]));
  return out;
}

base::Result<void> Library::Replace(const std::string& source, std::vector<Item> items) {
  base::MutexLock lock(&write_mu_);
  // Only Replace publishes, and this one holds the write lock: what contents() gives now stays
  // live until this import publishes its own.
  const std::shared_ptr<const Contents> before = contents();

  std::vector<Item> merged;
  merged.reserve(before->items.size() + items.size());
  for (const Item& item : before->items) {
    if (item.source != source) merged.push_back(item);
  }
  for (Item& item : items) merged.push_back(std::move(item));
  std::map<std::string, base::Time> imported = before->imported;
  imported[source] = clock_.Now();

  auto next =
      std::make_shared<const Contents>(SortedByName(std::move(merged)), std::move(imported));
  {
    base::MutexLock swap(&live_mu_);
    // Published before the save, so readers see the new items even when the write fails; write_mu_
    // stays held, so the next Replace waits for this write.
    live_ = next;
  }
  return saveLocked(*next);
}

std::shared_ptr<const Library::Contents> Library::contents() const {
  base::MutexLock lock(&live_mu_);
  return live_;
}

std::optional<Item> Library::Get(std::string_view id) const {
  const std::shared_ptr<const Contents> c = contents();
  // by_id is keyed on std::string, so the view is copied for the lookup.
  const auto it = c->by_id.find(std::string(id));
  if (it == c->by_id.end()) return std::nullopt;
  // Returned by value, so the item outlives the snapshot c.
  return c->items[it->second];
}

std::vector<Item> Library::All(std::string_view kind) const {
  const std::shared_ptr<const Contents> c = contents();
  if (kind.empty()) return c->items;
  std::vector<Item> out;
  for (const Item& item : c->items) {
    if (item.kind == kind) out.push_back(item);
  }
  return out;
}

std::map<std::string, int> Library::Counts() const { return contents()->counts; }

fuzzy::Index Library::FuzzyIndex() const { return contents()->index; }

std::optional<Item> Library::RandomGame(std::string_view platform) const {
  // No platform accepts every game.
  if (platform.empty()) return RandomGame([](std::string_view) { return true; });
  return RandomGame([platform](std::string_view game_platform) {
    // The score must be strictly above the threshold; exactly 0.6 is rejected.
    return fuzzy::Score(platform, game_platform) > kPlatformMatch;
  });
}

std::optional<Item> Library::RandomGame(
    const std::function<bool(std::string_view platform)>& on_platform) const {
  const std::shared_ptr<const Contents> c = contents();
  // Libraries hold thousands of games on a handful of platforms: each is judged once.
  std::unordered_map<std::string, bool> judged;
  std::vector<const Item*> games;
  for (const Item& item : c->items) {
    if (item.kind != "game") continue;
    // try_emplace inserts only on a platform's first appearance, so 1000 games on 3 platforms cost
    // 3 calls of on_platform.
    auto [it, fresh] = judged.try_emplace(item.platform, false);
    if (fresh) it->second = on_platform(item.platform);
    // Pointers into c->items stay valid because c holds the snapshot for the whole call.
    if (it->second) games.push_back(&item);
  }
  if (games.empty()) return std::nullopt;
  const uint64_t pick = random_below_(games.size());
  // A random_below_ returning n or more is clamped to the last game rather than reading past the
  // end.
  return *games[pick < games.size() ? pick : games.size() - 1];
}

std::map<std::string, base::Time> Library::Imported() const { return contents()->imported; }

base::Result<void> Library::saveLocked(const Contents& c) const {
  if (path_.empty()) return {};
  base::Json doc = base::Json::object();
  doc["items"] = base::ToJson(c.items);
  doc["imported"] = base::ToJson(c.imported);
  const std::string data = base::EncodeCompact(doc);
  // The parent folder is created first, so the write does not fail on a fresh data folder.
  if (auto r = base::MakeDirs(base::DirName(path_)); !r) return r;
  // Written with mode 0600, readable and writable by the owner only.
  return base::WriteFileAtomic(path_, data, 0600);
}

}  // namespace emberslate::importer
