// Small services of the Mac the program lives on that need no tool and no native routine: the
// login item, the application bundle the program runs from, the application folders, and where
// Steam (on the Mac and on the Linux desktop), OpenEmu and LaunchBox keep their files. (The
// services that do — the Mac's name, alerts, the privacy settings, application icons — are methods
// of OS, os.h; the data and log folders and the single-instance lock are in folders.h.)
//
// Each function takes the user's folders as a HostEnv, which the application reads once from the
// process (HostEnv::FromProcess) and tests make up. On hosts other than the Mac the same Mac places
// are used under the home folder, so the simulated Mac's launchers can be laid out there. Every
// function may be called from any thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/folders.h"

namespace emberslate::platform {

inline constexpr const char* kLoginItemLabel = "com.quillworks.emberslate";

// The login item file: the home folder's Library/LaunchAgents/com.quillworks.emberslate.plist
// (empty when the home folder is unknown).
std::string LoginItemPath(const HostEnv& env);

enum class AutoStart { kOff, kOn };

// kOn writes the login item for `executable` (its folder made with mode 0755, the file with mode
// 0644, replacing an older one); kOff deletes it, a missing file being fine. launchd reads it at
// the next login. Fails with the file-system error, or "the home folder is unknown".
base::Result<void> SetAutoStart(const HostEnv& env, AutoStart mode, const std::string& executable);

// Whether the login item file exists.
bool AutoStartEnabled(const HostEnv& env);

// The bundle that holds the executable `executable` after its symbolic links are resolved, or the
// empty text.
std::string BundleOfExecutable(const std::string& executable);

// The bundle this program runs from, or the empty text for a bare executable or when the
// executable's path is unknown.
std::string RunningAppBundle();

// /Applications, /System/Applications and, when the home folder is known, its Applications.
std::vector<std::string> MacAppDirs(const HostEnv& env);

// The home folder's Library/Application Support joined with `elements`; empty when the home
// folder is unknown.
std::string AppSupport(const HostEnv& env, std::initializer_list<std::string_view> elements);

// Steam's folder (Application Support/Steam) when it holds "steamapps", else the empty text.
std::string SteamRoot(const HostEnv& env);

// Steam's folder on the Linux desktop: the first of the home folder's .local/share/Steam,
// .steam/steam and, for Steam installed from Flathub,
// .var/app/com.valvesoftware.Steam/.local/share/Steam that holds "steamapps"; the empty text when
// none does or the home folder is unknown.
std::string SteamRootLinux(const HostEnv& env);

struct OpenEmuPlaces {
  std::string library;  // Application Support/OpenEmu/Game Library, when it exists
  std::string app;      // /Applications/OpenEmu.app or ~/Applications/OpenEmu.app, when it exists
};
OpenEmuPlaces OpenEmuLibrary(const HostEnv& env);

// The home folder's "LaunchBox" when `is_launchbox_root` accepts it, else the empty text. (The
// test of a LaunchBox folder belongs to the importer, a layer above this one.)
using LaunchBoxTest = std::function<bool(const std::string& folder)>;
std::string DetectLaunchBox(const HostEnv& env, const LaunchBoxTest& is_launchbox_root);

// Steps of the functions above, declared for their tests.
namespace internal {

// The launchd property list that starts `executable` with "--background" at login.
std::string loginItemPlist(std::string_view executable);

// The ".app" bundle enclosing `path` ("/A/My.APP/Contents/MacOS/x" gives "/A/My.APP", letter case
// kept), `path` itself when it ends in ".app", else the empty text.
std::string appBundleOf(std::string_view path);

}  // namespace internal

}  // namespace emberslate::platform
