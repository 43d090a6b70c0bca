// The default deck, and the completion of a loaded configuration.
#include "config/defaults.h"

#include "config/layout.h"

namespace emberslate::config {

namespace {

// Each default button gets a fresh id from NewID, so two calls of Default give decks with
// different ids.
Button button(std::string label, std::string icon, std::string color, std::string type,
              std::string target) {
  return Button{.id = NewID(),
                .label = std::move(label),
                .icon = std::move(icon),
                .color = std::move(color),
                .action = {.type = std::move(type), .target = std::move(target)}};
}

// Only the Fullscreen button depends on habits; every other button is the same for both.
std::vector<Profile> defaultProfiles(Habits habits) {
  Page home{.id = NewID(), .name = "Home", .columns = 3};
  home.buttons = {
      button("Play / Pause", "\u23EF\uFE0F", "#7c5cff", "media", "playpause"),
      button("Previous", "\u23EE\uFE0F", "#7c5cff", "media", "prev"),
      button("Next", "\u23ED\uFE0F", "#7c5cff", "media", "next"),
      button("Vol \u2212", "\U0001F509", "#2bb3a6", "media", "voldown"),
      button("Mute", "\U0001F507", "#2bb3a6", "media", "mute"),
      button("Vol +", "\U0001F50A", "#2bb3a6", "media", "volup"),
      button("YouTube", "\U0001F4FA", "#ff4d4d", "url", "https://www.youtube.com"),
      button("Netflix", "\U0001F3AC", "#e50914", "url", "https://www.netflix.com"),
      button("Spotify", "\U0001F3A7", "#1db954", "url", "spotify:"),
      button("Fullscreen", "\U0001F5A5\uFE0F", "#3d8bfd", "keys",
             habits == Habits::kMac ? "ctrl+cmd+f" : "f11"),
      button("Enter", "\u21A9\uFE0F", "#3d8bfd", "keys", "enter"),
      button("Lock PC", "\U0001F512", "#f59f00", "system", "lock"),
  };
  return {Profile{.id = kDefaultProfileID, .name = "Desktop", .pages = {std::move(home)}}};
}

}  // namespace

// rev starts at 1, and the admin key is 24 random bytes written as 48 hexadecimal characters.
Config Default(Habits habits) {
  return Config{.version = kCurrentVersion,
                .rev = 1,
                .active_profile = kDefaultProfileID,
                .profiles = defaultProfiles(habits),
                .settings = DefaultSettings(),
                .admin_key = RandomHex(24)};
}

bool FillDefaults(Config& c, Habits habits) {
  bool changed = false;
  // Replaces field only when it equals empty and notes the change; a page at 5 columns is left
  // alone, while one at 0 gets 3.
  const auto fill = [&changed](auto& field, auto empty, auto value) {
    if (field == empty) {
      field = value;
      changed = true;
    }
  };
  if (FillEmptySettings(c.settings)) changed = true;
  if (c.admin_key.empty()) {
    c.admin_key = RandomHex(24);
    changed = true;
  }
  // The deck is filled before RepairActiveProfile runs, so a default deck made here already has a
  // matching active profile and the repair leaves it unchanged.
  if (c.profiles.empty()) {
    c.profiles = defaultProfiles(habits);
    c.active_profile = kDefaultProfileID;
    changed = true;
  }
  if (RepairActiveProfile(c)) changed = true;
  for (Profile& p : c.profiles) {
    // Every page is checked, not only those of a new deck, because pages read from a file may
    // carry 0.
    for (Page& page : p.pages) fill(page.columns, 0, 3);
  }
  // Each step sets changed on its own, so the result is true if any step altered c.
  return changed;
}

}  // namespace emberslate::config
