// Pairing phones and managing paired devices.
#include "server/service.h"

namespace emberslate::server {

void App::handlePairStart(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handlePairCancel(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handlePair(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handleForget(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handleDevices(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handleDeleteDevice(http::Request& req, http::Response& resp) { notBuilt(req, resp); }
void App::handleRenameDevice(http::Request& req, http::Response& resp) { notBuilt(req, resp); }

}  // namespace emberslate::server
