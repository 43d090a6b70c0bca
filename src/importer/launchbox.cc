/*
 * Decides whether a folder is a LaunchBox root by its Data/Platforms path.
 */
#include "importer/launchbox.h"

#include "base/files.h"

namespace emberslate::importer {

bool IsLaunchBoxRoot(const std::string& folder) {
  return !folder.empty() &&
         base::Exists(base::JoinPath(base::JoinPath(folder, "Data"), "Platforms"));
}

}  // namespace emberslate::importer
