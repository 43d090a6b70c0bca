// The command parser: one sentence, as the phone's speech recognition heard it or as it was typed,
// turned into an Intent — either an action to run at once (media keys, volume, system commands,
// key presses, typing, web searches and web sites) or a request that still has to be matched
// against the user's buttons, pages and library ("open …", "… page", "surprise me", "resume last
// game"), which Resolve does afterwards. Shortcuts are those of the computer's own keyboard:
// "quit" is cmd+q on a Mac.
//
// The patterns and tables are built once, on first use, and only read: every function here is pure
// and may be called from any thread at once. Every step is linear in the sentence (RE2), so no
// sentence, however long or malformed, can make parsing slow.
#pragma once

#include <string>
#include <string_view>

#include "actions/action.h"
#include "config/defaults.h"

namespace emberslate::voice {

// The kinds of Intent.
inline constexpr std::string_view kAction = "action";      // run `action` now
inline constexpr std::string_view kOpen = "open";          // run what `query` names
inline constexpr std::string_view kPage = "page";          // show the page `query` names
inline constexpr std::string_view kRandom = "random";      // launch a random game
inline constexpr std::string_view kLast = "last";          // launch the last game again
inline constexpr std::string_view kFallback = "fallback";  // nothing matched: an open, stricter
inline constexpr std::string_view kAsk = "ask";            // too little to act on: `say` asks more

struct Intent {
  std::string kind;
  std::string query;         // what to look for: open, page, fallback
  std::string platform;      // optional, for open and random ("mario on snes")
  actions::Action action{};  // for kAction only
  std::string say;           // the confirmation for kAction ("Volume 40%"), kRandom, kLast, kAsk
  // What the log may say instead of `say` when that holds the user's own words (search terms).
  std::string log_say;
  std::string heard;     // the sentence as the patterns saw it; a button's own phrase may claim it
  int page_step = 0;     // kPage: +1 for the next page, -1 for the previous one; no query then
  bool or_page = false;  // kOpen after "go to"/"switch to": a page of that name competes

  friend bool operator==(const Intent&, const Intent&) = default;
};

// The intent of `text`, with the shortcuts of `habits`' keyboard. Never fails: an empty sentence,
// or one nothing recognises, is a fallback (with an empty query for an empty sentence).
Intent Parse(std::string_view text, config::Habits habits = config::Habits::kMac);

// Steps of Parse, declared for its tests.
namespace internal {

// The sentence as the patterns see it: trimmed, lower-cased, ’ written ', commas and other
// sentence punctuation gone (the dots and colons of an address stay), a leading wake phrase
// ("hey, emberslate:"), leading politeness ("please", "can you", "would you kindly", …) and
// trailing politeness ("for me please", "now", "thanks", …) removed, white space collapsed.
std::string clean(std::string_view text);

// The intent that sets the volume to `digits` percent (50 when it is not a number, at most 100).
Intent volume(std::string_view digits);

// The address `text` names, as it will open: "example dot com" and "apple dot com slash mac"
// spoken, "wikipedia.org/wiki/Mars" or "https://example.com/news" typed. A site needs a scheme,
// or a name ending in a common top-level domain (so "setup.exe" or "Mr. Driller" is no site).
// "https://" is added when no scheme is given. Empty when `text` is no address.
std::string websiteURL(std::string_view text);

// Spoken numbers as digits ("fifty" → "50", "twenty five" → "25", "a hundred" → "100"), the
// rest of `text` unchanged.
std::string spokenNumbers(std::string_view text);

}  // namespace internal

}  // namespace emberslate::voice
