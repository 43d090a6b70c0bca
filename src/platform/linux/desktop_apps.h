// The applications of the Linux desktop as its menus show them: the installed desktop entries
// (.desktop files in $XDG_DATA_HOME/applications and $XDG_DATA_DIRS/*/applications), read through
// GIO. Entries that the menus leave out — NoDisplay, Hidden, not shown in the current desktop
// (OnlyShowIn/NotShowIn), not of type Application — are left out here too.
//
// GIO reads the folders once per process and then follows their changes; every function may be
// called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emberslate::platform::linux_desktop {

struct DesktopApp {
  std::string id;    // the desktop-entry id: "org.gnome.Nautilus.desktop"
  std::string name;  // Name=, in the user's language
  std::string icon;  // Icon= as written: an icon name ("firefox") or an absolute file; may be empty
  std::string exec;  // Exec=, the command line with its field codes ("firefox %u")
  std::string file;  // the .desktop file it was read from

  friend bool operator==(const DesktopApp&, const DesktopApp&) = default;
};

// The visible applications, sorted by name (case-insensitively), then by id. Empty when there
// are none.
std::vector<DesktopApp> DesktopApps();

// The installed entry with the id `id` ("firefox" or "firefox.desktop"), visible or not; nothing
// when there is none.
std::optional<DesktopApp> DesktopAppByID(std::string_view id);

// The visible application whose Name= equals `name` without regard to case (Unicode case
// folding); the first in DesktopApps' order when several do. Nothing when none does.
std::optional<DesktopApp> DesktopAppByName(std::string_view name);

// `arg` as one argument of a desktop entry's Exec= (before the key file's own escaping of
// backslashes and line ends): as it is when it has no reserved character, else in double quotes
// with ", `, $ and \ escaped; "%" is doubled either way so that it is not read as a field code.
std::string DesktopExecArgument(std::string_view arg);

}  // namespace emberslate::platform::linux_desktop
