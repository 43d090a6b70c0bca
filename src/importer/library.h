// The library: the games and applications that the importers found on the Mac, kept in memory by
// one Library object and on disk as "library.json" in the data folder. Phones browse, search and
// run its items; voice commands pick games from it. Each import replaces every item of one source
// at once; nothing else changes items.
//
// A Library is safe to use from any thread. Readers work on the items as one import left them: an
// immutable snapshot (items, id index, fuzzy index, counts, import times) that a Replace builds
// aside and then publishes whole, so a reader never waits for an import, least of all for its file
// write, and never sees half of one. Replaces run one at a time, in the order they were called,
// and each writes the file before the next begins, so the file always holds the latest import
// whose write completed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "actions/action.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "fuzzy/fuzzy.h"

namespace emberslate::importer {

// One game or application.
struct Item {
  std::string id{};        // MakeID of the source and the launcher's own key for the item
  std::string name{};      // display name
  std::string kind{};      // "game" or "app"
  std::string source{};    // "steam", "epic", "launchbox", "openemu" or "startmenu"
  std::string platform{};  // "Steam", "Epic", a LaunchBox platform, an OpenEmu system; "" for apps
  actions::Action action{};  // what running the item does
  std::string icon_path{};   // the file that gives the item's picture
  bool icon_image = false;   // icon_path is a PNG or JPEG served as it is, not a file to ask
  bool favorite = false;     // the launcher's own favourite mark, kept but not used

  friend bool operator==(const Item&, const Item&) = default;
};

// The JSON object of an item: id, name, kind, source, platform, action, iconPath, iconImage,
// favorite, with platform and iconPath left out when empty and the flags when false.
base::Json ToJson(const Item& item);
base::Result<void> FromJson(const base::Json& value, const std::string& path, Item& out);

// Where library items and deck buttons are mixed (searches, commands, pictures), a library item's
// id carries this prefix.
inline constexpr std::string_view kLibraryPrefix = "lib:";

// The fuzzy candidate of an item: id kLibraryPrefix + item id, name, kind, platform.
fuzzy::Item FuzzyItem(const Item& item);

// `id` without kLibraryPrefix, when it has it.
std::string_view WithoutPrefix(std::string_view id);

// Sorts `items` by their lower-cased names; equal names keep their order. The library's own order,
// and the order every importer gives its items in.
std::vector<Item> SortedByName(std::vector<Item> items);

// The stable id of an item: the first two letters of the source and 16 hex digits of the SHA-1
// digest of "source|key", all lower-cased, so the letter case of either part does not matter
// ("steam", "570" give "st69a48bb5a80b74d0").
std::string MakeID(std::string_view source, std::string_view key);

struct LibraryOptions {
  // Gives the import times. Must outlive the library.
  const base::Clock& clock;
  // Picks RandomGame's game: a number below n (n > 0). The system's random source when empty.
  std::function<uint64_t(uint64_t n)> random_below{};
};

class Library {
 public:
  // Opens the library saved at `path` ("" for one that is never saved). A missing file gives an
  // empty library and writes nothing; a file that is not a library gives an empty item list (the
  // next import overwrites it). Fails only when the file exists but cannot be read.
  static base::Result<std::unique_ptr<Library>> Open(std::string path, LibraryOptions options);

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& Path() const { return path_; }

  // Replaces every item of `source` with `items` (none removes the source), sorts the whole list
  // by lower-cased name (equal names keep their order, old items first), records the import time
  // of `source` and saves the file. A failed save is returned; the new items stay in memory and
  // the next successful save writes them.
  base::Result<void> Replace(const std::string& source, std::vector<Item> items)
      EXCLUDES(write_mu_, live_mu_);

  // The item with `id` (without any "lib:" prefix), or nothing.
  std::optional<Item> Get(std::string_view id) const;

  // Copies of the items of `kind` ("game", "app"), or of every item when `kind` is empty, in
  // library order.
  std::vector<Item> All(std::string_view kind = {}) const;

  // The number of items of each source that has any.
  std::map<std::string, int> Counts() const;

  // One fuzzy candidate per item (FuzzyItem), in library order; tokenised when the items change, so
  // searches do not tokenise ten thousand names each time.
  fuzzy::Index FuzzyIndex() const;

  // A random game; with a platform, only among the games whose platform scores above 0.6 against
  // it. Nothing when there is no such game.
  std::optional<Item> RandomGame(std::string_view platform = {}) const;
  // A random game among those whose platform `on_platform` accepts (each platform is asked once).
  std::optional<Item> RandomGame(
      const std::function<bool(std::string_view platform)>& on_platform) const;

  // A copy of the time of each source's last import.
  std::map<std::string, base::Time> Imported() const;

 private:
  Library(std::string path, LibraryOptions options);

  // The library at one moment. Never changes once published.
  struct Contents {
    // Builds the indexes and counts of `items`.
    Contents(std::vector<Item> items, std::map<std::string, base::Time> imported);

    std::vector<Item> items;
    std::map<std::string, base::Time> imported;
    // Position of each id in items; the later item wins when two share an id.
    std::unordered_map<std::string, size_t> by_id;
    fuzzy::Index index;
    std::map<std::string, int> counts;
  };

  // What readers read. Never null; never waits for a file write.
  std::shared_ptr<const Contents> contents() const EXCLUDES(live_mu_);
  base::Result<void> saveLocked(const Contents& c) const REQUIRES(write_mu_);

  const std::string path_;
  const base::Clock& clock_;
  const std::function<uint64_t(uint64_t)> random_below_;

  // Held across one Replace and its file write, so imports run one at a time and in order.
  base::Mutex write_mu_ ACQUIRED_BEFORE(live_mu_);
  // Guards live_; held only to copy or replace the pointer, never across a write.
  mutable base::Mutex live_mu_;
  std::shared_ptr<const Contents> live_ GUARDED_BY(live_mu_);
};

}  // namespace emberslate::importer
