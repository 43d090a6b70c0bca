// The applications of the Linux desktop's menus as library items: every visible desktop entry of
// the XDG data folders (platform/linux/desktop_apps.h), of kind "app" and source "startmenu" like
// the Mac's applications, started by its desktop-entry id and pictured by its .desktop file, which
// the Linux desktop's launcher and icon lookup both take.
//
// Built on every host but the Mac. Safe to call from any thread.
#pragma once

#include <vector>

#include "importer/library.h"
#include "platform/linux/desktop_apps.h"

namespace emberslate::importer {

// The item of the desktop entry `app`: id MakeID("startmenu", app.id), its name, a "launch" of
// app.id, and app.file as the file that gives its picture when the entry names an icon (none
// otherwise).
Item DesktopAppItem(const platform::linux_desktop::DesktopApp& app);

// The items of the visible desktop entries (DesktopApps), sorted by lower-cased name; entries
// without a name or an id are left out. Never fails: no entries give no items.
std::vector<Item> ImportDesktopApps();

}  // namespace emberslate::importer
