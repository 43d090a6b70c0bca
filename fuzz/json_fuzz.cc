// Request bodies, decoded and read into the records the service reads them into: the run request,
// pairing, a device rename, a one-text body, a whole layout and a whole settings record, each read
// with base::ObjectReader member by member as the endpoints read them, then put through the same
// checks the endpoints apply (config::ValidateLayout, config::ValidateSettings).
//
// Beyond not crashing: whatever decodes encodes to JSON that decodes to the same encoding, with no
// raw "<", ">", "&", U+2028 or U+2029 in it; a record that reads survives its own JSON form; a
// layout that validates holds unique ids, valid actions and findable buttons; settings that
// validate hold three distinct ports in range and validate again unchanged.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "check.h"
#include "config/config.h"
#include "config/defaults.h"
#include "config/layout.h"
#include "config/settings_rules.h"

namespace {

namespace base = emberslate::base;
namespace config = emberslate::config;
using base::Json;

// The members of the service's request records, read the way the endpoints read them.
struct RunRequest {
  std::string button_id;
  std::string id;
  bool confirm = false;
};
struct PairRequest {
  std::string token;
  std::string pin;
  std::string name;
};
struct LayoutRequest {
  int64_t base_rev = 0;
  std::string active_profile;
  std::vector<config::Profile> profiles;
};

base::Result<void> readRun(const Json& v, RunRequest& out) {
  base::ObjectReader r(v, "");
  r.Read("buttonId", out.button_id).Read("id", out.id).Read("confirm", out.confirm);
  return r.Finish();
}
base::Result<void> ReadPair(const Json& v, PairRequest& out) {
  base::ObjectReader r(v, "");
  r.Read("token", out.token).Read("pin", out.pin).Read("name", out.name);
  return r.Finish();
}
base::Result<void> readText(const Json& v, std::string_view key, std::string& out) {
  base::ObjectReader r(v, "");
  r.Read(key, out);
  return r.Finish();
}
base::Result<void> readLayout(const Json& v, LayoutRequest& out) {
  base::ObjectReader r(v, "");
  r.Read("baseRev", out.base_rev)
      .Read("activeProfile", out.active_profile)
      .Read("profiles", out.profiles);
  return r.Finish();
}

// The readers' contract on failure: a sentence, never an empty one.
void checkReadOutcome(const base::Result<void>& r) {
  if (!r) FUZZ_CHECK(!r.error().message().empty());
}

void checkEncoding(const Json& j) {
  const std::string compact = base::EncodeCompact(j);
  for (std::string_view raw : {"<", ">", "&", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    FUZZ_CHECK(compact.find(raw) == std::string::npos, compact);
  }
  const auto again = base::Decode(compact);
  FUZZ_CHECK(again.has_value(), compact + ": " + again.error().message());
  FUZZ_CHECK(base::EncodeCompact(*again) == compact, compact);
  const auto indented = base::Decode(base::EncodeIndented(j));
  FUZZ_CHECK(indented.has_value(), base::EncodeIndented(j));
  FUZZ_CHECK(base::EncodeCompact(*indented) == compact, compact);
}

// A record that reads is written and read back to the same record.
template <class T>
void checkRoundTrip(const T& record) {
  const Json j = config::ToJson(record);
  T back{};
  const auto r = config::FromJson(j, "", back);
  FUZZ_CHECK(r.has_value(), base::EncodeCompact(j) + ": " + r.error().message());
  FUZZ_CHECK(back == record, base::EncodeCompact(j));
}

void checkLayout(const LayoutRequest& req) {
  for (const auto& p : req.profiles) checkRoundTrip(p);
  const auto valid = config::ValidateLayout(req.profiles);
  checkReadOutcome(valid);
  if (!valid) return;

  config::Config c;
  c.profiles = req.profiles;
  c.active_profile = req.active_profile;
  std::set<std::string> ids;
  for (const auto& profile : req.profiles) {
    FUZZ_CHECK(ids.insert(profile.id).second, profile.id);
    FUZZ_CHECK(!profile.pages.empty(), profile.id);
    for (const auto& page : profile.pages) {
      FUZZ_CHECK(ids.insert(page.id).second, page.id);
      FUZZ_CHECK(page.columns >= 2 && page.columns <= 8, page.id);
      for (const auto& button : page.buttons) {
        FUZZ_CHECK(ids.insert(button.id).second, button.id);
        FUZZ_CHECK(base::RuneCount(button.label) <= 40, button.label);
        FUZZ_CHECK(button.action.Validate().has_value(), button.id);
        const config::Button* found = config::FindButton(c, button.id);
        FUZZ_CHECK(found != nullptr && *found == button, button.id);
      }
    }
  }
  // The stored active profile always names one that exists.
  config::RepairActiveProfile(c);
  bool exists = false;
  for (const auto& profile : c.profiles) exists = exists || profile.id == c.active_profile;
  FUZZ_CHECK(exists, c.active_profile);
}

void checkSettings(const Json& j) {
  // The page sends the whole record; every member starts empty.
  config::Settings s{};
  const auto read = config::FromJson(j, "", s);
  checkReadOutcome(read);
  if (!read) return;
  checkRoundTrip(s);
  const auto accept_all = [](const std::string&) { return true; };
  const auto valid = config::ValidateSettings(s, accept_all);
  checkReadOutcome(valid);
  if (!valid) return;
  const int ports[] = {s.https_port, s.http_port, s.admin_port};
  for (int p : ports) FUZZ_CHECK(p >= 1024 && p <= 65535, std::to_string(p));
  FUZZ_CHECK(ports[0] != ports[1] && ports[1] != ports[2] && ports[0] != ports[2]);
  FUZZ_CHECK(base::RuneCount(s.pc_name) <= 40, s.pc_name);
  FUZZ_CHECK(base::TrimSpace(s.pc_name).size() == s.pc_name.size(), s.pc_name);
  bool known_theme = false;
  for (const auto& theme : config::kThemes) known_theme = known_theme || s.theme == theme.name;
  FUZZ_CHECK(known_theme, s.theme);
  // Trimming happened once: accepted settings are accepted again as they are.
  config::Settings again = s;
  FUZZ_CHECK(config::ValidateSettings(again, accept_all).has_value());
  FUZZ_CHECK(again == s);
  // Without a LaunchBox test, only settings without a LaunchBox folder pass.
  config::Settings unchecked = s;
  FUZZ_CHECK(config::ValidateSettings(unchecked, nullptr).has_value() == s.launchbox_root.empty(),
             s.launchbox_root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = base::Decode(text);
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().message().empty());
    return 0;
  }
  const Json& j = *decoded;
  checkEncoding(j);
  // Bodies that are not objects go through the readers too: they must refuse them with a message.
  RunRequest run;
  checkReadOutcome(readRun(j, run));
  PairRequest pair;
  checkReadOutcome(ReadPair(j, pair));
  std::string name;
  checkReadOutcome(readText(j, "name", name));
  std::string url;
  checkReadOutcome(readText(j, "url", url));

  LayoutRequest layout;
  const auto read = readLayout(j, layout);
  checkReadOutcome(read);
  if (read) checkLayout(layout);

  checkSettings(j);

  config::Device device;
  if (config::FromJson(j, "", device)) checkRoundTrip(device);
  config::Button button;
  if (config::FromJson(j, "", button)) checkRoundTrip(button);
  return 0;
}
