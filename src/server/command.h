// The command and search endpoint group: a sentence spoken or typed on a phone or the settings page
// (POST /api/command) is parsed, resolved against the shown profile's buttons and pages and the
// library, and run through the same RunGroup::Execute as a button tap; a typed query (GET
// /api/search) ranks the buttons and library items it names.
//
// Each request takes its own configuration snapshot and builds its own catalog from it, so the
// group keeps no state of its own and its handlers may run on any number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "config/config.h"
#include "config/defaults.h"
#include "config/store.h"
#include "fuzzy/fuzzy.h"
#include "http/message.h"
#include "importer/library.h"
#include "logx/logger.h"
#include "server/entry.h"
#include "server/routes.h"
#include "server/run.h"

namespace emberslate::server {

class CommandGroup final : public Group {
 public:
  struct Deps {
    config::Store& store;
    const importer::Library& library;
    RunGroup& run;  // runs what a command resolves to, as a button tap would
    logx::LogFunc logf;
    config::Habits habits = config::Habits::kMac;  // whose keyboard shortcuts a command presses
  };
  explicit CommandGroup(Deps deps) : d_(std::move(deps)) {}

  void Register(Routes& routes) override;

 private:
  void handleCommand(http::Request& req, http::Response& resp);
  void handleSearch(http::Request& req, http::Response& resp);

  const Deps d_;
};

}  // namespace emberslate::server
