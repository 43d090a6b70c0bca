/*
 * Finds and draws icons for apps, files and icon names, using freedesktop icon-theme folders.
 * IconPNG turns its argument into either a picture file or a list of icon names, taken from a
 * desktop entry's Icon=, an app ID, a file's GIO icon and content type, or a bare name. FindIcon
 * walks ThemeChain (the configured theme, its Inherits= parents depth first, then hicolor) and
 * picks the file whose folder best fits the size, before trying unthemed fallback folders.
 * renderPNG centres the chosen picture in a transparent square and encodes it. Nothing is cached:
 * each call rereads theme indexes and checks files again.
 */
#include "platform/linux/icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>

#include "base/files.h"
#include "base/text.h"
#include "platform/linux/desktop_apps.h"
#include "platform/linux/gio_refs.h"
#include "platform/os.h"

namespace emberslate::platform::linux_desktop {

namespace {

using gio_refs::KeyFileRef;
using gio_refs::Ref;
using gio_refs::Take;

// Tried in this order within each folder. .svgz is accepted for a picture path given directly but
// is never looked up by name.
constexpr const char* kIconExtensions[] = {".png", ".svg", ".xpm"};
constexpr const char* kHicolor = "hicolor";
// Inherits= chains are short; a longer one is a loop through differently spelt names.
constexpr size_t kMaxThemes = 32;

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folders that hold icon themes, most preferred first.
std::vector<std::string> iconBases() {
  // User data icons come first, then ~/.icons, then each system data folder's icons in
  // XDG_DATA_DIRS order. Folders are listed whether or not they exist.
  std::vector<std::string> out{base::JoinPath(g_get_user_data_dir(), "icons"),
                               base::JoinPath(g_get_home_dir(), ".icons")};
  for (const gchar* const* d = g_get_system_data_dirs(); *d != nullptr; ++d) {
    out.push_back(base::JoinPath(*d, "icons"));
  }
  return out;
}

// Where icons outside any theme are looked for last.
std::vector<std::string> fallbackFolders(const std::vector<std::string>& bases) {
  // The theme bases themselves are searched first, then each system pixmaps folder, then
  // /usr/share/pixmaps, which may repeat one already listed.
  std::vector<std::string> out = bases;
  for (const gchar* const* d = g_get_system_data_dirs(); *d != nullptr; ++d) {
    out.push_back(base::JoinPath(*d, "pixmaps"));
  }
  out.push_back("/usr/share/pixmaps");
  return out;
}

// kThreshold is also the type a folder gets when its index.theme gives no Type or an unknown one.
enum class DirType { kFixed, kScalable, kThreshold };

// One folder of a theme, as its index.theme describes it.
struct IconDir {
  std::string name;  // "48x48/apps"
  int size = 0;
  // Values below 1 become 1; only folders at scale 1 can match a size exactly.
  int scale = 1;
  int min_size = 0;
  int max_size = 0;
  // How many pixels either side of size still count as a match for a Threshold folder.
  int threshold = 2;
  DirType type = DirType::kThreshold;
};

struct Theme {
  // Every base holding a folder of the theme's name, in base order, so a theme spread over several
  // bases is searched in all of them. Only the first index.theme found is read.
  std::vector<std::string> roots;  // base/name for each base that has the theme's folder
  std::vector<IconDir> dirs;
  std::vector<std::string> inherits;
};

// Returns fallback when the key is missing or not an integer.
int keyInt(GKeyFile* keys, const char* group, const char* key, int fallback) {
  GError* error = nullptr;
  const int v = g_key_file_get_integer(keys, group, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return fallback;
  }
  return v;
}

// Returns trimmed, non-empty items. A missing key gives an empty list, since n stays 0.
std::vector<std::string> keyList(GKeyFile* keys, const char* group, const char* key) {
  std::vector<std::string> out;
  gsize n = 0;
  gchar** list = g_key_file_get_string_list(keys, group, key, &n, nullptr);
  for (gsize i = 0; i < n; ++i) {
    std::string item(base::TrimSpace(list[i]));
    if (!item.empty()) out.push_back(std::move(item));
  }
  g_strfreev(list);
  return out;
}

// Rejects names that could leave the base folder when joined to it. Folders come from Directories,
// plus any not already listed in ScaledDirectories. A folder without its own group or without a
// positive Size is skipped. MinSize and MaxSize default to Size.
std::optional<Theme> loadTheme(const std::string& name, const std::vector<std::string>& bases) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  Theme theme;
  std::string index;
  for (const std::string& b : bases) {
    const std::string root = base::JoinPath(b, name);
    if (!isFolder(root)) continue;
    theme.roots.push_back(root);
    if (index.empty() && isFile(base::JoinPath(root, "index.theme"))) {
      index = base::JoinPath(root, "index.theme");
    }
  }
  if (index.empty()) return std::nullopt;
  const KeyFileRef keys(g_key_file_new());
  // Theme indexes separate their lists (Directories, Inherits) with commas.
  g_key_file_set_list_separator(keys.get(), ',');
  if (!g_key_file_load_from_file(keys.get(), index.c_str(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  constexpr const char* kGroup = "Icon Theme";
  theme.inherits = keyList(keys.get(), kGroup, "Inherits");
  std::vector<std::string> dirs = keyList(keys.get(), kGroup, "Directories");
  for (std::string& d : keyList(keys.get(), kGroup, "ScaledDirectories")) {
    if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(std::move(d));
  }
  for (const std::string& d : dirs) {
    const char* g = d.c_str();
    if (!g_key_file_has_group(keys.get(), g)) continue;
    IconDir dir{.name = d, .size = keyInt(keys.get(), g, "Size", 0)};
    if (dir.size <= 0) continue;
    dir.scale = std::max(1, keyInt(keys.get(), g, "Scale", 1));
    dir.min_size = keyInt(keys.get(), g, "MinSize", dir.size);
    dir.max_size = keyInt(keys.get(), g, "MaxSize", dir.size);
    dir.threshold = keyInt(keys.get(), g, "Threshold", 2);
    const std::string type = Take(g_key_file_get_string(keys.get(), g, "Type", nullptr));
    if (type == "Fixed") dir.type = DirType::kFixed;
    if (type == "Scalable") dir.type = DirType::kScalable;
    theme.dirs.push_back(std::move(dir));
  }
  return theme;
}

// Whether the folder's icons are meant for `px` pixels (at scale 1).
bool dirMatches(const IconDir& d, int px) {
  // Folders with a Scale other than 1 never match exactly, though fitOf can still rank them.
  if (d.scale != 1) return false;
  switch (d.type) {
    case DirType::kFixed:
      return d.size == px;
    case DirType::kScalable:
      return d.min_size <= px && px <= d.max_size;
    case DirType::kThreshold:
      // For example, Size 32 with Threshold 2 matches requests from 30 to 34 pixels.
      return d.size - d.threshold <= px && px <= d.size + d.threshold;
  }
  return false;
}

// The size in pixels that the folder's icons come closest to `px` at.
int dirPixels(const IconDir& d, int px) {
  // For example, a Scalable folder with sizes 8 to 512 asked for 600 gives 512, and a Fixed 16
  // folder at Scale 2 gives 32.
  if (d.type == DirType::kScalable) return std::clamp(px, d.min_size, d.max_size) * d.scale;
  return d.size * d.scale;
}

// How well a file suits `px` pixels, lower being better: a folder meant for that size, then
// pictures that only have to shrink (and vector ones, which draw sharp at any size) by how far
// they are from it, then the ones that would have to grow.
struct Fit {
  int rank = INT_MAX;
  int distance = INT_MAX;
  bool operator<(const Fit& o) const {
    return rank != o.rank ? rank < o.rank : distance < o.distance;
  }
};

// For example, when asking for 48: a 32-pixel PNG folder gives {2, 16}, a 64-pixel one gives {1,
// 16}, and an SVG in a 16-pixel folder gives {1, 32}. The SVG still ranks ahead of every picture
// that would have to grow.
Fit fitOf(const IconDir& d, int px, bool vector) {
  if (dirMatches(d, px)) return {0, 0};
  const int pixels = dirPixels(d, px);
  if (vector || pixels >= px) return {1, std::abs(pixels - px)};
  return {2, px - pixels};
}

// Searches folders in index order, then roots, then extensions. The first exact fit returns at
// once. Otherwise the lowest Fit wins, and ties keep the earlier file, since only a strictly
// better fit replaces it. Returns empty when no file exists.
std::string lookupInTheme(const Theme& theme, const std::string& name, int px) {
  std::string best;
  Fit best_fit;
  for (const IconDir& d : theme.dirs) {
    for (const std::string& root : theme.roots) {
      for (const char* ext : kIconExtensions) {
        const std::string path = base::JoinPath(base::JoinPath(root, d.name), name + ext);
        if (!isFile(path)) continue;
        const Fit fit = fitOf(d, px, std::string_view(ext) == ".svg");
        if (fit.rank == 0) return path;
        if (fit < best_fit) {
          best_fit = fit;
          best = path;
        }
      }
    }
  }
  return best;
}

// An icon name as a desktop entry may write it: older entries add the picture's extension.
std::string iconNameOf(std::string name) {
  // At most one extension is stripped, matched regardless of case: "App.PNG" becomes "App".
  for (const char* ext : kIconExtensions) {
    if (base::ToLowerASCII(name).ends_with(ext)) {
      name.resize(name.size() - std::string_view(ext).size());
      break;
    }
  }
  return name;
}

// Rejects names that would step outside a theme folder once joined to a path.
bool validIconName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Decides by extension only, in any case; the file's contents are not checked.
bool isPicture(const std::string& path) {
  const std::string lower = base::ToLowerASCII(path);
  for (const char* ext : kIconExtensions) {
    if (lower.ends_with(ext)) return true;
  }
  return lower.ends_with(".svgz");
}

// The icon names of a file's icon as GIO sees it (which knows the home folder, the desktop and
// folders), then the generic icon of its content type, then the generic icon of its kind.
std::vector<std::string> fileIconNames(const std::string& path, std::string* icon_file) {
  std::vector<std::string> names;
  const Ref<GFile> file(g_file_new_for_path(path.c_str()));
  const Ref<GFileInfo> info(g_file_query_info(file.get(),
                                              G_FILE_ATTRIBUTE_STANDARD_ICON
                                              "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE
                                              "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                              G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  // Also checked with stat, so a folder that GIO cannot query still gets "folder".
  bool folder = isFolder(path);
  if (info) {
    GIcon* icon = g_file_info_get_icon(info.get());
    // A themed icon contributes its names in GIO's order; a file icon contributes a picture path
    // through icon_file instead.
    if (icon != nullptr && G_IS_THEMED_ICON(icon)) {
      for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); *n != nullptr;
           ++n) {
        names.emplace_back(*n);
      }
    } else if (icon != nullptr && G_IS_FILE_ICON(icon)) {
      *icon_file = Take(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))));
    }
    if (const char* type = g_file_info_get_content_type(info.get()); type != nullptr) {
      if (std::string generic = Take(g_content_type_get_generic_icon_name(type));
          !generic.empty()) {
        names.push_back(std::move(generic));
      }
    }
    folder = folder || g_file_info_get_file_type(info.get()) == G_FILE_TYPE_DIRECTORY;
  }
  // The last resorts: "folder" for folders, otherwise "text-x-generic" then
  // "application-x-generic".
  names.emplace_back(folder ? "folder" : "text-x-generic");
  if (!folder) names.emplace_back("application-x-generic");
  return names;
}

// The picture at `path` drawn into an `edge`-pixel transparent square, as PNG bytes.
std::optional<std::string> renderPNG(const std::string& path, int edge) {
  // Scaled to fit edge × edge while keeping the aspect ratio, so one side may come out shorter.
  const Ref<GdkPixbuf> drawn(
      gdk_pixbuf_new_from_file_at_scale(path.c_str(), edge, edge, TRUE, nullptr));
  if (!drawn) return std::nullopt;
  // Gives pictures without alpha an alpha channel, so the copy matches the RGBA square.
  const Ref<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(drawn.get(), FALSE, 0, 0, 0));
  if (!rgba) return std::nullopt;
  const Ref<GdkPixbuf> square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, edge, edge));
  if (!square) return std::nullopt;
  // Zero fills every channel, alpha included, leaving the square transparent.
  gdk_pixbuf_fill(square.get(), 0);
  const int w = std::min(edge, gdk_pixbuf_get_width(rgba.get()));
  const int h = std::min(edge, gdk_pixbuf_get_height(rgba.get()));
  // Centres the picture. For example, a 48×24 picture at edge 48 is copied 12 rows down.
  gdk_pixbuf_copy_area(rgba.get(), 0, 0, w, h, square.get(), (edge - w) / 2, (edge - h) / 2);
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(square.get(), &buffer, &size, "png", nullptr, nullptr)) {
    return std::nullopt;
  }
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

}  // namespace

Icons::Icons(IconsOptions options) : opt_(std::move(options)) {}

// An explicit option wins. Otherwise the first non-blank gtk-icon-theme-name in
// gtk-3.0/settings.ini is used, checking the user config folder, then each system one. With none
// found, hicolor is used.
std::string Icons::themeName() const {
  if (!opt_.theme.empty()) return opt_.theme;
  std::vector<std::string> configs{g_get_user_config_dir()};
  for (const gchar* const* d = g_get_system_config_dirs(); *d != nullptr; ++d) {
    configs.emplace_back(*d);
  }
  for (const std::string& c : configs) {
    const KeyFileRef keys(g_key_file_new());
    const std::string ini = base::JoinPath(c, "gtk-3.0/settings.ini");
    if (!g_key_file_load_from_file(keys.get(), ini.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
    std::string name(base::TrimSpace(
        Take(g_key_file_get_string(keys.get(), "Settings", "gtk-icon-theme-name", nullptr))));
    if (!name.empty()) return name;
  }
  return kHicolor;
}

// pending is a stack, and parents are pushed in reverse so the first-named one is popped first.
// With the test desktop: EmberTest, EmberBase, EmberGhost (skipped, no folder), EmberOther, then
// hicolor. The chain holds at most kMaxThemes themes.
std::vector<std::string> Icons::ThemeChain() const {
  const std::vector<std::string> bases = iconBases();
  std::vector<std::string> chain;
  // Depth first: a theme's parents, and theirs, come before the next theme it names.
  std::vector<std::string> pending{themeName()};
  std::set<std::string> seen;
  while (!pending.empty() && chain.size() < kMaxThemes) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    // A name already tried, found or not, is skipped, so an Inherits= loop ends.
    if (!seen.insert(name).second) continue;
    auto theme = loadTheme(name, bases);
    if (!theme) continue;
    chain.push_back(name);
    for (auto it = theme->inherits.rbegin(); it != theme->inherits.rend(); ++it) {
      pending.push_back(*it);
    }
  }
  // Every theme falls back on hicolor, named or not.
  if (!seen.contains(kHicolor) && loadTheme(kHicolor, bases)) chain.emplace_back(kHicolor);
  return chain;
}

// Drops invalid names, then tries every name in each theme before moving to the next theme. So a
// later name in an earlier theme beats an earlier name in a later theme. Only then come the
// fallback folders, name by name. Returns empty when nothing is found.
std::string Icons::FindIcon(const std::vector<std::string>& names, int edge) const {
  const std::vector<std::string> bases = iconBases();
  std::vector<std::string> wanted;
  for (const std::string& n : names) {
    if (validIconName(n)) wanted.push_back(n);
  }
  if (wanted.empty()) return {};
  for (const std::string& name : ThemeChain()) {
    auto theme = loadTheme(name, bases);
    if (!theme) continue;
    for (const std::string& n : wanted) {
      if (std::string path = lookupInTheme(*theme, n, edge); !path.empty()) return path;
    }
  }
  for (const std::string& n : wanted) {
    for (const std::string& folder : fallbackFolders(bases)) {
      for (const char* ext : kIconExtensions) {
        const std::string path = base::JoinPath(folder, n + ext);
        if (isFile(path)) return path;
      }
    }
  }
  return {};
}

// Accepts an absolute path to a .desktop file, a picture, or any existing file or folder; or a
// desktop ID or bare icon name. A leading "~" is expanded first. A relative path containing a
// slash finds nothing.
base::Result<std::string> Icons::IconPNG(const std::string& what, int edge) const {
  const auto no_icon = [] { return base::Fail("no icon"); };
  // edge must lie between 1 and kMaxIconEdge.
  if (edge < 1 || edge > kMaxIconEdge) return no_icon();
  const std::string target = ExpandHome(base::TrimSpace(what), g_get_home_dir());
  if (target.empty()) return no_icon();

  std::string file;                // a picture to draw as it is
  std::vector<std::string> names;  // else icon names to look up
  const auto entryIcon = [&](const std::string& icon) {
    // An absolute Icon= is drawn as it is; any other value is an icon name, with a picture
    // extension stripped.
    if (icon.starts_with("/")) {
      file = icon;
    } else {
      names.push_back(iconNameOf(icon));
    }
  };
  if (target.starts_with("/")) {
    if (base::ToLowerASCII(target).ends_with(".desktop") && isFile(target)) {
      const KeyFileRef keys(g_key_file_new());
      if (g_key_file_load_from_file(keys.get(), target.c_str(), G_KEY_FILE_NONE, nullptr)) {
        entryIcon(Take(g_key_file_get_locale_string(
            keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON, nullptr, nullptr)));
      }
    } else if (isPicture(target) && isFile(target)) {
      file = target;
    } else if (base::Exists(target)) {
      names = fileIconNames(target, &file);
    }
  } else if (target.find('/') == std::string::npos) {
    // A known app ID uses its Icon=. An unknown ID ending in .desktop finds nothing rather than
    // being taken as an icon name.
    if (auto app = DesktopAppByID(target); app && !app->icon.empty()) {
      entryIcon(app->icon);
    } else if (!base::ToLowerASCII(target).ends_with(".desktop")) {
      names.push_back(iconNameOf(target));
    }
  }

  // A picture that cannot be drawn falls through to the names. When names is empty, FindIcon
  // returns empty and the result is "no icon".
  if (!file.empty()) {
    if (auto png = renderPNG(file, edge)) return std::move(*png);
  }
  if (const std::string path = FindIcon(names, edge); !path.empty()) {
    if (auto png = renderPNG(path, edge)) return std::move(*png);
  }
  return no_icon();
}

}  // namespace emberslate::platform::linux_desktop
