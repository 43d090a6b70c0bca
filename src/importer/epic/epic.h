// The Epic Games Launcher as the library sees it: the games it installed, read from the one JSON
// manifest ("*.item") it keeps per installed app, each turned into a library item that starts the
// game through the launcher's own app link, with the game's program as the source of its icon.
//
// Everything here is pure apart from reading files, and safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "importer/library.h"

namespace emberslate::importer::epic {

// What the library reads from a manifest; the launcher's other members are ignored. Member names
// are matched without regard to letter case.
struct Manifest {
  std::string display_name;                 // DisplayName: the item's name
  std::string app_name;                     // AppName: identity and launch key
  std::string catalog_namespace;            // CatalogNamespace: part of the launch key
  std::string catalog_item_id;              // CatalogItemId: part of the launch key
  std::string install_location;             // InstallLocation: install folder, for the icon
  std::string launch_executable;            // LaunchExecutable: program inside it, for the icon
  bool incomplete_install = false;          // bIsIncompleteInstall
  std::vector<std::string> app_categories;  // AppCategories: non-games are skipped

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The URL scheme the launcher registers for its links.
inline constexpr std::string_view kLauncherScheme = "com.epicgames.launcher";

// Manifests larger than this are skipped unread: the launcher's own are a few kilobytes.
inline constexpr size_t kMaxManifestFile = 8 << 20;

// Reads one manifest's bytes. Fails when they are not a JSON object or a member read has the
// wrong type.
base::Result<Manifest> ParseManifest(std::string_view bytes);

// The item of one manifest, or nothing when it is skipped: no app name or display name, an
// unfinished install, or categories that do not include "games" (any letter case). The link is
// kLauncherScheme "://apps/" then the launch key (namespace, "%3A", catalog item id, "%3A", app
// name when both catalog parts are there, else the app name alone) and
// "?action=launch&silent=true"; each part of the key is percent-escaped, so no manifest can
// change the link's query or path. The icon comes from the install folder's program.
std::optional<Item> ManifestItem(const Manifest& manifest);

// The games of the manifests folder `manifests_dir`, one per app name (the manifest whose file
// name sorts first wins), in sorted file-name order. Never fails: unreadable, oversized or
// malformed manifests are skipped.
base::Result<std::vector<Item>> ImportEpic(const std::string& manifests_dir);

}  // namespace emberslate::importer::epic
