// Running deck buttons and library items.
#include "server/service.h"

namespace emberslate::server {

base::Json ToJson(const RunResult& r) {
  base::Json j = base::Json::object();
  j["ok"] = r.ok;
  if (!r.message.empty()) j["message"] = r.message;
  if (!r.error.empty()) j["error"] = r.error;
  if (r.needs_confirm) j["needsConfirm"] = true;
  if (!r.page_id.empty()) j["pageId"] = r.page_id;
  if (r.async) j["async"] = true;
  return j;
}

int App::execute(bool, const std::string&, const actions::Action&, RunResult& out) {
  out.error = "not built yet";
  return 501;
}
void App::handleRun(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handleLibraryRun(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::setLastGame(const std::string&) {}

}  // namespace emberslate::server
