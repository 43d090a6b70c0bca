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
#include "config/store.h"
#include "fuzzy/fuzzy.h"
#include "http/message.h"
#include "importer/library.h"
#include "logx/logger.h"
#include "server/entry.h"
#include "server/routes.h"
#include "server/run.h"
#include "voice/resolve.h"

namespace emberslate::server {

// What a command or a search can reach for one request: the buttons and pages of one profile of
// one configuration snapshot, and the library. Cheap to copy: it shares the snapshot.
class catalog final : public voice::Catalog {
 public:
  catalog(const importer::Library& library, config::Snapshot config, const config::Profile* profile)
      : library_(library), config_(std::move(config)), profile_(profile) {}

  std::optional<actions::Action> ActionFor(std::string_view id) const override;
  fuzzy::Index Items() const override;
  std::optional<fuzzy::Item> LastGame() const override;
  std::vector<fuzzy::Item> Pages() const override;
  std::optional<fuzzy::Item> RandomGame(std::string_view platform) const override;

  // The selected profile's button with `id` (without "btn:"), or null; none without a profile.
  const config::Button* button(std::string_view id) const;
  // The library item a "lib:" id names, or nothing (also for any other id).
  std::optional<importer::Item> libraryItem(std::string_view id) const;
  // The selected profile; null when the configuration has none.
  const config::Profile* profile() const { return profile_; }

 private:
  const importer::Library& library_;
  config::Snapshot config_;
  const config::Profile* profile_;  // inside *config_, or null
};

// The catalog of `profile_id` in `config`: that profile, else the active one, else the first one,
// else none.
catalog catalogFor(const importer::Library& library, config::Snapshot config,
                   std::string_view profile_id);

// The entry of a search result, completed from what `c` knows about its id.
searchEntry entryFor(const catalog& c, const fuzzy::Result& result);

class CommandGroup final : public Group {
 public:
  struct Deps {
    config::Store& store;
    const importer::Library& library;
    RunGroup& run;  // runs what a command resolves to, as a button tap would
    logx::LogFunc logf;
  };
  explicit CommandGroup(Deps deps) : d_(std::move(deps)) {}

  void Register(Routes& routes) override;

 private:
  void handleCommand(http::Request& req, http::Response& resp);
  void handleSearch(http::Request& req, http::Response& resp);

  const Deps d_;
};

}  // namespace emberslate::server
