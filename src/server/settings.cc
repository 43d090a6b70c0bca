// Settings, logs, permissions and links of the settings page.
#include "server/service.h"

namespace emberslate::server {

void App::handleGetSettings(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handlePutSettings(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handleLogs(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handlePermissions(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handleOpenPermission(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handleOpenLink(http::Request& req, http::Response& resp) { notBuilt(req, resp); }

}  // namespace emberslate::server
