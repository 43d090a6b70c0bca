// The installed Mac applications as library items: every ".app" bundle directly inside the
// application folders or one folder below them (so the Utilities folder is covered), of kind "app"
// and source "startmenu", opened by their bundle path. Reads only folder listings, never the
// bundles themselves; safe to call from any thread.
#pragma once

#include <string>
#include <vector>

#include "importer/library.h"

namespace emberslate::importer {

// The applications in `dirs` ("/Applications", "/System/Applications", then the user's own),
// sorted by lower-cased name. When several folders hold an application of the same name (letter
// case aside) the earlier folder's wins; uninstallers, updaters, helpers, installers, crash
// reporters, Migration Assistant and Boot Camp are left out. A folder that cannot be read is
// passed over, so this never fails.
std::vector<Item> WalkMacApps(const std::vector<std::string>& dirs);

}  // namespace emberslate::importer
