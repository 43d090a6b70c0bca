// The library endpoint group: browsing and searching the games and applications the importers
// found (GET /api/library), one item with its action (GET /api/library/item), item pictures (GET
// /api/icon/{id}) for phones and the settings page; running the imports (POST /api/admin/import)
// and finding LaunchBox (POST /api/admin/launchbox/detect; nothing found on a platform without
// LaunchBox) for the settings page.
//
// Handlers run on the transport's worker threads, any number at once. One import runs at a time
// (a second is refused, not queued); extracted icons are cached in the data folder, and the items
// whose icon could not be extracted are remembered until the next import.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>

#include "base/mutex.h"
#include "http/message.h"
#include "importer/library.h"
#include "importer/sources.h"
#include "logx/logger.h"
#include "server/host.h"
#include "server/routes.h"

namespace emberslate::server {

class LibraryGroup final : public Group {
 public:
  struct Deps {
    importer::Library& library;
    // The imports by source name ("startmenu", "steam", "epic", "openemu").
    std::map<std::string, importer::Import> sources;
    // What this platform calls each source ("startmenu" is "Mac apps" on the Mac, "Applications"
    // on the Linux desktop), for the picker's rows.
    std::span<const importer::SourceInfo> labels;
    importer::LaunchBoxOffer launchbox;  // kNo: detection finds nothing
    Host& host;                          // icons, and where LaunchBox usually is
    logx::LogFunc logf;
    std::string data_dir;  // extracted icons are cached in its "icons" folder
  };
  explicit LibraryGroup(Deps deps) : d_(std::move(deps)) {}

  void Register(Routes& routes) override;

 private:
  void handleLibrary(http::Request& req, http::Response& resp);
  void handleLibraryItem(http::Request& req, http::Response& resp);
  void handleIcon(http::Request& req, http::Response& resp);
  void handleImport(http::Request& req, http::Response& resp);
  void handleDetectLaunchBox(http::Request& req, http::Response& resp);
  // The result object of importing one source: {"count": n} or {"error": why}.
  base::Json importSource(const std::string& name);

  const Deps d_;

  base::Mutex mu_;  // guards importing_
  bool importing_ GUARDED_BY(mu_) = false;

  base::Mutex icon_mu_;  // guards icon_misses_
  // Items whose icon extraction failed since the last import; not asked again until then.
  std::set<std::string> icon_misses_ GUARDED_BY(icon_mu_);
};

}  // namespace emberslate::server
