/*
 * Converts the configuration records to and from JSON. Each ToJson writes its keys in the file's
 * order and leaves out optional strings and lists when they are empty, while each FromJson chains
 * reads of the same keys through an ObjectReader and returns what Finish reports. Settings are
 * handed to WriteSettings and ReadSettings, and Device times go through base::ToJson and the
 * reader. CloneForTest copies through the encoder and decoder, and the id, secret and hash helpers
 * forward to base.
 */
#include "config/config.h"

#include "base/digest.h"
#include "base/json.h"
#include "base/random.h"
#include "config/settings_table.h"

namespace emberslate::config {

using base::Json;
using base::ObjectReader;
using base::Result;

Json ToJson(const Button& b) {
  Json j = Json::object();
  j["id"] = b.id;
  j["label"] = b.label;
  // Empty icon, colour and phrases are left out of the JSON, so the file carries only what was
  // set.
  if (!b.icon.empty()) j["icon"] = b.icon;
  if (!b.color.empty()) j["color"] = b.color;
  j["action"] = actions::ToJson(b.action);
  if (!b.phrases.empty()) j["phrases"] = base::ToJson(b.phrases);
  return j;
}

Json ToJson(const Page& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["columns"] = p.columns;
  j["buttons"] = base::ToJson(p.buttons);
  return j;
}

Json ToJson(const Profile& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["pages"] = base::ToJson(p.pages);
  return j;
}

Json ToJson(const Settings& s) {
  Json j = Json::object();
  WriteSettings(s, j);
  return j;
}

Json ToJson(const Device& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["tokenHash"] = d.token_hash;
  // Times are always written, so a device never seen carries lastSeen as 0001-01-01T00:00:00Z.
  j["created"] = base::ToJson(d.created);
  j["lastSeen"] = base::ToJson(d.last_seen);
  if (!d.last_ip.empty()) j["lastIP"] = d.last_ip;
  return j;
}

Json ToJson(const Config& c) {
  Json j = Json::object();
  j["version"] = c.version;
  j["rev"] = c.rev;
  j["activeProfile"] = c.active_profile;
  j["profiles"] = base::ToJson(c.profiles);
  j["settings"] = ToJson(c.settings);
  j["devices"] = base::ToJson(c.devices);
  // The admin key is written even when empty; only lastGame is optional at this level.
  j["adminKey"] = c.admin_key;
  if (!c.last_game.empty()) j["lastGame"] = c.last_game;
  return j;
}

Result<void> FromJson(const Json& v, const std::string& path, Button& out) {
  ObjectReader r(v, path);
  r.Read("id", out.id)
      .Read("label", out.label)
      .Read("icon", out.icon)
      .Read("color", out.color)
      .Read("action", out.action)
      .Read("phrases", out.phrases);
  return r.Finish();
}

Result<void> FromJson(const Json& v, const std::string& path, Page& out) {
  ObjectReader r(v, path);
  r.Read("id", out.id)
      .Read("name", out.name)
      .Read("columns", out.columns)
      .Read("buttons", out.buttons);
  return r.Finish();
}

Result<void> FromJson(const Json& v, const std::string& path, Profile& out) {
  ObjectReader r(v, path);
  r.Read("id", out.id).Read("name", out.name).Read("pages", out.pages);
  return r.Finish();
}

Result<void> FromJson(const Json& v, const std::string& path, Settings& out) {
  return ReadSettings(v, path, out);
}

Result<void> FromJson(const Json& v, const std::string& path, Device& out) {
  ObjectReader r(v, path);
  r.Read("id", out.id)
      .Read("name", out.name)
      .Read("tokenHash", out.token_hash)
      .Read("created", out.created)
      .Read("lastSeen", out.last_seen)
      .Read("lastIP", out.last_ip);
  return r.Finish();
}

Result<void> FromJson(const Json& v, const std::string& path, Config& out) {
  ObjectReader r(v, path);
  // The keys must match those ToJson writes for Config; a key renamed in one function must be
  // renamed in the other.
  r.Read("version", out.version)
      .Read("rev", out.rev)
      .Read("activeProfile", out.active_profile)
      .Read("profiles", out.profiles)
      .Read("settings", out.settings)
      .Read("devices", out.devices)
      .Read("adminKey", out.admin_key)
      .Read("lastGame", out.last_game);
  return r.Finish();
}

std::string Encode(const Config& c) { return base::EncodeIndented(ToJson(c)); }

Config Config::CloneForTest() const {
  // Through JSON, so the copy holds exactly what the file would hold (for example, invalid UTF-8
  // already replaced), whatever a caller did to the record.
  Config copy;
  auto decoded = base::Decode(base::EncodeCompact(ToJson(*this)));
  if (decoded) {
    // The copy is returned only when both the decode and FromJson succeed.
    if (auto r = FromJson(*decoded, "", copy); r) return copy;
  }
  // Our own encoding always reads back; a plain copy is the safe answer if it ever did not.
  return *this;
}

std::string NewID() { return base::NewID(); }
std::string RandomHex(size_t n) { return base::RandomHex(n); }
std::string HashToken(std::string_view token) { return base::Sha256Hex(token); }

}  // namespace emberslate::config
