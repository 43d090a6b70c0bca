// Default values of a new configuration and the completion of a loaded one.
#pragma once

#include "config/config.h"
#include "config/settings_table.h"

namespace emberslate::config {

inline constexpr const char* kDefaultProfileID = "default";

// Whose keyboard the default deck is made for: the Mac's (the Mac and the simulated Mac) or the
// Linux desktop's, where full screen is F11 rather than ctrl+cmd+f.
enum class Habits { kMac, kLinuxDesktop };

// A new configuration: version 3, rev 1, the default deck (one profile "default" named
// "Desktop" with one page "Home" of twelve buttons, fresh ids, made for `habits`), the default
// settings and a fresh 48-character admin key.
Config Default(Habits habits = Habits::kMac);

// Completes `c` in place: the settings that complete when empty (FillEmptySettings: zero ports,
// an empty theme) and an empty admin key get their defaults, an empty deck gets the default
// profiles, an unknown active profile becomes the first one, and pages with 0 columns get 3. A
// boolean is never completed here; keys missing from the file are Load's to complete. Gives
// whether anything changed. A deck made here is made for `habits`.
bool FillDefaults(Config& c, Habits habits = Habits::kMac);

}  // namespace emberslate::config
