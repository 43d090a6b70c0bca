// The configuration records: everything the user sets up, as held in "config.json" (format
// version 3): the deck (profiles, pages, buttons and their actions), the settings, the paired
// phones and the settings-page key. Records are plain values; the live configuration is owned by
// the Store (store.h), which hands it out as immutable shared snapshots. The helpers below make
// the ids and secrets the records carry. Everything here is safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "actions/action.h"
#include "base/json_fwd.h"
#include "base/time.h"

namespace emberslate::config {

inline constexpr int kCurrentVersion = 3;

struct Button {
  std::string id;
  std::string label;  // at most 40 characters
  std::string icon;   // an emoji or short text, omitted when empty
  std::string color;  // a CSS colour, omitted when empty
  actions::Action action;
  std::vector<std::string> phrases;  // extra voice phrases, omitted when empty

  friend bool operator==(const Button&, const Button&) = default;
};

struct Page {
  std::string id;
  std::string name;
  int columns = 0;  // 2 to 8; 0 in a file reads as 3
  std::vector<Button> buttons;

  friend bool operator==(const Page&, const Page&) = default;
};

struct Profile {
  std::string id;
  std::string name;
  std::vector<Page> pages;

  friend bool operator==(const Profile&, const Profile&) = default;
};

struct Settings {
  int https_port = 0;
  int http_port = 0;
  int admin_port = 0;
  bool auto_start = false;
  bool allow_phone_edit = false;
  bool allow_phone_scripts = false;
  bool allow_http_control = false;
  bool update_check = false;
  std::string theme;
  std::string launchbox_root;  // omitted when empty
  std::string pc_name;         // omitted when empty
  bool media_strip = false;
  bool paused = false;

  friend bool operator==(const Settings&, const Settings&) = default;
};

struct Device {
  std::string id;
  std::string name;
  std::string token_hash;  // HashToken of the phone's bearer token; the token is never stored
  base::Time created;
  base::Time last_seen;
  std::string last_ip;  // omitted when empty

  friend bool operator==(const Device&, const Device&) = default;
};

struct Config {
  int version = 0;
  int64_t rev = 0;
  std::string active_profile;
  std::vector<Profile> profiles;
  Settings settings;
  std::vector<Device> devices;
  std::string admin_key;
  std::string last_game;  // omitted when empty

  // A deep copy holding exactly what the file would hold (tests compare it with the original).
  Config CloneForTest() const;

  friend bool operator==(const Config&, const Config&) = default;
};

// JSON forms, keys in the file's order.
base::Json ToJson(const Button& b);
base::Json ToJson(const Page& p);
base::Json ToJson(const Profile& p);
base::Json ToJson(const Settings& s);
base::Json ToJson(const Device& d);
base::Json ToJson(const Config& c);

base::Result<void> FromJson(const base::Json& v, const std::string& path, Button& out);
base::Result<void> FromJson(const base::Json& v, const std::string& path, Page& out);
base::Result<void> FromJson(const base::Json& v, const std::string& path, Profile& out);
base::Result<void> FromJson(const base::Json& v, const std::string& path, Settings& out);
base::Result<void> FromJson(const base::Json& v, const std::string& path, Device& out);
base::Result<void> FromJson(const base::Json& v, const std::string& path, Config& out);

// The file's bytes: two-blank indentation, no trailing line feed.
std::string Encode(const Config& c);

// A new random id: 12 lower-case hexadecimal characters.
std::string NewID();
// 2n lower-case hexadecimal characters from n random bytes; stops the program if the random
// source fails.
std::string RandomHex(size_t n);
// SHA-256 of the token's bytes, as 64 lower-case hexadecimal characters.
std::string HashToken(std::string_view token);

}  // namespace emberslate::config
