// The Mac has no desktop entries: its applications are the bundles of macapps.
#include "importer/sources.h"

namespace emberslate::importer {

std::function<std::vector<Item>()> internal::builtInDesktopApps() { return {}; }

}  // namespace emberslate::importer
