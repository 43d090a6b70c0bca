#include "importer/openemu/openemu.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/files.h"
#include "base/text.h"

namespace emberslate::importer {

namespace {

constexpr std::string_view kEmuSource = "openemu";

// ROMs sit up to this many folders below their system folder (a collection, then a volume).
constexpr int kMaxRomDepth = 2;

// Files that live beside ROMs without being games: saves, states, notes, artwork, databases.
constexpr std::array<std::string_view, 14> kNonRomExtensions = {
    ".sav", ".srm", ".state", ".txt", ".nfo", ".jpg", ".jpeg",
    ".png", ".pdf", ".xml",   ".dat", ".ini", ".cfg", ".db"};

// Tracks and sub-channel data of a disc image; the sheet (".cue", ".m3u") beside them is the game.
constexpr std::array<std::string_view, 5> kDiscCompanionExtensions = {".bin", ".img", ".sub",
                                                                      ".wav", ".ecm"};

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& table, std::string_view ext) {
  return std::find(table.begin(), table.end(), ext) != table.end();
}

// A region, revision or dump tag with the white space before it. Latin-1 matching, so a byte that
// is not UTF-8 inside a tag is simply part of it; every byte the pattern names is ASCII.
const re2::RE2& romTagPattern() {
  static const re2::RE2* const pattern = [] {
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    return new re2::RE2(R"(\s*[\(\[][^\)\]]*[\)\]])", options);
  }();
  return *pattern;
}

// The extension of a file name from its last "." on, lower-cased (ASCII), or "" without one.
std::string romExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return base::ToLowerASCII(name.substr(dot));
}

// Whether a ROM path reaches OpenEmu as one document. The launch trims white space and quotes
// from the ends of its arguments, so a file whose name ends in either would be opened as another
// file, or split into arguments of OpenEmu's own command line.
bool opensAsDocument(std::string_view path) {
  if (path.empty() || path.back() == '"' || path.back() == '\'') return false;
  // The last code point: back up over UTF-8 continuation bytes, at most three.
  size_t start = path.size() - 1;
  for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80;
       ++i) {
    --start;
  }
  const base::DecodedRune last = base::DecodeRune(path.substr(start));
  return start + last.size != path.size() || !base::IsSpace(last.rune);
}

class RomScan {
 public:
  explicit RomScan(std::string bundle) : bundle_(std::move(bundle)) {}

  void System(const std::string& dir, const std::string& system) { scan(dir, system, 0); }

  std::vector<Item> Take() && { return SortedByName(std::move(items_)); }

 private:
  // Recursion is bounded by kMaxRomDepth, so a deeply nested library cannot exhaust the stack.
  void scan(const std::string& dir, const std::string& system, int depth) {
    const auto entries = base::ListDir(dir);
    if (!entries) return;
    bool has_sheet = false;
    for (const base::DirEntry& e : *entries) {
      const std::string ext = romExtension(e.name);
      if (ext == ".cue" || ext == ".m3u") has_sheet = true;
    }
    for (const base::DirEntry& e : *entries) {
      if (e.name.starts_with(".")) continue;
      const std::string path = base::JoinPath(dir, e.name);
      if (e.folder) {
        if (depth < kMaxRomDepth) scan(path, system, depth + 1);
        continue;
      }
      const std::string ext = romExtension(e.name);
      if (ext.empty() || oneOf(kNonRomExtensions, ext)) continue;
      if (has_sheet && oneOf(kDiscCompanionExtensions, ext)) continue;
      if (!opensAsDocument(path)) continue;
      std::string name = internal::cleanROMName(e.name);
      // Only a name of underscores and spaces cleans to nothing; the file name still tells it.
      if (name.empty()) name = e.name;
      std::string key = base::ToLower(system + "|" + name, base::InvalidBytes::kKeep);
      if (!seen_.insert(std::move(key)).second) continue;
      items_.push_back(Item{
          .id = MakeID(kEmuSource, path),
          .name = std::move(name),
          .kind = "game",
          .source = std::string(kEmuSource),
          .platform = system,
          .action = {.type = "launch", .target = bundle_, .args = path},
          .icon_path = bundle_,
          .icon_image = false,
      });
    }
  }

  const std::string bundle_;
  std::unordered_set<std::string> seen_;
  std::vector<Item> items_;
};

// Underscores read as spaces; runs of white space become one space, none at either end.
std::string tidyRomName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  while (!text.empty()) {
    const base::DecodedRune d = base::DecodeRune(text);
    if (d.rune == '_' || base::IsSpace(d.rune)) {
      pending_space = true;
    } else {
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(0, d.size));
    }
    text.remove_prefix(d.size);
  }
  return out;
}

// `path` made absolute against the working folder: the launch opens a document only by an
// absolute path.
std::string absoluteLibrary(const std::string& path) {
  if (path.starts_with("/")) return path;
  std::error_code ec;
  const auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : base::CleanPath(abs.string());
}

}  // namespace

std::string internal::cleanROMName(std::string_view file_name) {
  const std::string_view stem = file_name.substr(0, file_name.rfind('.'));
  std::string untagged(stem);
  re2::RE2::GlobalReplace(&untagged, romTagPattern(), "");
  // A name that is nothing but tags (and separators) is better shown with them than as nothing.
  std::string name = tidyRomName(untagged);
  return name.empty() ? tidyRomName(stem) : name;
}

base::Result<std::vector<Item>> ImportOpenEmu(const std::string& library, const std::string& app) {
  if (library.empty()) return std::vector<Item>{};
  const std::string roms = base::JoinPath(absoluteLibrary(library), "roms");
  RomScan scan(app);
  const auto systems = base::ListDir(roms);
  if (!systems) return std::vector<Item>{};
  for (const base::DirEntry& e : *systems) {
    if (e.folder && !e.name.starts_with(".")) scan.System(base::JoinPath(roms, e.name), e.name);
  }
  return std::move(scan).Take();
}

}  // namespace emberslate::importer
