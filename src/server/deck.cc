#include "server/deck.h"

#include <utf8proc.h>

#include <algorithm>
#include <set>

#include "actions/vocabulary.h"
#include "base/json.h"
#include "base/text.h"
#include "config/defaults.h"
#include "config/layout.h"
#include "config/settings_rules.h"
#include "server/answer.h"

namespace emberslate::server {

namespace {

// Unicode lower case, so a launch target typed in another case still matches the library's.
std::string lowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const base::DecodedRune d = base::DecodeRune(s);
    if (d.size == 1 && d.rune == base::kRuneError) {
      out.push_back(s[0]);  // keep invalid bytes as they are
    } else {
      base::AppendRune(
          out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

const base::Error kStaleLayout = base::Error::Sentinel(
    "the layout changed on another device \u2014 reloaded, please redo your edit");

struct LayoutRequest {
  int64_t base_rev = 0;
  std::string active_profile;
  std::vector<config::Profile> profiles;
};

base::Result<void> FromJson(const base::Json& v, const std::string& path, LayoutRequest& out) {
  base::ObjectReader r(v, path);
  r.Read("baseRev", out.base_rev)
      .Read("activeProfile", out.active_profile)
      .Read("profiles", out.profiles);
  return r.Finish();
}

// Whether a phone without the script permission may set up `a`.
bool allowedForPhone(const actions::Action& a, const std::set<std::string>& library_targets) {
  const actions::ActionTypeInfo* info = a.TypeInfo();
  // An unknown type needs no permission: validation refuses it with its own message.
  if (info == nullptr) return true;
  switch (info->type) {
    case actions::ActionType::kLaunch:
      // A program the library holds, started without arguments, is no more than the library
      // offers every phone.
      return a.args.empty() && a.dir.empty() && library_targets.contains(lowerUnicode(a.target));
    case actions::ActionType::kMacro:
      return std::all_of(a.steps.begin(), a.steps.end(), [&](const actions::Action& step) {
        return allowedForPhone(step, library_targets);
      });
    default:
      return info->phones == actions::PhoneAccess::kAnyPhone;
  }
}

}  // namespace

void DeckGroup::Register(Routes& r) {
  r.Handle(On::kBoth, Access::kAuthenticated, "GET /api/state", this, &DeckGroup::handleState,
           http::Blocking::kNever);
  r.Handle(On::kBoth, Access::kAuthenticated, "GET /api/rev", this, &DeckGroup::handleRev,
           http::Blocking::kNever);
  r.Handle(On::kBoth, Access::kAuthenticated, "PUT /api/layout", this, &DeckGroup::handleLayout);
}

std::shared_ptr<const std::string> DeckGroup::encodedProfiles(const config::Snapshot& c) {
  {
    base::MutexLock lock(&mu_);
    if (encoded_ && !encoded_from_.owner_before(c) && !c.owner_before(encoded_from_)) {
      return encoded_;
    }
  }
  // Encoded outside the lock: two callers may both encode a new snapshot, and both are right.
  auto encoded =
      std::make_shared<const std::string>(base::EncodeCompact(base::ToJson(c->profiles)));
  base::MutexLock lock(&mu_);
  encoded_from_ = c;
  encoded_ = encoded;
  return encoded;
}

void DeckGroup::handleState(http::Request& req, http::Response& resp) {
  const Principal caller = Who(req);
  const bool admin = caller.role == Role::kAdmin;
  const config::Snapshot c = d_.store.Get();
  const config::Settings& s = c->settings;

  const std::string pc = config::DisplayPCName(s, d_.host.PCName());

  // The members before the profiles and those after, encoded apart and joined around the cached
  // profiles: the same bytes as encoding one object in this order.
  base::Json head = base::Json::object();
  head["ok"] = true;
  head["role"] = admin ? "admin" : "phone";
  head["version"] = d_.version;
  head["pcName"] = pc;
  head["rev"] = c->rev;
  head["activeProfile"] = c->active_profile;
  base::Json j = base::Json::object();
  j["theme"] = s.theme;
  j["themes"] = base::Json::array();
  for (const config::ThemeInfo& t : config::kThemes) j["themes"].push_back(t.name);
  j["mediaStrip"] = s.media_strip;
  j["canEdit"] = admin || s.allow_phone_edit;
  j["canScripts"] = admin || (s.allow_phone_edit && s.allow_phone_scripts);
  if (!admin && !caller.device_id.empty()) j["deviceId"] = caller.device_id;
  if (!admin && !caller.name.empty()) j["deviceName"] = caller.name;
  j["libraryCounts"] = base::Json::object();
  for (const auto& [source, n] : d_.library.Counts()) j["libraryCounts"][source] = n;
  if (!c->last_game.empty()) j["lastGame"] = c->last_game;
  if (admin && d_.update_version) {
    if (std::string v = d_.update_version(); !v.empty()) j["updateVersion"] = v;
  }
  j["httpsPort"] = s.https_port;
  j["launchBoxReady"] = !s.launchbox_root.empty();
  j["os"] = d_.os;

  const std::string before = base::EncodeCompact(head);
  const std::string after = base::EncodeCompact(j);
  const std::shared_ptr<const std::string> profiles = encodedProfiles(c);
  static constexpr std::string_view kKey = ",\"profiles\":";
  std::string body;
  body.reserve(before.size() + kKey.size() + profiles->size() + after.size() + 1);
  body.append(before, 0, before.size() - 1);  // without its "}"
  body.append(kKey);
  body.append(*profiles);
  body.push_back(',');
  body.append(after, 1);  // without its "{"
  body.push_back('\n');
  resp.status = 200;
  resp.headers.Set("Content-Type", "application/json; charset=utf-8");
  resp.headers.Set("Cache-Control", "no-store");
  resp.body = std::move(body);
}

void DeckGroup::handleRev(http::Request&, http::Response& resp) {
  const config::Snapshot c = d_.store.Get();
  WriteJSON(resp, 200, base::Json{{"rev", c->rev}, {"paused", c->settings.paused}});
}

base::Result<void> DeckGroup::checkPhoneActions(
    const config::Config& current, const std::vector<config::Profile>& submitted) const {
  std::set<std::string> targets;
  for (const auto& item : d_.library.All()) targets.insert(lowerUnicode(item.action.target));
  for (const auto& p : submitted) {
    for (const auto& page : p.pages) {
      for (const auto& b : page.buttons) {
        // An action the Mac's owner already set up may stay as it is.
        if (const config::Button* stored = config::FindButton(current, b.id);
            stored && stored->action == b.action) {
          continue;
        }
        if (!allowedForPhone(b.action, targets)) {
          return base::Fail(base::Errorf(
              "\u201c{}\u201d: commands, files and custom programs can only be set up on the PC "
              "(or allow it in EmberSlate settings)",
              b.label));
        }
      }
    }
  }
  return {};
}

void DeckGroup::handleLayout(http::Request& req, http::Response& resp) {
  LayoutRequest body;
  if (auto r = ReadJSON(req, body); !r) return WriteErr(resp, 400, r.error().message());
  for (auto& p : body.profiles) {
    for (auto& page : p.pages) {
      for (auto& b : page.buttons) b.label = std::string(base::TrimSpace(b.label));
    }
  }
  if (auto r = config::ValidateLayout(body.profiles); !r) {
    return WriteErr(resp, 400, r.error().message());
  }

  const Principal caller = Who(req);
  const config::UpdateResult saved = d_.store.Update([&](config::Config& c) -> base::Result<void> {
    if (body.base_rev != c.rev) return base::Fail(kStaleLayout);
    if (caller.role == Role::kPhone) {
      if (!c.settings.allow_phone_edit) {
        return base::Fail("editing from phones is turned off in EmberSlate settings on the PC");
      }
      if (!c.settings.allow_phone_scripts) {
        if (auto r = checkPhoneActions(c, body.profiles); !r) return r;
      }
    }
    c.profiles = body.profiles;
    c.active_profile = body.active_profile;
    config::RepairActiveProfile(c);
    ++c.rev;
    return {};
  });
  if (!saved.applied()) {
    // Every refusal but a stale revision is about what this caller may do.
    const int status = base::Is(*saved.error(), kStaleLayout) ? 409 : 403;
    return WriteErr(resp, status, saved.error()->message());
  }
  if (!saved.saved()) {
    // The change is live in memory; only the file could not be written.
    return WriteErr(resp, 200, saved.error()->message());
  }
  const int64_t new_rev = saved.config()->rev;
  d_.logf(fmt::format("layout saved by {} (rev {})", base::LogSafe(caller.name), new_rev));
  WriteJSON(resp, 200, base::Json{{"ok", true}, {"rev", new_rev}});
}

}  // namespace emberslate::server
