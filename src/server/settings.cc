// Settings, logs, permissions and links of the settings page.
#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "config/defaults.h"
#include "config/settings_rules.h"
#include "importer/launchbox.h"
#include "server/service.h"

namespace emberslate::server {

namespace {

// The product's web site; its /download and /help pages are what the settings page links to.
// Change it here only.
inline constexpr const char* kWebsite = "https://emberslate.app";

constexpr size_t kLogLines = 300;

// A body of one text member, read without regard to letter case; anything that does not decode
// leaves the text empty.
std::string readTextMember(const http::Request& req, std::string_view key) {
  auto j = App::readJSON(req);
  if (!j) return "";
  std::string out;
  base::ObjectReader r(*j, "");
  r.Read(key, out);
  if (!r.Finish()) return "";
  return out;
}

}  // namespace

void App::handleGetSettings(http::Request&, http::Response& resp) {
  const config::Snapshot cfg = store->Get();
  base::Json counts = base::Json::object();
  base::Json imported = base::Json::object();
  if (lib) {
    for (const auto& [source, n] : lib->Counts()) counts[source] = n;
    for (const auto& [source, t] : lib->Imported()) {
      // To the second, in the offset the time was stored with.
      imported[source] = base::Time::FromUnix(t.UnixSeconds(), 0, t.OffsetSeconds()).Rfc3339();
    }
  }
  base::Json j = base::Json::object();
  j["settings"] = config::ToJson(cfg->settings);
  j["themes"] = config::kThemes;
  j["dataDir"] = data_dir;
  j["fingerprint"] = tls ? tls->Fingerprint() : "";
  j["version"] = version;
  j["libraryCounts"] = std::move(counts);
  j["imported"] = std::move(imported);
  j["os"] = os;
  j["logDir"] = log_dir;
  writeJSON(resp, 200, j);
}

void App::handlePutSettings(http::Request& req, http::Response& resp) {
  // Every member starts empty: the page sends the whole record, and a missing one clears it.
  config::Settings next{};
  if (auto r = readJSON(req, next); !r) return writeErr(resp, 400, r.error().message());
  if (auto r = config::ValidateSettings(next, importer::IsLaunchBoxRoot); !r)
    return writeErr(resp, 400, r.error().message());

  config::Settings old;
  // The settings replaced are the ones held when the change runs, not an earlier snapshot, so
  // a change racing this one is handed to OnSettings as it really was.
  const config::UpdateResult saved = store->Update([&](config::Config& c) -> base::Result<void> {
    old = c.settings;
    c.settings = next;
    ++c.rev;  // phones reload and pick up theme, media strip and permissions
    return {};
  });
  if (!saved.saved()) return writeErr(resp, 200, saved.error()->message());

  if (on_settings) {
    if (auto r = on_settings(old, next); !r) {
      logf(fmt::format("applying settings: {}", r.error().message()));
      base::Json j = base::Json::object();
      j["ok"] = true;
      j["warning"] = r.error().message();
      return writeJSON(resp, 200, j);
    }
  }
  logf("settings updated");
  writeJSON(resp, 200, {{"ok", true}});
}

void App::handleLogs(http::Request&, http::Response& resp) {
  std::vector<std::string> lines;
  if (log_tail) lines = log_tail(kLogLines);
  base::Json j = base::Json::object();
  j["lines"] = lines.empty() ? base::Json(nullptr) : base::ToJson(lines);
  writeJSON(resp, 200, j);
}

void App::handlePermissions(http::Request&, http::Response& resp) {
  // Keys in alphabetical order, as for every answer built as a map; a reported "os" wins.
  std::map<std::string, base::Json> entries{{"os", os}};
  if (permissions) {
    const base::Json report = permissions();
    if (report.is_object()) {
      for (const auto& [k, v] : report.items()) entries[k] = v;
    }
  }
  base::Json j = base::Json::object();
  for (auto& [k, v] : entries) j[k] = std::move(v);
  writeJSON(resp, 200, j);
}

void App::handleOpenPermission(http::Request& req, http::Response& resp) {
  const std::string which = readTextMember(req, "which");
  if (!open_permission) return writeErr(resp, 400, "not needed on this computer");
  if (auto r = open_permission(which); !r) return writeErr(resp, 400, r.error().message());
  writeJSON(resp, 200, {{"ok", true}});
}

void App::handleOpenLink(http::Request& req, http::Response& resp) {
  const std::string target = readTextMember(req, "target");
  // The folders are read at each request: the application may move them.
  const std::map<std::string, std::string> links{
      {"download", std::string(kWebsite) + "/download"},
      {"help", std::string(kWebsite) + "/help"},
      {"logs", log_dir},
      {"data", data_dir},
  };
  const auto it = links.find(target);
  if (it == links.end() || extras == nullptr) return writeErr(resp, 400, "unknown link");
  if (auto r = extras->OpenBrowser(it->second); !r) {
    return writeErr(resp, 500, r.error().message());
  }
  writeJSON(resp, 200, {{"ok", true}});
}

}  // namespace emberslate::server
