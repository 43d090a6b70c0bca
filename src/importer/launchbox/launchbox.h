// LaunchBox: the emulation front end whose library lives in XML files under its own folder (the
// root). This module reads that folder into an in-memory model — its games, its emulators and
// their per-platform settings — builds library items for the visible games with their box-front
// pictures, and starts a game by its LaunchBox ID: through LaunchBox's command-line launcher
// plug-in when it is installed (starting Big Box first when nothing of LaunchBox runs), otherwise
// by running the game's emulator, or the game's own program, directly.
//
// Everything read here comes from outside: a file that cannot be read, parsed, decoded as UTF-8
// or that holds a flag that is not a truth value is skipped whole, and never costs the other
// files their games. Programs are always started with argument lists, never through a shell, so
// nothing in a title or path can change what runs.
//
// A loaded LaunchBox is never changed again and may be read from any thread; a Runner may launch
// several games at once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/engine.h"
#include "base/error.h"
#include "importer/library.h"
#include "importer/sources.h"
#include "logx/logger.h"
#include "platform/computer.h"
#include "platform/os.h"

namespace emberslate::importer {

// True when `folder` is a non-empty path holding Data/Platforms, where LaunchBox keeps its
// platform files.
bool IsLaunchBoxRoot(const std::string& folder);

namespace launchbox {

// A `Game` element of a platform file.
struct Game {
  std::string id;
  std::string title;
  std::string platform;
  std::string app_path;  // ApplicationPath: the ROM, or the program of a game without emulator
  std::string command_line;
  std::string emulator;  // the emulator's ID; empty for a game that is its own program
  bool favorite = false;
  bool hide = false;
  bool broken = false;

  friend bool operator==(const Game&, const Game&) = default;
};

// An `Emulator` element of Emulators.xml.
struct Emulator {
  std::string id;
  std::string title;
  std::string app_path;
  std::string command_line;
  bool no_quotes = false;
  bool no_space = false;

  friend bool operator==(const Emulator&, const Emulator&) = default;
};

// An `EmulatorPlatform` element: one emulator's settings for one platform.
struct EmulatorPlatform {
  std::string emulator;  // the emulator's ID
  std::string platform;
  std::string command_line;
  bool is_default = false;

  friend bool operator==(const EmulatorPlatform&, const EmulatorPlatform&) = default;
};

// What one platform file holds: every `Game` element under its root element, in order (hidden
// and untitled ones included; Load leaves them out).
struct PlatformFile {
  std::vector<Game> games;
};

// What Emulators.xml holds, in element order.
struct EmulatorsFile {
  std::vector<Emulator> emulators;
  std::vector<EmulatorPlatform> platforms;
};

// The readers of single files, given the file's bytes. They fail on bytes that do not parse as
// XML, on texts that are not UTF-8 and on a flag that is neither true/false nor 1/0 (an empty flag
// is false); the message names the cause ("parse error: ...", "flag Hide: not a truth value
// \"maybe\"").
base::Result<PlatformFile> ReadPlatformFile(std::string_view bytes);
base::Result<EmulatorsFile> ReadEmulatorsFile(std::string_view bytes);

// Steps of the import and of the runner, declared for their tests.
namespace internal {

// The key under which a title and a picture's file name meet: fuzzy::Normalize of the text with
// every space removed ("Street Fighter II" and "Street Fighter 2" give "streetfighter2").
std::string artKey(std::string_view title);

// The pictures of `folder` and all its sub-folders (walked in lexical order, sub-folders where
// they sort, symbolic links to folders not followed, unreadable entries ignored): art key →
// path. Only files ending in .png, .jpg or .jpeg (any letter case) count; the key comes from the
// name without that ending, without a trailing "-" and two digits (LaunchBox's "-01", "-02" for
// alternatives), with "_" read as a space. The first file found for a key wins; a missing folder
// gives an empty index.
std::map<std::string, std::string> indexArt(const std::string& folder);

}  // namespace internal

// A program to start, with its argument list and working folder.
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::string dir;

  friend bool operator==(const Command&, const Command&) = default;
};

namespace internal {

// `args` written as one command line that platform::SplitArgs reads back as exactly `args`
// (every argument double-quoted, with backslashes and double quotes escaped).
std::string quoteArgs(const std::vector<std::string>& args);

}  // namespace internal

class LaunchBox {
 public:
  explicit LaunchBox(std::string root) : root_(std::move(root)) {}

  const std::string& Root() const { return root_; }

  // Rebuilds the model from the root's files and gives one library item per visible game (ID and
  // title present, not hidden), in file order (files sorted by name) and element order. Fails
  // with "no LaunchBox Data\Platforms folder found in " and the root when the root is no
  // LaunchBox folder. A missing or broken Emulators.xml is no error (games that need an emulator
  // then cannot be started directly); broken platform files are skipped. `logf`, when set, hears
  // about every skipped file.
  base::Result<std::vector<Item>> Load(const logx::LogFunc& logf = nullptr);

  // The game with this LaunchBox ID, the emulator with this ID, and the emulator's settings for
  // a platform (compared without regard to letter case); null when there is none.
  const Game* FindGame(const std::string& id) const;
  const Emulator* FindEmulator(const std::string& id) const;
  const EmulatorPlatform* FindEmulatorPlatform(const std::string& emulator,
                                               std::string_view platform) const;

  // A path as LaunchBox stores it, made usable: empty, absolute ("/..."), drive-letter ("C:...")
  // and network ("\\...") paths unchanged; any other has its backslashes turned into "/" and is
  // taken relative to the root.
  std::string Resolve(std::string_view path) const;

 private:
  std::string root_;
  std::map<std::string, Game> games_;
  std::map<std::string, Emulator> emus_;
  // "emulator ID|lower-cased platform" → the emulator's settings for that platform.
  std::map<std::string, EmulatorPlatform> emu_pl_;
};

// How `game` is started without LaunchBox: its emulator with the command line LaunchBox would
// compose (the emulator's, replaced by the platform's when that is not empty, replaced by the
// game's own when that is not empty) followed by the ROM as one argument — glued to the command
// line's last argument when the emulator says NoSpace — or, for a game without emulator, its own
// program with its command line. The working folder is the program's folder. Fails with "game has
// no application path" or "emulator %s not found in Emulators.xml".
base::Result<Command> DirectCommand(const LaunchBox& lb, const Game& game);

// The process operations a Runner needs; the platform's computer provides them (OSProcesses).
class ProcessOps {
 public:
  virtual ~ProcessOps() = default;
  // Starts a program without waiting for it.
  virtual base::Result<void> Launch(const Command& command) = 0;
  // Whether a process with one of these executable names runs.
  virtual bool ProcessRunning(const std::vector<std::string>& names) = 0;
  // Runs a program and waits at most `timeout`: its exit code, or why it could not be had.
  virtual base::Result<int> RunWait(const std::string& program,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout) = 0;
};

// ProcessOps through the platform's computer, which must outlive it.
class OSProcesses final : public ProcessOps {
 public:
  explicit OSProcesses(platform::Computer& os) : os_(os) {}
  base::Result<void> Launch(const Command& command) override;
  bool ProcessRunning(const std::vector<std::string>& names) override;
  base::Result<int> RunWait(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) override;

 private:
  platform::Computer& os_;
};

// How long the launcher plug-in gets per attempt, how long to wait between attempts, and how
// many attempts Big Box gets to come up after it was started.
inline constexpr std::chrono::seconds kCLIAttemptTimeout{4};
inline constexpr std::chrono::seconds kCLIAttemptPause{12};
inline constexpr int kCLIAttemptsAfterBigBox = 7;

struct RunnerOptions {
  // The loaded model; null until LaunchBox is set up.
  std::shared_ptr<const LaunchBox> lb;
  // Required.
  std::shared_ptr<ProcessOps> ops;
  // Waits between attempts; unset: the real clock.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Hears about every game launched.
  Importers::OnLaunch on_launch;
  logx::LogFunc logf;
};

// Starts LaunchBox games by their LaunchBox ID.
class Runner final : public actions::LaunchBoxRunner {
 public:
  explicit Runner(RunnerOptions options);

  // Starts the game: through the launcher plug-in (root/ThirdParty/CLI_Launcher/CLI_Launcher.exe)
  // when it is there, with "launch_by_id" and the ID, once, or up to seven times 12 s apart after
  // starting root/BigBox.exe because neither Big Box nor LaunchBox ran; otherwise, or when every
  // attempt failed, directly (DirectCommand). Fails with "LaunchBox is not set up — choose its
  // folder in EmberSlate settings", "that game is no longer in LaunchBox — re-import the library",
  // DirectCommand's error or the start error.
  base::Result<void> LaunchGame(const std::string& game_id) override;

 private:
  bool tryCLILauncher(const Game& game, const std::string& cli);
  void log(std::string_view message) const;

  const RunnerOptions opt_;
};

// Loads the LaunchBox folder `root` and makes the runner of its games, which starts programs
// through `os` (which must outlive it), logs through `logf` and reports every launched game to
// `on_launch`. Fits Importers::load_launchbox.
base::Result<LaunchBoxLoad> Open(const std::string& root, platform::Computer& os,
                                 logx::LogFunc logf, Importers::OnLaunch on_launch);

}  // namespace launchbox
}  // namespace emberslate::importer
