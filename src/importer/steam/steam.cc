#include "importer/steam/steam.h"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/files.h"
#include "base/text.h"

namespace emberslate::importer::steam {

namespace {

// Steam's tokens, one at a time, so that a parse never holds more than the token it reads: a
// hostile file of braces would otherwise need a list many times its own size.
class Tokenizer {
 public:
  enum class Got { kToken, kEnd, kUnterminated };

  explicit Tokenizer(std::string_view text) : s_(text) {}

  Got Next(std::string& out) {
    out.clear();
    for (;;) {
      while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
      if (pos_ + 1 < s_.size() && s_[pos_] == '/' && s_[pos_ + 1] == '/') {
        const size_t eol = s_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? s_.size() : eol;
        continue;
      }
      break;
    }
    if (pos_ >= s_.size()) return Got::kEnd;
    const char c = s_[pos_];
    if (c == '"') return quoted(out);
    if (c == '{' || c == '}') {
      out.push_back(c);
      ++pos_;
      return Got::kToken;
    }
    const size_t end = s_.find_first_of(" \t\r\n{}\"", pos_);
    const size_t stop = end == std::string_view::npos ? s_.size() : end;
    out.assign(s_.substr(pos_, stop - pos_));
    pos_ = stop;
    return Got::kToken;
  }

  // Whether the rest of the text tokenizes: what a document that ended early still owes, since
  // an unclosed string anywhere fails the whole text.
  bool RestTokenizes() {
    std::string scratch;
    for (;;) {
      const Got g = Next(scratch);
      if (g == Got::kEnd) return true;
      if (g == Got::kUnterminated) return false;
    }
  }

 private:
  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  Got quoted(std::string& out) {
    size_t i = pos_ + 1;
    for (;;) {
      const size_t stop = s_.find_first_of("\"\\", i);
      if (stop == std::string_view::npos) return Got::kUnterminated;
      out.append(s_.substr(i, stop - i));
      if (s_[stop] == '"') {
        pos_ = stop + 1;
        return Got::kToken;
      }
      if (stop + 1 >= s_.size()) return Got::kUnterminated;
      const char e = s_[stop + 1];
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      i = stop + 2;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

const base::Error& unterminatedString() {
  static const base::Error err("vdf: unterminated string");
  return err;
}

// An open folder and what its listing says of each name in it. A large Steam library makes tens
// of thousands of files; opening them relative to their folder and answering "is this a file"
// from one listing keeps the import to a few system calls per game.
class Folder {
 public:
  explicit Folder(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    const int list_fd = ::dup(fd_);
    DIR* d = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (d == nullptr) {
      if (list_fd >= 0) ::close(list_fd);
      return;
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name != "." && name != "..") entries_.emplace(name, e->d_type);
    }
    ::closedir(d);
  }
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int fd() const { return fd_; }
  // Name to the kind of entry the listing gave (DT_REG, DT_DIR, ...), in name order.
  const std::map<std::string, unsigned char, std::less<>>& entries() const { return entries_; }

  // Whether `name` is a regular file, following symbolic links. The file system is asked only
  // when the listing cannot tell.
  bool HasFile(std::string_view name) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return false;
    if (it->second == DT_REG) return true;
    return (it->second == DT_LNK || it->second == DT_UNKNOWN) && isRegularAt(std::string(name));
  }

  // Whether `sub`/`name` is a regular file.
  bool HasFileIn(std::string_view sub, std::string_view name) const {
    const auto it = entries_.find(sub);
    if (it == entries_.end()) return false;
    if (it->second != DT_DIR && it->second != DT_LNK && it->second != DT_UNKNOWN) return false;
    return isRegularAt(std::string(sub) + "/" + std::string(name));
  }

 private:
  bool isRegularAt(const std::string& relative) const {
    struct stat st {};
    return ::fstatat(fd_, relative.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
  }

  const int fd_;
  std::map<std::string, unsigned char, std::less<>> entries_;
};

// Steam app ids are decimal numbers; anything else in a manifest would change the launch link or
// the artwork path it is put into.
bool isAppID(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pictures of an app in the artwork cache, best first: the tall library capsule, the header,
// the icon; each either beside the others with the app id in front of its name, or in a folder
// named after the app.
struct ArtName {
  bool in_app_folder;
  std::string_view name;
};
constexpr ArtName kArtNames[] = {{false, "_library_600x900.jpg"},
                                 {true, "library_600x900.jpg"},
                                 {false, "_header.jpg"},
                                 {true, "header.jpg"},
                                 {false, "_icon.jpg"}};

std::string artRelative(const ArtName& art, std::string_view appid) {
  return std::string(appid) + (art.in_app_folder ? "/" : "") + std::string(art.name);
}

std::string artCache(const std::string& root) {
  return base::JoinPath(root, "appcache/librarycache");
}

// Steam's tools, runtimes, servers, soundtracks and benchmarks, which it installs as apps.
const RE2& skipPattern() {
  static const RE2 re(
      "(?i)(redistributable|steamworks|proton|steam linux runtime|steamvr|dedicated server|"
      "soundtrack|sdk$|benchmark)");
  return re;
}

// Steam's redistributables, installed as an app of their own whatever they are called.
constexpr std::string_view kRedistributablesID = "228980";

}  // namespace

VDFValue::VDFValue(VDFMap m) : map(std::make_unique<VDFMap>(std::move(m))) {}

VDFValue::VDFValue(const VDFValue& other)
    : text(other.text), map(other.map ? std::make_unique<VDFMap>(*other.map) : nullptr) {}

VDFValue& VDFValue::operator=(const VDFValue& other) {
  if (this != &other) *this = VDFValue(other);
  return *this;
}

VDFValue::~VDFValue() = default;

bool operator==(const VDFValue& a, const VDFValue& b) {
  if (a.IsMap() != b.IsMap()) return false;
  return a.IsMap() ? *a.map == *b.map : a.text == b.text;
}

const std::string* TextAt(const VDFMap& level, std::string_view key) {
  const auto it = level.find(key);
  return it == level.end() || it->second.IsMap() ? nullptr : &it->second.text;
}

const VDFMap* MapAt(const VDFMap& level, std::string_view key) {
  const auto it = level.find(key);
  return it == level.end() ? nullptr : it->second.map.get();
}

base::Result<std::vector<std::string>> internal::vdfTokens(std::string_view text) {
  Tokenizer tok(text);
  std::vector<std::string> tokens;
  std::string token;
  for (;;) {
    switch (tok.Next(token)) {
      case Tokenizer::Got::kToken:
        tokens.push_back(token);
        break;
      case Tokenizer::Got::kEnd:
        return tokens;
      case Tokenizer::Got::kUnterminated:
        return base::Fail(unterminatedString());
    }
  }
}

base::Result<VDFMap> ParseVDF(std::string_view text) {
  Tokenizer tok(text);
  VDFMap root;
  // The open levels, innermost last. Each points into a node of its parent, which stays put.
  std::vector<VDFMap*> open{&root};
  std::string key;
  std::string value;
  for (;;) {
    Tokenizer::Got got = tok.Next(key);
    if (got == Tokenizer::Got::kUnterminated) return base::Fail(unterminatedString());
    if (got == Tokenizer::Got::kEnd) return root;
    if (key == "}") {
      open.pop_back();
      if (open.empty()) {
        // Whatever follows the document is ignored, but it must still tokenize.
        if (!tok.RestTokenizes()) return base::Fail(unterminatedString());
        return root;
      }
      continue;
    }
    got = tok.Next(value);
    if (got == Tokenizer::Got::kUnterminated) return base::Fail(unterminatedString());
    if (got == Tokenizer::Got::kEnd) {
      return base::Fail(base::Errorf("vdf: missing value for {}", base::Quote(key)));
    }
    VDFValue& slot = (*open.back())[base::ToLower(key)];
    if (value == "{") {
      if (open.size() > kMaxVDFDepth) {
        if (!tok.RestTokenizes()) return base::Fail(unterminatedString());
        return base::Fail(base::Errorf("vdf: nested deeper than {} levels", kMaxVDFDepth));
      }
      slot = VDFValue(VDFMap{});
      open.push_back(slot.map.get());
    } else {
      slot = VDFValue(std::move(value));
      value = std::string();
    }
  }
}

std::vector<std::string> SteamLibraries(const std::string& root) {
  std::vector<std::string> out{base::JoinPath(root, "steamapps")};
  std::unordered_set<std::string> seen{base::ToLower(base::CleanPath(out.front()))};
  const std::optional<std::string> text =
      base::ReadRegularFile(base::JoinPath(out.front(), "libraryfolders.vdf"), kMaxSteamFile);
  if (!text) return out;
  const base::Result<VDFMap> doc = ParseVDF(*text);
  if (!doc) return out;
  const VDFMap* folders = MapAt(*doc, "libraryfolders");
  if (folders == nullptr) return out;
  for (const auto& [key, member] : *folders) {
    const std::string* path = member.IsMap() ? TextAt(*member.map, "path") : &member.text;
    // Steam writes absolute paths. Anything else (the older layout's counters sit beside its
    // paths as plain texts) would be read relative to wherever the program happens to run.
    if (path == nullptr || !path->starts_with('/')) continue;
    std::string dir = base::JoinPath(*path, "steamapps");
    if (seen.insert(base::ToLower(base::CleanPath(dir))).second) out.push_back(std::move(dir));
  }
  return out;
}

namespace {

// What an app manifest tells of its app: a numeric id and a name, neither empty.
struct AppState {
  std::string appid;
  std::string name;
};

std::optional<AppState> readManifest(const Folder& folder, const std::string& file) {
  const std::optional<std::string> text = base::ReadRegularFileAt(folder.fd(), file, kMaxSteamFile);
  if (!text) return std::nullopt;
  base::Result<VDFMap> doc = ParseVDF(*text);
  if (!doc) return std::nullopt;
  const VDFMap* state = MapAt(*doc, "appstate");
  if (state == nullptr) return std::nullopt;
  const std::string* appid = TextAt(*state, "appid");
  const std::string* name = TextAt(*state, "name");
  if (appid == nullptr || name == nullptr || name->empty() || !isAppID(*appid)) {
    return std::nullopt;
  }
  return AppState{*appid, *name};
}

// Below this many manifests per thread, starting threads costs more than it saves.
constexpr size_t kManifestsPerThread = 512;
constexpr size_t kMaxReadThreads = 4;

// The manifests `files` of `folder`, in the same order. A large library is read on a few threads
// at once: opening and reading tens of thousands of small files is nearly all system calls, which
// run side by side. Each thread fills its own stretch of the answer, and all are joined before
// it is read.
std::vector<std::optional<AppState>> readManifests(const Folder& folder,
                                                   const std::vector<std::string>& files) {
  std::vector<std::optional<AppState>> out(files.size());
  const size_t threads = std::clamp<size_t>(
      std::min<size_t>(std::thread::hardware_concurrency(), files.size() / kManifestsPerThread), 1,
      kMaxReadThreads);
  const auto read = [&](size_t part) {
    const size_t begin = files.size() * part / threads;
    const size_t end = files.size() * (part + 1) / threads;
    for (size_t i = begin; i < end; ++i) out[i] = readManifest(folder, files[i]);
  };
  std::vector<std::thread> helpers;
  std::vector<size_t> left_over;
  for (size_t part = 1; part < threads; ++part) {
    try {
      helpers.emplace_back(read, part);
    } catch (const std::system_error&) {
      left_over.push_back(part);  // no thread to be had: this one reads that part too
    }
  }
  read(0);
  for (const size_t part : left_over) read(part);
  for (std::thread& t : helpers) t.join();
  return out;
}

}  // namespace

base::Result<std::vector<Item>> ImportSteam(const std::string& steam_root) {
  std::vector<Item> items;
  std::unordered_set<std::string> seen;
  // Each game's best picture in the artwork cache (kArtNames), from one listing of the cache.
  const std::string cache_path = artCache(steam_root);
  const Folder cache(cache_path);
  const auto art = [&](const std::string& appid) -> std::string {
    for (const ArtName& a : kArtNames) {
      if (a.in_app_folder ? cache.HasFileIn(appid, a.name)
                          : cache.HasFile(appid + std::string(a.name))) {
        return cache_path + "/" + artRelative(a, appid);
      }
    }
    return {};
  };
  for (const std::string& library : SteamLibraries(steam_root)) {
    const Folder folder(library);
    std::vector<std::string> files;
    for (const auto& [name, type] : folder.entries()) {
      if (name.starts_with("appmanifest_") && name.ends_with(".acf") && name.size() >= 16) {
        files.push_back(name);
      }
    }
    for (std::optional<AppState>& app : readManifests(folder, files)) {
      if (!app || seen.contains(app->appid) || app->appid == kRedistributablesID ||
          RE2::PartialMatch(app->name, skipPattern())) {
        continue;
      }
      seen.insert(app->appid);
      Item item{.id = MakeID("steam", app->appid),
                .name = std::move(app->name),
                .kind = "game",
                .source = "steam",
                .platform = "Steam",
                .action = {.type = "url", .target = "steam://rungameid/" + app->appid}};
      item.icon_path = art(app->appid);
      item.icon_image = !item.icon_path.empty();
      items.push_back(std::move(item));
    }
  }
  return items;
}

}  // namespace emberslate::importer::steam
