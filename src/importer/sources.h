// The sources of the library and the one seam each stands behind: where its launcher keeps its
// files on this computer (found through the platform's folder lookups, which on the simulated Mac
// use the same Mac places under the home folder), and an import that gives the source's items or
// its failure text ("Steam isn’t installed on this computer"). Which sources there are depends on
// the platform (source_table.h): the Mac's applications, Steam, Epic Games and OpenEmu, plus a
// LaunchBox folder, on the Mac; the desktop's applications and Steam on the Linux desktop. The
// application lists the sources it is given and runs their imports; it knows nothing of any
// launcher.
//
// The work of each import (reading Steam's files, Epic's manifests, ...) is a function plugged in
// through Importers; one left empty makes its import fail with kNotAvailable. Sources are safe to
// call from any thread as long as the plugged-in functions are.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "actions/engine.h"
#include "base/error.h"
#include "importer/library.h"
#include "importer/source_table.h"
#include "logx/logger.h"
#include "platform/computer.h"
#include "platform/folders.h"
#include "platform/session.h"

namespace emberslate::importer {

// The error of an importer or loader that this build does not have yet: "not available yet".
extern const base::Error kNotAvailable;

// A LaunchBox game that was just started (for the "last game" the voice commands refer to).
struct LaunchBoxGame {
  std::string id;  // LaunchBox's own id of the game
  std::string title;
  std::string platform;
};

// What loading a LaunchBox folder gives: its games as library items, and the runner that starts
// them.
struct LaunchBoxLoad {
  std::vector<Item> items;
  std::shared_ptr<actions::LaunchBoxRunner> runner;
};

// The work of each import, given the places the sources found.
struct Importers {
  // The applications inside `dirs`. Never fails.
  std::function<std::vector<Item>(const std::vector<std::string>& dirs)> walk_mac_apps;
  // The applications of the desktop's menus. Never fails.
  std::function<std::vector<Item>()> list_desktop_apps;
  std::function<base::Result<std::vector<Item>>(const std::string& steam_root)> import_steam;
  std::function<base::Result<std::vector<Item>>(const std::string& manifests_dir)> import_epic;
  std::function<base::Result<std::vector<Item>>(const std::string& library, const std::string& app)>
      import_openemu;
  // Loads the LaunchBox folder `root` and makes its runner, which starts programs through `os`,
  // logs through `logf` and reports every launched game to `on_launch`.
  using OnLaunch = std::function<void(const LaunchBoxGame& game)>;
  std::function<base::Result<LaunchBoxLoad>(const std::string& root, platform::Computer& os,
                                            logx::LogFunc logf, OnLaunch on_launch)>
      load_launchbox;
};

// The importers this build has, each its source's folder: what the application plugs in. The
// desktop's applications are read on every host but the Mac.
Importers BuiltInImporters();

// The import of one source: its items, or why there are none.
using Import = std::function<base::Result<std::vector<Item>>()>;

// Whether the settings page lets the user set a LaunchBox folder.
enum class LaunchBoxOffer : uint8_t { kNo, kYes };

// What the library offers on one platform: its sources, in the settings page's order, and the
// LaunchBox folder or not.
struct SourceOffer {
  std::span<const SourceInfo> sources;
  LaunchBoxOffer launchbox = LaunchBoxOffer::kNo;
};

// The offer of the platform `kind`: kSources and LaunchBox on the Mac and the simulated Mac,
// kLinuxSources alone on the Linux desktop.
SourceOffer OfferOf(platform::PlatformKind kind);

// The imports of the sources of the platform `kind` (OfferOf), by source name ("startmenu",
// "steam", "epic", "openemu" on the Mac; "startmenu", "steam" on the Linux desktop). Each looks
// for its launcher's files in `env` when it runs, so a launcher installed later is found without a
// restart.
std::map<std::string, Import> HostSources(
    const platform::HostEnv& env, Importers importers,
    platform::PlatformKind kind = platform::PlatformKind::kMac);

// The home folder's "LaunchBox" when it is a LaunchBox folder (IsLaunchBoxRoot), else "": what the
// settings page offers when the user asks to find LaunchBox.
std::string FindLaunchBox(const platform::HostEnv& env);

// Loads the LaunchBox folder `root` with the loader of `importers`; kNotAvailable without one.
base::Result<LaunchBoxLoad> LoadLaunchBox(const Importers& importers, const std::string& root,
                                          platform::Computer& os, logx::LogFunc logf,
                                          Importers::OnLaunch on_launch);

namespace internal {

// The reader of the desktop's applications this build has (one file per host system): none on the
// Mac.
std::function<std::vector<Item>()> builtInDesktopApps();

}  // namespace internal

}  // namespace emberslate::importer
