#include "server/settings.h"

#include <map>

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
  // The keys sent, read onto the settings as they are when the change is stored: the page sends
  // only what the user changed, older callers the whole record, and either way a change made
  // meanwhile elsewhere (the menu's pause, another open settings page) stays. Every key is read
  // once here first, so a body of the wrong shape or types changes nothing.
  base::Json sent;
  if (auto r = ReadBody(req,
                        [&](const base::Json& j) -> base::Result<void> {
                          config::Settings probe{};
                          if (auto ok = config::FromJson(j, "", probe); !ok) return ok;
                          sent = j;
                          return {};
                        });
      !r) {
    return WriteErr(resp, 400, r.error().message());
  }
  // A folder already stored was checked when it was saved: one that has gone since must not block
  // changing anything else. A new one is looked at on disk here, before the store's lock, so a slow
  // or gone network folder never holds up the menu, pairing or the deck while it is asked.
  std::map<std::string, bool> looked_at;
  {
    config::Settings next = d_.store.Get()->settings;
    const std::string stored_folder = next.launchbox_root;
    if (config::FromJson(sent, "", next)) {
      (void)config::ValidateSettings(next, [&](const std::string& folder) {
        if (folder == stored_folder) return true;
        return looked_at[folder] = importer::IsLaunchBoxRoot(folder);
      });
    }
  }
  std::string new_folder;
  const SettingsChange change = TryChangeSettings(
      d_.store, d_.applier,
      [&](config::Settings& s) -> base::Result<void> {
        config::Settings next = s;
        if (auto r = config::FromJson(sent, "", next); !r) return r;
        const std::string stored_folder = s.launchbox_root;
        auto is_root = [&](const std::string& folder) {
          // A folder is either the one stored or the one sent, which was looked at above.
          if (folder == stored_folder) return true;
          const auto seen = looked_at.find(folder);
          return seen != looked_at.end() && seen->second;
        };
        if (auto r = config::ValidateSettings(next, is_root); !r) return r;
        if (next.launchbox_root != stored_folder) new_folder = next.launchbox_root;
        s = std::move(next);
        return {};
      },
      // Phones reload on the raised rev and pick up theme, media strip and permissions.
      RaiseRev::kYes, ApplyChange::kYes);
  if (!change.saved.applied()) return WriteErr(resp, 400, change.saved.error()->message());
  if (!change.saved.saved()) return WriteErr(resp, 200, change.saved.error()->message());
  base::Json j = base::Json::object();
  j["ok"] = true;
  // The page tells how many games a newly chosen LaunchBox folder holds: read here from the same
  // files the application loads its LaunchBox from.
  if (!new_folder.empty()) {
    importer::launchbox::LaunchBox lb(new_folder);
    if (auto games = lb.Load(); games) j["launchBoxGames"] = games->size();
  }
  if (change.apply_error) {
    d_.logf(fmt::format("applying settings: {}", base::LogSafe(change.apply_error->message())));
    j["warning"] = change.apply_error->message();
    return WriteJSON(resp, 200, j);
  }
  d_.logf("settings updated");
  WriteJSON(resp, 200, j);
}

void SettingsGroup::handleLogs(http::Request&, http::Response& resp) {
  std::vector<std::string> lines;
  if (d_.log_tail) lines = d_.log_tail(kLogLines);
  base::Json j = base::Json::object();
  j["lines"] = lines.empty() ? base::Json(nullptr) : base::ToJson(lines);
  WriteJSON(resp, 200, j);
}

}  // namespace emberslate::server
