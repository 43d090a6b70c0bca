// The command and search endpoint group: a sentence spoken or typed on a phone or the settings page
// (POST /api/command) is parsed, resolved against the shown profile's buttons and pages and the
// library, and run through the same RunGroup::Execute as a button tap; a typed query (GET
// /api/search) ranks the buttons and library items it names.
//
// Each request takes its own configuration snapshot and builds its own catalog from it. The one
// thing kept between requests is the buttons' phrases normalised for the newest snapshot, so a
// sentence is checked against them without normalising every phrase again.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "base/mutex.h"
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

  // The buttons of one profile of `config` by their normalised phrases, made once per snapshot.
  struct PhraseBook;
  std::shared_ptr<const PhraseBook> phraseBook(const config::Snapshot& config,
                                               const config::Profile* profile) const;

  const Deps d_;
  mutable base::Mutex mu_;
  // Books of the snapshot they were made for, by profile id; dropped when the snapshot changes.
  mutable config::Snapshot books_of_ GUARDED_BY(mu_);
  mutable std::map<std::string, std::shared_ptr<const PhraseBook>> books_ GUARDED_BY(mu_);
};

}  // namespace emberslate::server
