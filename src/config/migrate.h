// Reading "config.json" of any known format version: upgrades older files step by step on the
// decoded JSON object (so a migration can read keys the current format no longer has), then reads
// the records and completes missing values. Nothing here writes a file.
#pragma once

#include <span>
#include <string_view>

#include "base/json_fwd.h"
#include "config/config.h"
#include "config/defaults.h"
#include "config/settings_table.h"

namespace emberslate::config {

// What Load made of a file's bytes.
struct Loaded {
  Config config;
  bool changed = false;  // a migration ran or defaults were filled in: the file needs rewriting
};

// Parses the bytes of a configuration file: migrates it, reads it, gives the settings the file
// lacks that complete when missing their defaults (FillMissingSettings) and completes the rest
// (FillDefaults). Fails with "config is not valid JSON: …",
// "config version %d is newer than this EmberSlate (3); please update", "no migration from
// version %d", "migrating v%d: …" or a type error naming the member. A file without a deck gets
// the default deck made for `habits`.
base::Result<Loaded> Load(std::string_view bytes, Habits habits = Habits::kMac);
// The same, completing the settings by `settings` instead of kSettings (a test's table with a
// setting added since).
base::Result<Loaded> Load(std::string_view bytes, std::span<const Setting> settings,
                          Habits habits = Habits::kMac);

}  // namespace emberslate::config
