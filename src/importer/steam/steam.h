// Steam as the library sees it: the games installed in the Steam folder and in every library
// folder Steam lists, read straight from Steam's own text files (one app manifest per installed
// game) with a small reader of Steam's key/value text format (VDF), each turned into a library
// item that starts the game through Steam's "steam://rungameid/" link, with a picture from Steam's
// local artwork cache when there is one.
//
// Everything here is pure apart from reading files, and safe to call from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "importer/library.h"

namespace emberslate::importer::steam {

struct VDFValue;

// One level of a VDF document: lower-cased key to value. A later duplicate key replaced the
// earlier value.
using VDFMap = std::map<std::string, VDFValue, std::less<>>;

// A value of a VDF document: a text, or a nested level.
struct VDFValue {
  std::string text;             // the value when it is a text
  std::unique_ptr<VDFMap> map;  // the value when it is a nested level (text is then empty)

  VDFValue() = default;
  explicit VDFValue(std::string t) : text(std::move(t)) {}
  explicit VDFValue(VDFMap m);
  VDFValue(const VDFValue& other);
  VDFValue& operator=(const VDFValue& other);
  VDFValue(VDFValue&&) noexcept = default;
  VDFValue& operator=(VDFValue&&) noexcept = default;
  ~VDFValue();

  bool IsMap() const { return map != nullptr; }
  friend bool operator==(const VDFValue& a, const VDFValue& b);
};

// The text under `key` (already lower-cased) in `level`, or nullptr when there is none or the
// value is a nested level.
const std::string* TextAt(const VDFMap& level, std::string_view key);
// The nested level under `key` in `level`, or nullptr when there is none or the value is a text.
const VDFMap* MapAt(const VDFMap& level, std::string_view key);

// Levels nested deeper than this are refused, so that no reader of a hostile file keeps an
// unbounded chain of levels (whose copy and destruction would recurse that deep).
inline constexpr int kMaxVDFDepth = 1000;

// Steam files larger than this are skipped unread: Steam's own are a few kilobytes, and a parsed
// document takes several times its text's size in memory.
inline constexpr size_t kMaxSteamFile = 8 << 20;

namespace internal {

// The tokens of a VDF text (the first step of ParseVDF, declared for its tests): quoted strings
// with their escapes resolved, bare words and single curly braces. "//" where a token would start
// comments out the rest of the line. Fails with "vdf: unterminated string" when a quoted string is
// not closed.
base::Result<std::vector<std::string>> vdfTokens(std::string_view text);

}  // namespace internal

// The document of a VDF text: keys lower-cased, a key followed by "{" holding a nested level.
// Missing closing braces are accepted, and a closing brace at the top ends the document. Fails
// with "vdf: unterminated string", "vdf: missing value for %q" (the key, quoted) when a key is
// the last token, or "vdf: nested deeper than 1000 levels". Linear in the text, without
// recursion.
base::Result<VDFMap> ParseVDF(std::string_view text);

// The "steamapps" folders of the Steam folder `root`: its own first, then every library folder
// that root/steamapps/libraryfolders.vdf names (by absolute path), each once. A missing or broken
// list gives root's folder alone.
std::vector<std::string> SteamLibraries(const std::string& root);

// The games installed under the Steam folder `root`, one item per app id, in the order found.
// Never fails: unreadable, oversized or malformed manifests are skipped, as are Steam's own tools,
// runtimes, servers, soundtracks and benchmarks.
base::Result<std::vector<Item>> ImportSteam(const std::string& steam_root);

}  // namespace emberslate::importer::steam
