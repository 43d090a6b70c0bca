// The settings as one typed table. A row names a setting's key (in config.json and in the pages'
// records), its member of Settings, its default, the rule a submitted value must pass, whether the
// file leaves it out when empty, and how a loaded file completes it. The settings record's JSON
// form, DefaultSettings, FillDefaults, Load and ValidateSettings all read this table, so a new
// setting is a member of Settings and one row here: a file written before it existed reads it as
// its default, without a new format version.
// Constant; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_fwd.h"
#include "config/config.h"
#include "config/themes.h"

namespace emberslate::config {

inline constexpr int kDefaultHTTPSPort = 8765;
inline constexpr int kDefaultHTTPPort = 8764;
inline constexpr int kDefaultAdminPort = 8766;

// The check a submitted value passes. ValidateSettings checks the rules in this order, each over
// every setting that has it, and stops at the first refusal.
enum class Rule : uint8_t {
  kNone,
  kPort,             // 1024 to 65535, and different from every other port
  kPCName,           // trimmed; at most 40 characters
  kTheme,            // the name of one of kThemes, exactly
  kLaunchBoxFolder,  // trimmed; empty, or a folder that holds LaunchBox
};

// Whether the file holds the setting.
enum class Stored : uint8_t {
  kAlways,
  kUnlessEmpty,  // left out when empty
};

// How a loaded configuration completes the setting.
enum class Completion : uint8_t {
  // As read: a key missing from the file reads as empty, 0 or false. The settings of format
  // version 3 stay so, since files already rely on it.
  kNone,
  kWhenEmpty,  // an empty value (0, "") reads as the default, and the file is rewritten
  // A key missing from the file reads as the default, and the file is rewritten: what every
  // setting added after format version 3 needs.
  kWhenMissing,
};

// A member of Settings, and a value of the same type.
using SettingMember = std::variant<int Settings::*, bool Settings::*, std::string Settings::*>;
using SettingValue = std::variant<int, bool, std::string_view>;

struct Setting {
  std::string_view key;
  SettingMember member;
  SettingValue default_value;  // of the member's type
  Rule rule = Rule::kNone;
  Stored stored = Stored::kAlways;
  Completion completion = Completion::kNone;
};

// In the file's order.
inline constexpr Setting kSettings[] = {
    {.key = "httpsPort",
     .member = &Settings::https_port,
     .default_value = kDefaultHTTPSPort,
     .rule = Rule::kPort,
     .completion = Completion::kWhenEmpty},
    {.key = "httpPort",
     .member = &Settings::http_port,
     .default_value = kDefaultHTTPPort,
     .rule = Rule::kPort,
     .completion = Completion::kWhenEmpty},
    {.key = "adminPort",
     .member = &Settings::admin_port,
     .default_value = kDefaultAdminPort,
     .rule = Rule::kPort,
     .completion = Completion::kWhenEmpty},
    {.key = "autoStart", .member = &Settings::auto_start, .default_value = false},
    {.key = "allowPhoneEdit", .member = &Settings::allow_phone_edit, .default_value = true},
    {.key = "allowPhoneScripts", .member = &Settings::allow_phone_scripts, .default_value = false},
    {.key = "allowHttpControl", .member = &Settings::allow_http_control, .default_value = false},
    {.key = "updateCheck", .member = &Settings::update_check, .default_value = true},
    {.key = "theme",
     .member = &Settings::theme,
     .default_value = Row(kDefaultTheme).name,
     .rule = Rule::kTheme,
     .completion = Completion::kWhenEmpty},
    {.key = "launchBoxRoot",
     .member = &Settings::launchbox_root,
     .default_value = std::string_view(),
     .rule = Rule::kLaunchBoxFolder,
     .stored = Stored::kUnlessEmpty},
    {.key = "pcName",
     .member = &Settings::pc_name,
     .default_value = std::string_view(),
     .rule = Rule::kPCName,
     .stored = Stored::kUnlessEmpty},
    {.key = "mediaStrip", .member = &Settings::media_strip, .default_value = true},
    {.key = "paused", .member = &Settings::paused, .default_value = false},
};

static_assert(
    [] {
      for (const Setting& s : kSettings) {
        if (s.member.index() != s.default_value.index()) return false;
      }
      return true;
    }(),
    "every setting's default has its member's type");
static_assert(
    [] {
      for (const Setting& s : kSettings) {
        const bool is_int = std::holds_alternative<int Settings::*>(s.member);
        const bool is_text = std::holds_alternative<std::string Settings::*>(s.member);
        if (s.rule == Rule::kPort && !is_int) return false;
        if ((s.rule == Rule::kPCName || s.rule == Rule::kTheme ||
             s.rule == Rule::kLaunchBoxFolder) &&
            !is_text) {
          return false;
        }
      }
      return true;
    }(),
    "ports are numbers, and names, themes and folders texts");

// Writes the members of `s` into the object `out`, in the table's order.
void WriteSettings(const Settings& s, base::Json& out);

// Reads the members of the object `value` (or null) into `out`: each key found sets its member,
// a missing key leaves it as it is. `path` names the object in type errors.
base::Result<void> ReadSettings(const base::Json& value, const std::string& path, Settings& out);

// The settings of a new configuration: every row's default.
Settings DefaultSettings();

// Completes a loaded record in place: the settings that complete when empty and are empty get
// their defaults. Gives whether anything changed.
bool FillEmptySettings(Settings& s);

// Completes a record read from `file_settings` (the file's settings object; null or nullptr when
// the file has none) in place: the settings of `table` that complete when missing and whose key
// the object lacks (matched as the reader matches keys) get their defaults. Gives whether
// anything changed.
bool FillMissingSettings(const base::Json* file_settings, Settings& s,
                         std::span<const Setting> table = kSettings);

}  // namespace emberslate::config
