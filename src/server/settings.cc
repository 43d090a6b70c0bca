#include "server/settings.h"

#include "base/json.h"
#include "base/text.h"
#include "config/defaults.h"
#include "config/settings_rules.h"
#include "importer/launchbox/launchbox.h"
#include "server/answer.h"

namespace emberslate::server {

namespace {

constexpr size_t kLogLines = 300;

// What the Mac and the simulated Mac tell the page they run on.
constexpr std::string_view kMacOSName = "darwin";

}  // namespace

void SettingsGroup::Register(Routes& r) {
  r.Handle(On::kAdmin, Access::kAuthenticated, "GET /api/admin/settings", this,
           &SettingsGroup::handleGetSettings);
  r.Handle(On::kAdmin, Access::kAuthenticated, "PUT /api/admin/settings", this,
           &SettingsGroup::handlePutSettings);
  r.Handle(On::kAdmin, Access::kAuthenticated, "GET /api/admin/logs", this,
           &SettingsGroup::handleLogs);
}

void SettingsGroup::handleGetSettings(http::Request&, http::Response& resp) {
  const config::Snapshot cfg = d_.store.Get();
  base::Json counts = base::Json::object();
  for (const auto& [source, n] : d_.library.Counts()) counts[source] = n;
  base::Json imported = base::Json::object();
  for (const auto& [source, t] : d_.library.Imported()) {
    // To the second, in the offset the time was stored with.
    imported[source] = base::Time::FromUnix(t.UnixSeconds(), 0, t.OffsetSeconds()).Rfc3339();
  }
  base::Json j = base::Json::object();
  j["settings"] = config::ToJson(cfg->settings);
  j["themes"] = base::Json::array();
  for (const config::ThemeInfo& t : config::kThemes) j["themes"].push_back(t.name);
  j["dataDir"] = d_.data_dir;
  j["fingerprint"] = d_.tls.Fingerprint();
  j["version"] = d_.version;
  j["libraryCounts"] = std::move(counts);
  j["imported"] = std::move(imported);
  j["os"] = d_.os;
  j["logDir"] = d_.log_dir;
  // The Mac's page has its sources in its vocabulary and always offers LaunchBox: only another
  // platform's answer says what it offers.
  if (d_.os != kMacOSName) {
    base::Json sources = base::Json::array();
    for (const importer::SourceInfo& s : d_.offer.sources) {
      sources.push_back({{"name", s.name},
                         {"emoji", s.emoji},
                         {"label", s.label},
                         {"description", s.description}});
    }
    j["sources"] = std::move(sources);
    j["launchBox"] = d_.offer.launchbox == importer::LaunchBoxOffer::kYes;
  }
  WriteJSON(resp, 200, j);
}

void SettingsGroup::handlePutSettings(http::Request& req, http::Response& resp) {
  // Every member starts empty: the page sends the whole record, and a missing one clears it.
  config::Settings next{};
  if (auto r = ReadJSON(req, next); !r) return WriteErr(resp, 400, r.error().message());
  if (auto r = config::ValidateSettings(next, importer::IsLaunchBoxRoot); !r) {
    return WriteErr(resp, 400, r.error().message());
  }
  // Phones reload on the raised rev and pick up theme, media strip and permissions.
  const SettingsChange change = ChangeSettings(
      d_.store, d_.applier, [&](config::Settings& s) { s = next; }, RaiseRev::kYes,
      ApplyChange::kYes);
  if (!change.saved.saved()) return WriteErr(resp, 200, change.saved.error()->message());
  if (change.apply_error) {
    d_.logf(fmt::format("applying settings: {}", base::LogSafe(change.apply_error->message())));
    base::Json j = base::Json::object();
    j["ok"] = true;
    j["warning"] = change.apply_error->message();
    return WriteJSON(resp, 200, j);
  }
  d_.logf("settings updated");
  WriteJSON(resp, 200, {{"ok", true}});
}

void SettingsGroup::handleLogs(http::Request&, http::Response& resp) {
  std::vector<std::string> lines;
  if (d_.log_tail) lines = d_.log_tail(kLogLines);
  base::Json j = base::Json::object();
  j["lines"] = lines.empty() ? base::Json(nullptr) : base::ToJson(lines);
  WriteJSON(resp, 200, j);
}

}  // namespace emberslate::server
