// The permissions and links endpoint group of the settings page: the report of the Mac's privacy
// permissions, and on another platform also what that platform can do (GET
// /api/admin/permissions), opening one of the system settings panes (POST
// /api/admin/permissions/open), and opening the product's web pages or EmberSlate's folders (POST
// /api/admin/open). Handlers run on the transport's worker threads, any number at once.
#pragma once

#include <string>

#include "http/message.h"
#include "server/host.h"
#include "server/routes.h"

namespace emberslate::server {

class PermissionsGroup final : public Group {
 public:
  struct Deps {
    Permissions* permissions;  // null: this computer asks for no permissions
    Host& host;                // opens the links
    std::string os;
    std::string data_dir;
    std::string log_dir;
  };
  explicit PermissionsGroup(Deps deps) : d_(std::move(deps)) {}

  void Register(Routes& routes) override;

 private:
  void handlePermissions(http::Request& req, http::Response& resp);
  void handleOpenPermission(http::Request& req, http::Response& resp);
  void handleOpenLink(http::Request& req, http::Response& resp);

  const Deps d_;
};

}  // namespace emberslate::server
