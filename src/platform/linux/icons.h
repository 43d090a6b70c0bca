// Icons of the Linux desktop as PNG pictures: the icon of an application (its desktop entry's
// Icon=), of an icon name, of an icon file, or of any file or folder (the icon of its content
// type). Icon names are looked up by the freedesktop.org icon theme rules — the user's theme, the
// themes it inherits, then hicolor, then the pixmaps folders — in $XDG_DATA_HOME/icons, ~/.icons
// and $XDG_DATA_DIRS/*/icons, and rendered by gdk-pixbuf at the size asked for (vector icons are
// drawn at that size, so they stay sharp).
//
// An Icons object reads the themes' index files on every call, so a theme installed or changed
// while the program runs is seen at once. Every method may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace emberslate::platform::linux_desktop {

struct IconsOptions {
  // The icon theme to use ("Adwaita"); empty: gtk-icon-theme-name of gtk-3.0/settings.ini in
  // $XDG_CONFIG_HOME or $XDG_CONFIG_DIRS, else hicolor.
  std::string theme;
};

// The largest edge IconPNG draws.
inline constexpr int kMaxIconEdge = 1024;

class Icons {
 public:
  explicit Icons(IconsOptions options);

  // PNG bytes of the icon of `what`, drawn to fit `edge` × `edge` pixels and centred on a
  // transparent square of that size. `what` is, in this order of trial:
  // - an absolute path (or "~/…") to a .desktop file: its Icon=;
  // - an absolute path to a PNG, SVG or XPM picture: the picture itself;
  // - any other absolute path: the icon of the file's or folder's content type, else the generic
  //   icon of its kind;
  // - a desktop-entry id ("firefox", "org.gnome.Nautilus.desktop"): its Icon=;
  // - an icon name ("folder", "firefox").
  // Fails with "no icon" when there is none, it cannot be read, or `edge` is not within
  // 1..kMaxIconEdge.
  base::Result<std::string> IconPNG(const std::string& what, int edge) const;

  // The file that stands for the first of `names` the theme chain has, chosen for `edge` pixels:
  // a file of a matching size, else the closest (larger sizes preferred, vector files counting
  // as any size). Empty when none of them is found. For IconPNG and its tests.
  std::string FindIcon(const std::vector<std::string>& names, int edge) const;

  // The theme chain searched, most preferred first: the theme, what it inherits (depth first),
  // then hicolor; only themes that are installed (have an index.theme).
  std::vector<std::string> ThemeChain() const;

 private:
  std::string themeName() const;

  const IconsOptions opt_;
};

}  // namespace emberslate::platform::linux_desktop
