#include "importer/launchbox/launchbox.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <pugixml.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "fuzzy/fuzzy.h"

namespace emberslate::importer {

bool IsLaunchBoxRoot(const std::string& folder) {
  return !folder.empty() &&
         base::Exists(base::JoinPath(base::JoinPath(folder, "Data"), "Platforms"));
}

namespace launchbox {

namespace fs = std::filesystem;

namespace {

// No LaunchBox file comes near this; a bigger one is not read into memory at all.
constexpr uintmax_t kMaxFileBytes = uintmax_t{256} << 20;

// Only a rune error that consumed a single byte counts as invalid, so text holding a properly
// encoded replacement character is kept.
bool validUTF8(std::string_view s) {
  while (!s.empty()) {
    const base::DecodedRune d = base::DecodeRune(s);
    if (d.rune == base::kRuneError && d.size == 1) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

// Reads the child elements of one record, remembering the first failure: a text that is not
// UTF-8 or a flag that is not a truth value spoils the whole file.
class Fields {
 public:
  explicit Fields(const pugi::xml_node& node) : node_(node) {}

  // A missing child element reads as an empty string. The value is returned even when invalid so
  // the caller can read every field and check error() once at the end.
  std::string Text(const char* name) {
    std::string value = node_.child(name).text().get();
    if (!error_ && !validUTF8(value)) {
      error_ = base::Errorf("{}: not UTF-8 text", name);
    }
    return value;
  }

  // Case and surrounding space are ignored: " TRUE " gives true, while a missing or empty element
  // gives false. Anything else, such as "yes", records an error and gives false.
  bool Flag(const char* name) {
    const std::string raw = Text(name);
    const std::string value = base::ToLowerASCII(base::TrimSpace(raw));
    if (value == "true" || value == "1") return true;
    if (value.empty() || value == "false" || value == "0") return false;
    if (!error_) error_ = base::Errorf("flag {}: not a truth value {}", name, base::Quote(raw));
    return false;
  }

  const std::optional<base::Error>& error() const { return error_; }

 private:
  pugi::xml_node node_;
  std::optional<base::Error> error_;
};

// encoding_auto lets pugixml detect the byte order mark or declared encoding. The returned node
// points into `doc`, so the caller's document must outlive it.
base::Result<pugi::xml_node> parse(pugi::xml_document& doc, std::string_view bytes) {
  const pugi::xml_parse_result r =
      doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r)
    return base::Fail(base::Errorf("parse error: {} at offset {}", r.description(), r.offset));
  return doc.document_element();
}

// The bytes of one LaunchBox file, or why there are none.
base::Result<std::string> readLB(const std::string& path) {
  std::error_code ec;
  // The cap applies only when the size can be read; if file_size fails, ReadFile is still tried
  // and reports its own error.
  const uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kMaxFileBytes) {
    return base::Fail(base::Errorf("{}: too big ({} bytes)", path, size));
  }
  return base::ReadFile(path);
}

// A platform name is used as a folder name below Images; one that is not a single plain path
// element would lead elsewhere.
bool plainName(std::string_view name) {
  // Rejects empty names, "." and "..", and any name holding '/' or a NUL byte, such as "A/B".
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Maps a picture file name to the title it shows, or "" if it is not .png, .jpg or .jpeg in any
// case. For "Super_Mario-01.png", the extension is dropped to give "Super_Mario-01", the two-digit
// "-01" suffix is cut, and underscores become spaces, giving "Super Mario".
std::string stripPicture(std::string name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  const std::string ext = base::ToLowerASCII(std::string_view(name).substr(dot));
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") return "";
  name.resize(dot);
  const size_t n = name.size();
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (n >= 3 && name[n - 3] == '-' && digit(name[n - 2]) && digit(name[n - 1])) name.resize(n - 3);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

}  // namespace

// Only direct <Game> children of the root element are read, and one bad field fails the whole
// file, not just that game.
base::Result<PlatformFile> ReadPlatformFile(std::string_view bytes) {
  pugi::xml_document doc;
  auto root = parse(doc, bytes);
  if (!root) return base::Fail(root.error());
  PlatformFile out;
  for (const pugi::xml_node& node : root->children("Game")) {
    Fields f(node);
    Game g;
    g.id = f.Text("ID");
    g.title = f.Text("Title");
    g.platform = f.Text("Platform");
    g.app_path = f.Text("ApplicationPath");
    g.command_line = f.Text("CommandLine");
    g.emulator = f.Text("Emulator");
    g.favorite = f.Flag("Favorite");
    g.hide = f.Flag("Hide");
    g.broken = f.Flag("Broken");
    if (f.error()) return base::Fail(*f.error());
    out.games.push_back(std::move(g));
  }
  return out;
}

base::Result<EmulatorsFile> ReadEmulatorsFile(std::string_view bytes) {
  pugi::xml_document doc;
  auto root = parse(doc, bytes);
  if (!root) return base::Fail(root.error());
  EmulatorsFile out;
  // Non-element nodes and elements other than <Emulator> and <EmulatorPlatform> are ignored.
  for (const pugi::xml_node& node : root->children()) {
    if (node.type() != pugi::node_element) continue;
    const std::string_view name = node.name();
    Fields f(node);
    if (name == "Emulator") {
      Emulator e;
      e.id = f.Text("ID");
      e.title = f.Text("Title");
      e.app_path = f.Text("ApplicationPath");
      e.command_line = f.Text("CommandLine");
      e.no_quotes = f.Flag("NoQuotes");
      e.no_space = f.Flag("NoSpace");
      if (f.error()) return base::Fail(*f.error());
      out.emulators.push_back(std::move(e));
    } else if (name == "EmulatorPlatform") {
      EmulatorPlatform p;
      p.emulator = f.Text("Emulator");
      p.platform = f.Text("Platform");
      p.command_line = f.Text("CommandLine");
      p.is_default = f.Flag("Default");
      if (f.error()) return base::Fail(*f.error());
      out.platforms.push_back(std::move(p));
    }
  }
  return out;
}

std::string internal::artKey(std::string_view title) {
  // Spaces left after normalization are removed, so titles that differ only in spacing share a
  // key.
  std::string key = fuzzy::Normalize(title);
  std::erase(key, ' ');
  return key;
}

// A folder that cannot be listed gives an empty index. When two files map to the same key,
// try_emplace keeps the first one in the sorted depth-first walk.
std::map<std::string, std::string> internal::indexArt(const std::string& folder) {
  std::map<std::string, std::string> index;
  // Depth first in lexical order, without recursion: entries wait on a stack, each folder's
  // pushed in reverse so that they come off in order.
  std::vector<fs::path> pending;
  auto push = [&pending](const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> entries;
    // A listing error ends the listing but keeps the entries already read.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
      return a.filename().native() < b.filename().native();
    });
    pending.insert(pending.end(), entries.rbegin(), entries.rend());
  };
  push(folder);
  while (!pending.empty()) {
    const fs::path p = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    // symlink_status does not follow links, so a linked folder is not descended into; its own name
    // is judged like a file's.
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      push(p);
      continue;
    }
    const std::string name = stripPicture(p.filename().native());
    if (name.empty()) continue;
    const std::string key = internal::artKey(name);
    if (!key.empty()) index.try_emplace(key, p.native());
  }
  return index;
}

// Every argument is wrapped in double quotes, even an empty one, and only '"' and '\' are
// backslash-escaped. For example, a"b becomes "a\"b", and an empty list gives "".
std::string internal::quoteArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : a) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

// ---- The model ----

base::Result<std::vector<Item>> LaunchBox::Load(const logx::LogFunc& logf) {
  // Checked before anything is cleared, so a failed reload keeps the maps from the last good load.
  if (!IsLaunchBoxRoot(root_)) {
    return base::Fail("no LaunchBox Data\\Platforms folder found in " + root_);
  }
  auto skipped = [&logf](const std::string& path, const base::Error& err) {
    if (logf)
      logf("launchbox: skipped " + base::LogSafe(path) + ": " + base::LogSafe(err.message()));
  };
  // Clearing first means a reload never keeps games or emulators from an earlier Load.
  games_.clear();
  emus_.clear();
  emu_pl_.clear();

  const std::string data = base::JoinPath(root_, "Data");
  const std::string emulators_path = base::JoinPath(data, "Emulators.xml");
  // A missing Emulators.xml is not an error, and an unreadable one is only logged; either way
  // games still load, but emulator games will then fail in DirectCommand.
  if (base::Exists(emulators_path)) {
    auto bytes = readLB(emulators_path);
    auto file =
        bytes ? ReadEmulatorsFile(*bytes) : base::Result<EmulatorsFile>(base::Fail(bytes.error()));
    if (!file) {
      skipped(emulators_path, file.error());
    } else {
      for (Emulator& e : file->emulators) {
        std::string id = e.id;
        // The id is copied before `e` is moved into the map. A duplicate id keeps the later
        // record.
        emus_.insert_or_assign(std::move(id), std::move(e));
      }
      for (EmulatorPlatform& p : file->platforms) {
        // Key of emulator id, "|" and lower-cased platform, such as "e1|nintendo 64";
        // FindEmulatorPlatform builds the same key, so platform lookups ignore case.
        std::string key = p.emulator + "|" + base::ToLower(p.platform);
        emu_pl_.insert_or_assign(std::move(key), std::move(p));
      }
    }
  }

  std::vector<std::string> files;
  {
    std::error_code ec;
    for (fs::directory_iterator it(base::JoinPath(data, "Platforms"), ec), end; !ec && it != end;
         it.increment(ec)) {
      // Only an exact lower-case ".xml" extension is read.
      if (it->path().extension() == ".xml") files.push_back(it->path().native());
    }
    // Sorted paths make the item order, and which record a duplicate game id ends on, independent
    // of listing order.
    std::sort(files.begin(), files.end());
  }

  std::vector<Item> items;
  // Each platform's art folder is indexed once, the first time a game of that platform is seen.
  std::map<std::string, std::map<std::string, std::string>> art;  // platform → its index
  for (const std::string& path : files) {
    auto bytes = readLB(path);
    auto file =
        bytes ? ReadPlatformFile(*bytes) : base::Result<PlatformFile>(base::Fail(bytes.error()));
    if (!file) {
      skipped(path, file.error());
      continue;
    }
    for (Game& g : file->games) {
      // Games with no id, a blank title or the Hide flag are left out of both the items and the
      // game map.
      if (g.id.empty() || base::TrimSpace(g.title).empty() || g.hide) continue;
      Item item{.id = MakeID("launchbox", g.id),
                .name = g.title,
                .kind = "game",
                .source = "launchbox",
                .platform = g.platform,
                .action = actions::Action{.type = "launchbox", .target = g.id},
                .favorite = g.favorite};
      auto [it, first] = art.try_emplace(g.platform);
      // A platform name that is not one plain path element keeps an empty index, so its games get
      // no picture. Otherwise the art is read from Images/<platform>/Box - Front below the root.
      if (first && plainName(g.platform)) {
        it->second = internal::indexArt(base::JoinPath(
            base::JoinPath(base::JoinPath(root_, "Images"), g.platform), "Box - Front"));
      }
      if (auto pic = it->second.find(internal::artKey(g.title)); pic != it->second.end()) {
        item.icon_path = pic->second;
        item.icon_image = true;
      }
      items.push_back(std::move(item));
      std::string id = g.id;
      // The id is copied because `g` is moved. A game id met again in a later file replaces the
      // stored record, while both items stay in the list.
      games_.insert_or_assign(std::move(id), std::move(g));
    }
  }
  return items;
}

const Game* LaunchBox::FindGame(const std::string& id) const {
  auto it = games_.find(id);
  return it == games_.end() ? nullptr : &it->second;
}

const Emulator* LaunchBox::FindEmulator(const std::string& id) const {
  auto it = emus_.find(id);
  return it == emus_.end() ? nullptr : &it->second;
}

const EmulatorPlatform* LaunchBox::FindEmulatorPlatform(const std::string& emulator,
                                                        std::string_view platform) const {
  auto it = emu_pl_.find(emulator + "|" + base::ToLower(platform));
  return it == emu_pl_.end() ? nullptr : &it->second;
}

// Absolute Unix paths, drive-letter paths such as "C:\x" and "\\server" paths are returned
// unchanged. Others are treated as relative to the root with backslashes turned into slashes, so
// "Games\x.exe" becomes <root>/Games/x.exe.
std::string LaunchBox::Resolve(std::string_view path) const {
  if (path.empty() || path.starts_with("/") || (path.size() >= 2 && path[1] == ':') ||
      path.starts_with("\\\\")) {
    return std::string(path);
  }
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return base::JoinPath(root_, p);
}

// Without an emulator, the game's own program runs from its folder with its command line split
// into arguments. With one, the emulator runs with the ROM path added as the last argument.
base::Result<Command> DirectCommand(const LaunchBox& lb, const Game& game) {
  if (game.emulator.empty()) {
    if (game.app_path.empty()) return base::Fail("game has no application path");
    std::string program = lb.Resolve(game.app_path);
    std::string dir = base::DirName(program);
    return Command{.program = std::move(program),
                   .args = platform::SplitArgs(game.command_line),
                   .dir = std::move(dir)};
  }
  const Emulator* emu = lb.FindEmulator(game.emulator);
  if (emu == nullptr) {
    return base::Fail(base::Errorf("emulator {} not found in Emulators.xml", game.emulator));
  }
  Command cmd;
  cmd.program = lb.Resolve(emu->app_path);
  cmd.dir = base::DirName(cmd.program);
  // Precedence of the argument line, lowest first: the emulator's, then a non-empty platform
  // override, then a non-empty game line.
  std::string line = emu->command_line;
  if (const EmulatorPlatform* pl = lb.FindEmulatorPlatform(emu->id, game.platform);
      pl != nullptr && !pl->command_line.empty()) {
    line = pl->command_line;
  }
  if (!game.command_line.empty()) line = game.command_line;
  cmd.args = platform::SplitArgs(line);
  // The ROM is always one argument, whatever it holds: quoting it is the argument list's job
  // here, so NoQuotes has nothing left to change.
  if (!game.app_path.empty()) {
    std::string rom = lb.Resolve(game.app_path);
    // NoSpace glues the ROM onto the last argument, so ["-rom="] and "/r/x.z64" give
    // "-rom=/r/x.z64". With no arguments, the ROM becomes the only one.
    if (emu->no_space && !cmd.args.empty()) {
      cmd.args.back() += rom;
    } else {
      cmd.args.push_back(std::move(rom));
    }
  }
  return cmd;
}

// ---- Starting games ----

base::Result<void> OSProcesses::Launch(const Command& command) {
  // The argument list is flattened into one quoted string, because this Launch takes a single
  // command line.
  return os_.Launch(command.program, internal::quoteArgs(command.args), command.dir);
}

bool OSProcesses::ProcessRunning(const std::vector<std::string>& names) {
  return os_.ProcessRunning(names);
}

base::Result<int> OSProcesses::RunWait(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout) {
  return os_.RunWait(program, args, timeout);
}

Runner::Runner(RunnerOptions options) : opt_(std::move(options)) {}

void Runner::log(std::string_view message) const {
  if (opt_.logf) opt_.logf(message);
}

// Report runs only after a successful start, whichever path started the game. A failed
// CLI_Launcher is logged and then replaced by a direct start.
base::Result<void> Runner::LaunchGame(const std::string& game_id) {
  if (!opt_.lb) {
    return base::Fail("LaunchBox is not set up \u2014 choose its folder in EmberSlate settings");
  }
  const Game* game = opt_.lb->FindGame(game_id);
  if (game == nullptr) {
    return base::Fail("that game is no longer in LaunchBox \u2014 re-import the library");
  }
  auto report = [this, game] {
    if (opt_.on_launch) {
      opt_.on_launch(
          LaunchBoxGame{.id = game->id, .title = game->title, .platform = game->platform});
    }
  };
  const std::string cli =
      base::JoinPath(opt_.lb->Root(), "ThirdParty/CLI_Launcher/CLI_Launcher.exe");
  if (base::Exists(cli)) {
    if (tryCLILauncher(*game, cli)) {
      report();
      return {};
    }
    log(fmt::format("CLI_Launcher failed for {}; falling back to direct launch",
                    base::LogSafe(game->title)));
  }
  auto cmd = DirectCommand(*opt_.lb, *game);
  if (!cmd) return base::Fail(cmd.error());
  if (auto r = opt_.ops->Launch(*cmd); !r) return base::Fail(r.error());
  report();
  return {};
}

bool Runner::tryCLILauncher(const Game& game, const std::string& cli) {
  int attempts = 1;
  const std::string bigbox = base::JoinPath(opt_.lb->Root(), "BigBox.exe");
  // Big Box is started only if it is installed and neither it nor LaunchBox is already running.
  // More attempts are allowed only when that start succeeds.
  if (base::Exists(bigbox) && !opt_.ops->ProcessRunning({"BigBox.exe", "LaunchBox.exe"})) {
    log("Big Box not running; starting it before CLI_Launcher");
    // Big Box takes a while to come up before the plug-in can hand it a game.
    if (opt_.ops->Launch(Command{.program = bigbox, .dir = opt_.lb->Root()})) {
      attempts = kCLIAttemptsAfterBigBox;
    }
  }
  // The pause comes between attempts, never after the last one. opt_.sleep, when set, replaces the
  // real sleep.
  for (int i = 1; i <= attempts; ++i) {
    auto code = opt_.ops->RunWait(cli, {"launch_by_id", game.id}, kCLIAttemptTimeout);
    if (code && *code == 0) return true;
    // A failed RunWait is logged with code -1 and its error; a nonzero exit is logged with "<nil>"
    // as the error.
    log(fmt::format("CLI_Launcher attempt {}/{} for {}: code={} err={}", i, attempts,
                    base::LogSafe(game.title), code ? *code : -1,
                    code ? std::string("<nil>") : base::LogSafe(code.error().message())));
    if (i < attempts) {
      if (opt_.sleep) {
        opt_.sleep(kCLIAttemptPause);
      } else {
        std::this_thread::sleep_for(kCLIAttemptPause);
      }
    }
  }
  return false;
}

// The folder is loaded before the Runner is built, so a failed load returns no Runner. The Runner
// shares the loaded LaunchBox, whose maps it later reads.
base::Result<LaunchBoxLoad> Open(const std::string& root, platform::Computer& os,
                                 logx::LogFunc logf, Importers::OnLaunch on_launch) {
  auto lb = std::make_shared<LaunchBox>(root);
  auto items = lb->Load(logf);
  if (!items) return base::Fail(items.error());
  auto runner = std::make_shared<Runner>(RunnerOptions{.lb = std::move(lb),
                                                       .ops = std::make_shared<OSProcesses>(os),
                                                       .on_launch = std::move(on_launch),
                                                       .logf = std::move(logf)});
  return LaunchBoxLoad{.items = std::move(*items), .runner = std::move(runner)};
}

}  // namespace launchbox
}  // namespace emberslate::importer
