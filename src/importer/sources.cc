/*
 * Turns the rows of the source tables into runnable imports. OfferOf picks a platform kind's rows
 * and flag for LaunchBox, and HostSources wraps each row in a closure from importOf that holds a
 * copy of the host environment and one shared copy of the Importers. Each closure looks up its
 * launcher's folder only when called. A missing launcher gives a plain failure text, and an empty
 * importer slot gives kNotAvailable. Otherwise the found folder goes to the plugged-in function.
 * LaunchBox is found and loaded through separate calls rather than as a row.
 */
#include "importer/sources.h"

#include <sys/stat.h>

#include "importer/epic/epic.h"
#include "importer/launchbox/launchbox.h"
#include "importer/macapps/macapps.h"
#include "importer/openemu/openemu.h"
#include "importer/steam/steam.h"
#include "platform/host.h"

namespace emberslate::importer {

// A single error value, so callers and tests recognise it with base::Is instead of by its message.
const base::Error kNotAvailable = base::Error::Sentinel("not available yet");

namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder. A failed stat or a
  // plain file gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Steam's import, wherever `find_root` finds its folder.
Import steamImport(std::string (*find_root)(const platform::HostEnv&), const platform::HostEnv& env,
                   std::shared_ptr<const Importers> fns) {
  // The folder is looked for before the importer slot is checked. With an empty Importers, a
  // missing launcher is still reported by name rather than as kNotAvailable.
  return [find_root, env, fns]() -> base::Result<std::vector<Item>> {
    const std::string root = find_root(env);
    if (root.empty()) return base::Fail("Steam isn\u2019t installed on this computer");
    if (!fns->import_steam) return base::Fail(kNotAvailable);
    return fns->import_steam(root);
  };
}

// The import of `source`, looking for its launcher's files in `env` each time it runs.
Import importOf(Source source, const platform::HostEnv& env, std::shared_ptr<const Importers> fns) {
  // Each lambda copies `env` and holds `fns`, so an import stays usable after the caller's HostEnv
  // and Importers are gone.
  switch (source) {
    case Source::kMacApps:
      return [env, fns]() -> base::Result<std::vector<Item>> {
        if (!fns->walk_mac_apps) return base::Fail(kNotAvailable);
        // The app folders are worked out at each run, so folders made after the sources were built
        // are included.
        return fns->walk_mac_apps(platform::MacAppDirs(env));
      };
    case Source::kDesktopApps:
      // Takes nothing from `env`: the plugged-in function finds the menu entries itself.
      return [fns]() -> base::Result<std::vector<Item>> {
        if (!fns->list_desktop_apps) return base::Fail(kNotAvailable);
        return fns->list_desktop_apps();
      };
    case Source::kSteam:
      return steamImport(platform::SteamRoot, env, std::move(fns));
    case Source::kLinuxSteam:
      return steamImport(platform::SteamRootLinux, env, std::move(fns));
    case Source::kEpic:
      return [env, fns]() -> base::Result<std::vector<Item>> {
        const std::string dir =
            platform::AppSupport(env, {"Epic", "EpicGamesLauncher", "Data", "Manifests"});
        // Both an empty lookup and a path that is not a folder count as no launcher.
        if (dir.empty() || !isFolder(dir)) {
          return base::Fail("Epic Games Launcher isn\u2019t installed on this computer");
        }
        if (!fns->import_epic) return base::Fail(kNotAvailable);
        return fns->import_epic(dir);
      };
    case Source::kOpenEmu:
      return [env, fns]() -> base::Result<std::vector<Item>> {
        const platform::OpenEmuPlaces places = platform::OpenEmuLibrary(env);
        // The app is checked before the library, so with neither present the message names the
        // missing app.
        if (places.app.empty()) {
          return base::Fail(
              "OpenEmu isn\u2019t installed (looked in /Applications and ~/Applications)");
        }
        if (places.library.empty()) {
          return base::Fail(
              "OpenEmu has no game library yet \u2014 add some games in OpenEmu first");
        }
        if (!fns->import_openemu) return base::Fail(kNotAvailable);
        return fns->import_openemu(places.library, places.app);
      };
  }
  // Reached only for a Source value outside the enum's cases.
  return [] { return base::Result<std::vector<Item>>(base::Fail(kNotAvailable)); };
}

}  // namespace

// Plugs in one function for each slot of Importers. The desktop-apps slot gets whatever
// builtInDesktopApps gives on this host.
Importers BuiltInImporters() {
  return {.walk_mac_apps = WalkMacApps,
          .list_desktop_apps = internal::builtInDesktopApps(),
          .import_steam = steam::ImportSteam,
          .import_epic = epic::ImportEpic,
          .import_openemu = ImportOpenEmu,
          .load_launchbox = launchbox::Open};
}

namespace {

// Pairs a platform kind with what it offers. kOffers holds one row per kind.
struct PlatformOffer {
  platform::PlatformKind kind;
  SourceOffer offer;
};

// The simulated Mac stands in for the Mac, launchers' places and all.
constexpr PlatformOffer kOffers[] = {
    {platform::PlatformKind::kMac, {kSources, LaunchBoxOffer::kYes}},
    {platform::PlatformKind::kSimulatedMac, {kSources, LaunchBoxOffer::kYes}},
    {platform::PlatformKind::kLinuxDesktop, {kLinuxSources, LaunchBoxOffer::kNo}},
};

}  // namespace

// A kind with no row in kOffers gets the Mac's offer, the first row.
SourceOffer OfferOf(platform::PlatformKind kind) {
  for (const PlatformOffer& p : kOffers) {
    if (p.kind == kind) return p.offer;
  }
  return kOffers[0].offer;
}

std::map<std::string, Import> HostSources(const platform::HostEnv& env, Importers importers,
                                          platform::PlatformKind kind) {
  // One copy of the importers that every closure shares, kept alive by the closures after this
  // call returns.
  auto fns = std::make_shared<const Importers>(std::move(importers));
  std::map<std::string, Import> out;
  for (const SourceInfo& row : OfferOf(kind).sources) {
    // Keyed by source name. std::map orders its keys by name, so iterating the result follows name
    // order, not the settings page's order.
    out[std::string(row.name)] = importOf(row.source, env, fns);
  }
  return out;
}

std::string FindLaunchBox(const platform::HostEnv& env) {
  return platform::DetectLaunchBox(env, IsLaunchBoxRoot);
}

base::Result<LaunchBoxLoad> LoadLaunchBox(const Importers& importers, const std::string& root,
                                          platform::Computer& os, logx::LogFunc logf,
                                          Importers::OnLaunch on_launch) {
  // An empty loader slot fails the same way an empty import slot does.
  if (!importers.load_launchbox) return base::Fail(kNotAvailable);
  return importers.load_launchbox(root, os, std::move(logf), std::move(on_launch));
}

}  // namespace emberslate::importer
