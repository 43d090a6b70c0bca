// The settings endpoint group of the settings page: reading the settings with what the page shows
// beside them (GET /api/admin/settings; outside the Mac also the import sources and whether a
// LaunchBox folder can be set, which differ by platform), saving them (PUT /api/admin/settings:
// the keys sent, set on the settings as they are then, checked, stored in one update that phones
// notice, then applied to the running program), and the tail of the log (GET /api/admin/logs).
// Handlers run on the transport's worker threads, any number at once; the store orders concurrent
// saves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/store.h"
#include "http/message.h"
#include "importer/library.h"
#include "importer/sources.h"
#include "logx/logger.h"
#include "server/routes.h"
#include "server/settings_change.h"
#include "tlsutil/manager.h"

namespace emberslate::server {

class SettingsGroup final : public Group {
 public:
  struct Deps {
    config::Store& store;
    const importer::Library& library;  // the counts and import times the page shows
    tlsutil::Manager& tls;             // the fingerprint the page shows
    SettingsApplier* applier;          // null: saved settings are not applied
    logx::LogFunc logf;
    std::function<std::vector<std::string>(size_t n)> log_tail;  // the log's last n lines
    std::string version;
    std::string os;
    std::string data_dir;
    std::string log_dir;
    importer::SourceOffer offer;  // the sources and LaunchBox folder this platform offers
  };
  explicit SettingsGroup(Deps deps) : d_(std::move(deps)) {}

  void Register(Routes& routes) override;

 private:
  void handleGetSettings(http::Request& req, http::Response& resp);
  void handlePutSettings(http::Request& req, http::Response& resp);
  void handleLogs(http::Request& req, http::Response& resp);

  const Deps d_;
};

}  // namespace emberslate::server
