/*
 * Turns configuration bytes into a Config. The bytes are decoded as JSON and must form an object;
 * the format version is then read, or guessed from whether profiles exist. Migrations from a table
 * keyed by source version then rewrite the generic object in place, one version at a time, until
 * it reaches kCurrentVersion. Only then is the object read into records, missing settings
 * completed from the file's own settings object, and defaults filled. Any migration or filling
 * marks the result as changed.
 */
#include "config/migrate.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "base/json.h"
#include "config/defaults.h"

namespace emberslate::config {

using base::Json;

namespace {

// The member `key` of a generic object, matched exactly as the migrations expect, or nullptr.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A number's integer part, clamped so hostile values cannot overflow.
int64_t integerPart(const Json& number) {
  // Truncates toward zero, so -2.5 becomes -2. The ±9.2e18 bounds sit just inside the int64 range,
  // so the final cast cannot overflow, and true integers are read directly to avoid losing
  // precision through the double.
  const double d = std::trunc(number.get<double>());
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  if (number.is_number_integer()) return number.get<int64_t>();
  return static_cast<int64_t>(d);
}

// Whole numbers stay integers in the file, as they were written.
Json number(double d) {
  // 9e15 is below 2^53, so such values convert exactly. For example, p - 1 for port 9000 is stored
  // as the integer 8999, while 9000.5 stays a double.
  if (std::trunc(d) == d && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
  return d;
}

// Version 1 (a single page at the top level) to version 2 (profiles).
base::Result<void> migrateV1toV2(Json& object) {
  // The column count defaults to 3 and is kept only for a number from 2 to 8. A string "4", 1 or 9
  // all give 3, and the original JSON value is kept, so an integer stays an integer.
  Json columns = 3;
  if (const Json* c = member(object, "columns"); c && c->is_number()) {
    const double d = c->get<double>();
    if (d >= 2 && d <= 8) columns = *c;
  }
  // A missing or non-array buttons value yields an empty page; a single non-object button fails
  // the whole migration.
  Json buttons = Json::array();
  if (const Json* b = member(object, "buttons"); b && b->is_array()) buttons = *b;
  for (Json& button : buttons) {
    if (!button.is_object()) return base::Fail("button is not an object");
    const Json* id = member(button, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty())
      button["id"] = NewID();
    // When there is no label, a string "name" becomes the label and "name" is removed. When a
    // label exists, it wins and "name" is left untouched.
    if (!member(button, "label")) {
      if (const Json* name = member(button, "name"); name && name->is_string()) {
        button["label"] = *name;
      }
      button.erase("name");
    }
  }

  // Builds the only page and profile, and makes that profile the active one.
  Json page = Json::object();
  page["id"] = NewID();
  page["name"] = "Home";
  page["columns"] = columns;
  page["buttons"] = std::move(buttons);
  Json profile = Json::object();
  profile["id"] = kDefaultProfileID;
  profile["name"] = "Desktop";
  profile["pages"] = Json::array({std::move(page)});
  object["profiles"] = Json::array({std::move(profile)});
  object["activeProfile"] = kDefaultProfileID;

  Json settings = Json::object();
  // An existing settings object keeps its keys. A positive port gives https = port, http = port −
  // 1 and admin = port + 1, so 9000 becomes 9000, 8999 and 9001; otherwise the ports are left to
  // the defaults.
  if (const Json* s = member(object, "settings"); s && s->is_object()) settings = *s;
  if (const Json* port = member(object, "port"); port && port->is_number()) {
    const double p = port->get<double>();
    if (p > 0) {
      settings["httpsPort"] = number(p);
      settings["httpPort"] = number(p - 1);
      settings["adminPort"] = number(p + 1);
    }
  }
  object["settings"] = std::move(settings);
  // The version 1 keys are removed only after their values have been copied into the new
  // structure.
  object.erase("buttons");
  object.erase("columns");
  object.erase("port");
  return {};
}

// Version 2 (device tokens in clear) to version 3 (token hashes; theme and media strip settings).
base::Result<void> migrateV2toV3(Json& object) {
  // Non-object devices are skipped. A non-empty string token is replaced by its hash, and the
  // token is erased in every case, so an empty token leaves no hash at all.
  if (auto it = object.find("devices"); it != object.end() && it->is_array()) {
    for (Json& device : *it) {
      if (!device.is_object()) continue;
      if (const Json* token = member(device, "token");
          token && token->is_string() && !token->get_ref<const std::string&>().empty()) {
        device["tokenHash"] = HashToken(token->get_ref<const std::string&>());
      }
      device.erase("token");
    }
  }
  if (auto it = object.find("settings"); it != object.end() && it->is_object()) {
    // Theme and mediaStrip are added only when absent, so values the file already has, such as
    // "ocean" or false, survive. Nothing is added when settings is missing or not an object.
    if (!member(*it, "theme")) (*it)["theme"] = std::string(Row(kDefaultTheme).name);
    if (!member(*it, "mediaStrip")) (*it)["mediaStrip"] = true;
  }
  return {};
}

// One upgrade step, from the version it is filed under to the next.
using Migration = std::function<base::Result<void>(Json& object)>;

// Built once on first use. Load fails with "no migration from version N" for any version below
// kCurrentVersion that has no entry here.
const std::map<int64_t, Migration>& migrations() {
  static const std::map<int64_t, Migration> table = {
      {1, migrateV1toV2},
      {2, migrateV2toV3},
  };
  return table;
}

}  // namespace

base::Result<Loaded> Load(std::string_view bytes, Habits habits) {
  // Completes settings with the program's own table, kSettings.
  return Load(bytes, kSettings, habits);
}

base::Result<Loaded> Load(std::string_view bytes, std::span<const Setting> settings,
                          Habits habits) {
  auto decoded = base::Decode(bytes);
  // The decoder's error is kept as the cause beneath the prefixed message.
  if (!decoded) {
    return base::Fail(
        base::Wrapf(decoded.error(), "config is not valid JSON: {}", decoded.error().message()));
  }
  Json object = std::move(*decoded);
  if (!object.is_object()) {
    // Not even null is a configuration: treating it as an empty version 1 file would silently
    // replace the user's deck with an empty one while keeping nothing aside.
    return base::Fail(base::Errorf("config is not valid JSON: {}",
                                   base::JsonTypeError("", "an object", object).message()));
  }

  int64_t version;
  // A version that is not a number is treated as absent, so the guess applies: 2 when profiles
  // exist, else 1.
  if (const Json* v = member(object, "version"); v && v->is_number()) {
    version = integerPart(*v);
  } else {
    version = member(object, "profiles") ? 2 : 1;
  }
  // A newer file is refused before anything in it is altered.
  if (version > kCurrentVersion) {
    return base::Fail(
        base::Errorf("config version {} is newer than this EmberSlate ({}); please update", version,
                     kCurrentVersion));
  }
  bool migrated = false;
  // For version 1, this runs the step filed under 1 and then the one under 2. Version 0 or a
  // negative version finds no step and fails.
  while (version < kCurrentVersion) {
    const auto& table = migrations();
    const auto step = table.find(version);
    if (step == table.end())
      return base::Fail(base::Errorf("no migration from version {}", version));
    if (auto r = step->second(object); !r) {
      return base::Fail(base::Wrapf(r.error(), "migrating v{}: {}", version, r.error().message()));
    }
    ++version;
    // Writing the version after each step keeps the object consistent, so the record read below
    // carries the new version.
    object["version"] = version;
    migrated = true;
  }

  Loaded out;
  // Read errors pass through unwrapped, keeping their "json: path" wording.
  if (auto r = FromJson(object, "", out.config); !r) return base::Fail(r.error());
  // Completion looks at the file's settings object rather than the record, because only the object
  // can show which keys were actually missing.
  const bool completed = FillMissingSettings(base::ObjectReader(object, "").Find("settings"),
                                             out.config.settings, settings);
  // FillDefaults comes first in the `||` so that it always runs; with the operands reversed, a
  // true `completed` would skip it.
  const bool filled = FillDefaults(out.config, habits) || completed;
  out.changed = migrated || filled;
  return out;
}

}  // namespace emberslate::config
