// LaunchBox as the importers see it: what makes a folder a LaunchBox folder. Pure apart from
// looking at the file system; safe to call from any thread.
#pragma once

#include <string>

namespace emberslate::importer {

// True when `folder` is a non-empty path holding Data/Platforms, where LaunchBox keeps its
// platform files.
bool IsLaunchBoxRoot(const std::string& folder);

}  // namespace emberslate::importer
