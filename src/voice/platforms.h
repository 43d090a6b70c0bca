// Game platforms as people say them ("snes", "the nintendo switch", "playstation 2", "game boy")
// and as libraries store them ("Super Nintendo Entertainment System", "Sony Playstation 2",
// "Game Boy Color"). A spoken platform is matched by its words and its aliases only, never by
// resemblance: "nintendo switch" is not the Wii, and "playstation 2" is not the first PlayStation.
// Fixed tables, built once; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace emberslate::voice {

// Whether `spoken` is a platform a sentence may name after "on" without a verb: a platform word
// ("snes", "steam"), an alias ("game boy"), or either after its maker ("nintendo switch").
bool IsPlatform(std::string_view spoken);

// Whether an item stored on `platform` is on the spoken platform: one of the spoken word's
// aliases, or a platform whose words hold every spoken word and nothing else but a maker's name
// or words such as "entertainment system" ("super nintendo" is on "Super Nintendo Entertainment
// System"; "game boy" is not on "Game Boy Color").
bool OnPlatform(std::string_view spoken, std::string_view platform);

// How an answer names a platform, spoken or stored: "SNES", "PS2", "Steam", "Nintendo Switch",
// "NES" for "Nintendo Entertainment System"; a stored name without a short one as it is.
std::string PlatformName(std::string_view platform);

namespace internal {

// Whether an item `platform` counts as the spoken platform word by the alias table alone
// ("snes" and "Super Nintendo"). False for spoken words that have no aliases.
bool platformAlias(std::string_view spoken, std::string_view platform);

}  // namespace internal

}  // namespace emberslate::voice
