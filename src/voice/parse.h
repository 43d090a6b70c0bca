// The command parser: one sentence, as the phone's speech recognition heard it or as it was typed,
// turned into an Intent — either an action to run at once (media keys, volume, system commands,
// key presses, typing, web searches and web sites) or a request that still has to be matched
// against the user's buttons, pages and library ("open …", "… page", "surprise me", "resume last
// game"), which Resolve does afterwards.
//
// The patterns and tables are built once, on first use, and only read: every function here is pure
// and may be called from any thread at once. Every step is linear in the sentence (RE2), so no
// sentence, however long or malformed, can make parsing slow.
#pragma once

#include <string>
#include <string_view>

#include "actions/action.h"

namespace emberslate::voice {

// The kinds of Intent.
inline constexpr std::string_view kAction = "action";      // run `action` now
inline constexpr std::string_view kOpen = "open";          // run what `query` names
inline constexpr std::string_view kPage = "page";          // show the page `query` names
inline constexpr std::string_view kRandom = "random";      // launch a random game
inline constexpr std::string_view kLast = "last";          // launch the last game again
inline constexpr std::string_view kFallback = "fallback";  // nothing matched: an open, stricter

struct Intent {
  std::string kind;
  std::string query;         // what to look for: open, page, fallback
  std::string platform;      // optional, for open ("mario on snes")
  actions::Action action{};  // for kAction only
  std::string say;           // the confirmation for kAction ("Volume 40%"), kRandom and kLast

  friend bool operator==(const Intent&, const Intent&) = default;
};

// The intent of `text`. Never fails: an empty sentence, or one nothing recognises, is a fallback
// (with an empty query for an empty sentence).
Intent Parse(std::string_view text);

// Steps of Parse, declared for its tests.
namespace internal {

// The sentence as the patterns see it: trimmed, lower-cased, outer punctuation gone, ’ written ',
// a leading wake phrase ("hey emberslate,"), leading politeness ("please", "can you", …) and one
// trailing politeness ("please", "now", "thanks", …) removed, white space collapsed.
std::string clean(std::string_view text);

// The intent that sets the volume to `digits` percent (50 when it is not a number, at most 100).
Intent volume(std::string_view digits);

// "https://" and the site when `text` names one ("example dot com", "example.com"), else empty.
std::string websiteURL(std::string_view text);

}  // namespace internal

}  // namespace emberslate::voice
