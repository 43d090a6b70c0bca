// Deck state, revision polling and layout editing.
#include "server/service.h"

namespace emberslate::server {

void App::handleState(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handleRev(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handleLayout(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
base::Result<void> App::checkPhoneActions(const config::Config&,
                                          const std::vector<config::Profile>&) const {
  return {};
}

}  // namespace emberslate::server
