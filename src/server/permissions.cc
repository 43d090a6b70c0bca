#include "server/permissions.h"

#include <map>
#include <string_view>

#include "base/json.h"
#include "server/answer.h"

namespace emberslate::server {

namespace {

// The product's web site; its /download and /help pages are what the settings page links to.
// Change it here only.
inline constexpr const char* kWebsite = "https://emberslate.app";

// The `os` of the Mac and of the simulated Mac.
inline constexpr std::string_view kMacOS = "darwin";

// A body of one text member, read without regard to letter case; anything that does not decode
// leaves the text empty.
std::string readTextMember(const http::Request& req, std::string_view key) {
  auto j = ReadJSON(req);
  if (!j) return "";
  std::string out;
  base::ObjectReader r(*j, "");
  r.Read(key, out);
  if (!r.Finish()) return "";
  return out;
}

}  // namespace

void PermissionsGroup::Register(Routes& r) {
  r.Handle(On::kAdmin, Access::kAuthenticated, "GET /api/admin/permissions", this,
           &PermissionsGroup::handlePermissions);
  r.Handle(On::kAdmin, Access::kAuthenticated, "POST /api/admin/permissions/open", this,
           &PermissionsGroup::handleOpenPermission);
  r.Handle(On::kAdmin, Access::kAuthenticated, "POST /api/admin/open", this,
           &PermissionsGroup::handleOpenLink);
}

void PermissionsGroup::handlePermissions(http::Request&, http::Response& resp) {
  // Keys in alphabetical order, as for every answer built as a map.
  base::Json j = base::Json::object();
  if (d_.permissions != nullptr) {
    const PermissionReport report = d_.permissions->Report();
    j["accessibility"] = report.accessibility;
    j["accessibilityKnown"] = report.accessibility_known;
    j["appBundle"] = report.app_bundle;
    // The Mac's settings page and its clients know the answer without the report: only another
    // platform's answer carries it.
    if (d_.os != kMacOS) {
      base::Json list = base::Json::array();
      for (const CapabilityStatus& c : report.capabilities) {
        list.push_back({{"name", c.name},
                        {"backend", c.backend},
                        {"unavailable", c.unavailable},
                        {"fix", c.fix}});
      }
      j["capabilities"] = std::move(list);
    }
  }
  j["os"] = d_.os;
  WriteJSON(resp, 200, j);
}

void PermissionsGroup::handleOpenPermission(http::Request& req, http::Response& resp) {
  const std::string which = readTextMember(req, "which");
  if (d_.permissions == nullptr) return WriteErr(resp, 400, "not needed on this computer");
  if (auto r = d_.permissions->Open(which); !r) return WriteErr(resp, 400, r.error().message());
  WriteJSON(resp, 200, {{"ok", true}});
}

void PermissionsGroup::handleOpenLink(http::Request& req, http::Response& resp) {
  const std::string target = readTextMember(req, "target");
  const std::map<std::string, std::string> links{
      {"download", std::string(kWebsite) + "/download"},
      {"help", std::string(kWebsite) + "/help"},
      {"logs", d_.log_dir},
      {"data", d_.data_dir},
  };
  const auto it = links.find(target);
  if (it == links.end()) return WriteErr(resp, 400, "unknown link");
  if (auto r = d_.host.OpenBrowser(it->second); !r) {
    return WriteErr(resp, 500, r.error().message());
  }
  WriteJSON(resp, 200, {{"ok", true}});
}

}  // namespace emberslate::server
