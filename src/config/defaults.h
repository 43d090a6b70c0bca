// Default values of a new configuration and the completion of a loaded one.
#pragma once

#include "config/config.h"

namespace emberslate::config {

inline constexpr int kDefaultHTTPSPort = 8765;
inline constexpr int kDefaultHTTPPort = 8764;
inline constexpr int kDefaultAdminPort = 8766;
inline constexpr const char* kDefaultTheme = "midnight";
inline constexpr const char* kDefaultProfileID = "default";

// The colour themes of the pages, in the order the pages offer them.
inline constexpr const char* kThemes[] = {"midnight", "oled", "arcade", "ocean", "sunset", "light"};

// A new configuration: version 3, rev 1, the default deck (one profile "default" named
// "Desktop" with one page "Home" of twelve buttons, fresh ids), the default settings and a fresh
// 48-character admin key.
Config Default();

// The settings of a new configuration.
Settings DefaultSettings();

// Completes `c` in place: zero ports and an empty theme or admin key get their defaults, an empty
// deck gets the default profiles, an unknown active profile becomes the first one, and pages
// with 0 columns get 3. Booleans are never completed (a missing one reads as false). Gives
// whether anything changed.
bool fillDefaults(Config& c);

}  // namespace emberslate::config
