// The deck endpoint group: the deck as a phone or the settings page shows it (GET /api/state),
// the revision phones poll to notice changes (GET /api/rev), and saving an edited layout (PUT
// /api/layout), with the limits on what a phone may set up. Handlers run on the transport's
// threads, any number at once (the state and the revision on the I/O threads: they answer from
// memory); the store orders concurrent saves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "config/config.h"
#include "config/store.h"
#include "http/message.h"
#include "importer/library.h"
#include "logx/logger.h"
#include "server/host.h"
#include "server/routes.h"

namespace emberslate::server {

class DeckGroup final : public Group {
 public:
  struct Deps {
    config::Store& store;
    const importer::Library& library;  // what phones may launch without the script permission
    Host& host;                        // the Mac's name
    logx::LogFunc logf;
    std::string version;
    std::string os;
    // The newer release the update checker found for this build, or ""; unset: none.
    std::function<std::string()> update_version;
  };
  explicit DeckGroup(Deps deps) : d_(std::move(deps)) {}

  void Register(Routes& routes) override;

 private:
  void handleState(http::Request& req, http::Response& resp);
  void handleRev(http::Request& req, http::Response& resp);
  void handleLayout(http::Request& req, http::Response& resp);
  // Whether a phone without the script permission may store `submitted` over `current`.
  base::Result<void> checkPhoneActions(const config::Config& current,
                                       const std::vector<config::Profile>& submitted) const;

  // The encoded profiles of the state answer, the bulk of it, for the snapshot they were encoded
  // from: they change only with the configuration, while phones ask for the state all the time.
  std::shared_ptr<const std::string> encodedProfiles(const config::Snapshot& c);

  const Deps d_;

  base::Mutex mu_;  // guards the two below
  // The snapshot the cached encoding was made from; a weak pointer keeps its control block, so a
  // later snapshot can never pass for it.
  std::weak_ptr<const config::Config> encoded_from_ GUARDED_BY(mu_);
  std::shared_ptr<const std::string> encoded_ GUARDED_BY(mu_);
};

}  // namespace emberslate::server
