#include "voice/parse.h"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "actions/keys.h"
#include "base/text.h"

namespace emberslate::voice {

namespace {

// One group of the phrase table: the intent every phrase of the group stands for.
struct PhraseGroup {
  std::string_view kind;
  std::string_view type;  // of the action; empty for random and last
  std::string_view target;
  int64_t value;
  std::string_view say;
  std::vector<std::string_view> phrases;
};

// Whole cleaned sentences that need no matching. No phrase stands in two groups.
const std::vector<PhraseGroup>& phraseGroups() {
  static const std::vector<PhraseGroup> kGroups = {
      {kAction,
       "media",
       "playpause",
       0,
       "Play/Pause",
       {"pause", "play", "resume", "play music", "pause music", "resume music", "pause the music",
        "play pause", "pause it", "play it", "unpause", "pause video", "play video",
        "pause the video"}},
      {kAction,
       "media",
       "next",
       0,
       "Next track",
       {"next", "next track", "next song", "skip", "skip song", "skip track", "skip this song"}},
      {kAction,
       "media",
       "prev",
       0,
       "Previous track",
       {"previous", "previous track", "previous song", "last song", "last track",
        "go back a song"}},
      {kAction,
       "media",
       "stop",
       0,
       "Stop",
       {"stop", "stop music", "stop the music", "stop playback"}},
      {kAction,
       "media",
       "mute",
       0,
       "Mute toggled",
       {"mute", "unmute", "toggle mute", "mute the sound", "mute sound", "silence", "mute volume"}},
      {kAction,
       "volume",
       "",
       100,
       "Volume 100%",
       {"max volume", "maximum volume", "full volume", "volume max"}},
      {kAction,
       "system",
       "lock",
       0,
       "Locked",
       {"lock", "lock pc", "lock the pc", "lock computer", "lock the computer", "lock screen",
        "lock the screen", "lock mac", "lock the mac"}},
      {kAction,
       "system",
       "sleep",
       0,
       "Going to sleep",
       {"sleep", "go to sleep", "put the pc to sleep", "put the computer to sleep", "sleep mode",
        "pc sleep", "put the mac to sleep"}},
      {kAction,
       "system",
       "shutdown",
       0,
       "Shutting down",
       {"shut down", "shutdown", "turn off the pc", "turn off the computer", "power off",
        "shut down the pc", "shut down the computer", "turn off pc", "shut down the mac",
        "turn off the mac"}},
      {kAction,
       "system",
       "restart",
       0,
       "Restarting",
       {"restart", "reboot", "restart the pc", "restart the computer", "reboot the pc",
        "restart pc", "restart the mac"}},
      {kAction,
       "system",
       "signout",
       0,
       "Signing out",
       {"sign out", "log out", "log off", "sign off"}},
      {kAction,
       "system",
       "monitoroff",
       0,
       "Screen off",
       {"screen off", "turn off the screen", "turn off screen", "monitor off",
        "turn off the monitor", "display off"}},
      {kAction,
       "keys",
       "alt+f4",
       0,
       "Closed",
       {"close", "close it", "close the game", "exit the game", "quit the game", "close game",
        "close the app", "close app", "close window", "close the window", "quit app", "quit"}},
      {kAction,
       "keys",
       "win+d",
       0,
       "Desktop",
       {"show desktop", "go to desktop", "minimize all", "minimize everything", "desktop"}},
      {kAction,
       "keys",
       "alt+tab",
       0,
       "Switched app",
       {"switch app", "switch apps", "alt tab", "next app", "switch window"}},
      {kAction, "keys", "esc", 0, "Escape", {"go back", "back", "escape", "cancel"}},
      {kAction,
       "keys",
       "f11",
       0,
       "Fullscreen",
       {"fullscreen", "full screen", "toggle fullscreen", "exit fullscreen"}},
      {kAction, "keys", "enter", 0, "Enter", {"enter", "ok", "okay", "select", "confirm"}},
      {kAction, "keys", "space", 0, "Space", {"space"}},
      {kAction,
       "keys",
       "win+prtsc",
       0,
       "Screenshot saved",
       {"screenshot", "take a screenshot", "take screenshot", "print screen"}},
      {kRandom,
       "",
       "",
       0,
       "Surprise!",
       {"surprise me", "random game", "play a random game", "pick a game", "pick a random game",
        "play something"}},
      {kLast,
       "",
       "",
       0,
       "Resuming",
       {"resume last game", "resume the last game", "continue the last game", "play the last game",
        "last game", "play last game"}},
  };
  return kGroups;
}

const std::unordered_map<std::string_view, Intent>& phrases() {
  static const std::unordered_map<std::string_view, Intent> kPhrases = [] {
    std::unordered_map<std::string_view, Intent> m;
    for (const PhraseGroup& g : phraseGroups()) {
      Intent intent{.kind = std::string(g.kind), .say = std::string(g.say)};
      if (g.kind == kAction) {
        intent.action = {
            .type = std::string(g.type), .target = std::string(g.target), .value = g.value};
      }
      for (std::string_view p : g.phrases) m.emplace(p, intent);
    }
    return m;
  }();
  return kPhrases;
}

bool isPlatformWord(std::string_view word) {
  static const std::unordered_set<std::string_view> kWords = {
      "nes",    "snes", "genesis", "sega", "n64",         "switch", "gamecube",
      "ps1",    "ps2",  "ps3",     "ps4",  "playstation", "xbox",   "xbox 360",
      "arcade", "pc",   "steam",   "epic", "windows",     "wii",    "gba"};
  return kWords.contains(word);
}

// Every pattern, compiled once. Each must match the whole sentence.
struct Patterns {
  RE2 wake{R"(^(hey |ok |okay )?(ember ?slate|emberslate)[,.!]?\s*)"};
  RE2 polite_lead{
      R"(^(please |can you |could you |would you |i want to |i wanna |let'?s |go ahead and )+)"};
  RE2 polite_tail{R"(\s+(please|for me|now|thanks|thank you)$)"};
  RE2 volume_set{
      R"(^(?:set |change |put )?(?:the )?(?:volume|vol|sound)(?: level)?(?: to| at)? (\d{1,3})(?: ?%| percent)?$)"};
  RE2 volume_to{
      R"(^(?:turn |set )?(?:the )?(?:volume|sound) (?:up|down) to (\d{1,3})(?: ?%| percent)?$)"};
  RE2 volume_up{
      R"(^(?:turn (?:it |the volume |the sound )?up|volume up|louder|increase (?:the )?volume|raise (?:the )?volume|turn up (?:the )?(?:volume|sound))(?: by (\d{1,3})(?: ?%| percent)?)?$)"};
  RE2 volume_down{
      R"(^(?:turn (?:it |the volume |the sound )?down|volume down|quieter|softer|decrease (?:the )?volume|lower (?:the )?volume|turn down (?:the )?(?:volume|sound))(?: by (\d{1,3})(?: ?%| percent)?)?$)"};
  // The verb is captured too: the text to type is found after it in the sentence as received.
  RE2 type{R"(^(type|write|enter text|dictate)\s+(.+)$)"};
  RE2 press{R"(^(?:press|hit|push|tap|send)\s+(?:the\s+)?(.+?)(?:\s+key)?$)"};
  RE2 page{
      R"(^(?:go to |switch to |open |show )?(?:the )?(?:page|tab) (.+)$|^(?:go to |switch to |open |show )(?:the )?(.+) (?:page|tab)$)"};
  RE2 youtube{
      R"(^(?:play |search |find |watch )?(.+?) on youtube$|^youtube (?:search )?(?:for )?(.+)$)"};
  RE2 web_search{R"(^(?:search(?: the web)?(?: for)?|google|look up|bing)\s+(.+)$)"};
  RE2 open{
      R"(^(?:open|launch|start|run|play|load|fire up|boot up|boot|show me|show|go to|switch to|bring up)\s+(.+)$)"};
  RE2 on_platform{R"(^(.+?)\s+on\s+(?:the\s+)?([a-z0-9 ]{2,24})$)"};
  RE2 site{R"(^[a-z0-9-]+(\.[a-z0-9-]+)*\.(com|net|org|io|tv|co|app|dev|gg|me|uk|de|fr|ca|au)$)"};
};

const Patterns& patterns() {
  static const Patterns kPatterns;
  return kPatterns;
}

// Runs of white space as one space, none at the ends.
std::string collapseSpace(std::string_view s) {
  std::string out;
  bool pending = false;
  while (!s.empty()) {
    const base::DecodedRune d = base::DecodeRune(s);
    if (base::IsSpace(d.rune)) {
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

// The digits of a capture as a number; `absent` for an empty capture.
int64_t number(std::string_view digits, int64_t absent) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return absent;
  return n;
}

Intent act(actions::Action action, std::string say) {
  return {.kind = std::string(kAction), .action = std::move(action), .say = std::move(say)};
}

// A value for a URL query: spaces as "+", every byte but letters, digits and -._~ as %XX.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The text a "type …" sentence types: what follows the verb in the sentence as the user gave it,
// capitals and punctuation kept. Offsets are found in an ASCII-lower-cased copy so that they stay
// those of the original bytes (the verbs are ASCII).
std::string textToType(std::string_view input, std::string_view verb, std::string_view cleaned) {
  const std::string_view trimmed = base::TrimSpace(input);
  const std::string lowered = base::ToLowerASCII(trimmed);
  const std::string needle = std::string(verb) + " ";
  const size_t at = lowered.find(needle);
  if (at == std::string::npos) return std::string(cleaned);
  return std::string(base::TrimSpace(trimmed.substr(at + needle.size())));
}

}  // namespace

std::string internal::clean(std::string_view text) {
  // An invalid byte becomes U+FFFD, so the patterns only ever see UTF-8.
  std::string s = base::ToLower(base::TrimSpace(text));
  const size_t first = s.find_first_not_of(".!?, ");
  if (first == std::string::npos) {
    s.clear();
  } else {
    s = s.substr(first, s.find_last_not_of(".!?, ") - first + 1);
  }
  base::ReplaceAll(s, "\u2019", "'");
  const Patterns& p = patterns();
  RE2::Replace(&s, p.wake, "");
  RE2::Replace(&s, p.polite_lead, "");
  RE2::Replace(&s, p.polite_tail, "");
  return collapseSpace(s);
}

Intent internal::volume(std::string_view digits) {
  const int64_t n = std::min<int64_t>(number(digits, 50), 100);
  return act({.type = "volume", .value = n}, "Volume " + std::to_string(n) + "%");
}

std::string internal::websiteURL(std::string_view text) {
  std::string s(base::TrimSpace(text));
  base::ReplaceAll(s, " dot ", ".");
  std::erase(s, ' ');
  if (!RE2::FullMatch(s, patterns().site)) return "";
  return "https://" + s;
}

Intent Parse(std::string_view text) {
  const std::string s = internal::clean(text);
  if (s.empty()) return {.kind = std::string(kFallback)};
  const Patterns& p = patterns();
  std::string a, b;

  if (RE2::FullMatch(s, p.volume_set, &a) || RE2::FullMatch(s, p.volume_to, &a)) {
    return internal::volume(a);
  }
  if (RE2::FullMatch(s, p.volume_up, &a)) {
    const int64_t n = number(a, 10);
    return act({.type = "media", .target = "volup", .value = n},
               "Volume up " + std::to_string(n) + "%");
  }
  if (RE2::FullMatch(s, p.volume_down, &a)) {
    const int64_t n = number(a, 10);
    return act({.type = "media", .target = "voldown", .value = n},
               "Volume down " + std::to_string(n) + "%");
  }
  if (const auto it = phrases().find(s); it != phrases().end()) return it->second;
  if (RE2::FullMatch(s, p.type, &a, &b)) {
    return act({.type = "text", .target = textToType(text, a, b)}, "Typing");
  }
  if (RE2::FullMatch(s, p.press, &a)) {
    if (actions::ParseCombo(a)) return act({.type = "keys", .target = a}, "Pressed " + a);
    return {.kind = std::string(kOpen), .query = a};
  }
  if (RE2::FullMatch(s, p.page, &a, &b)) {
    return {.kind = std::string(kPage), .query = a.empty() ? b : a};
  }
  if (RE2::FullMatch(s, p.youtube, &a, &b)) {
    const std::string& q = a.empty() ? b : a;
    return act(
        {.type = "url", .target = "https://www.youtube.com/results?search_query=" + queryEscape(q)},
        "Searching YouTube for " + q);
  }
  if (RE2::FullMatch(s, p.web_search, &a)) {
    return act({.type = "url", .target = "https://www.google.com/search?q=" + queryEscape(a)},
               "Searching for " + a);
  }
  if (RE2::FullMatch(s, p.open, &a)) {
    Intent intent{.kind = std::string(kOpen), .query = a};
    if (std::string q, platform; RE2::FullMatch(a, p.on_platform, &q, &platform)) {
      intent.query = std::move(q);
      intent.platform = std::move(platform);
    }
    if (std::string url = internal::websiteURL(intent.query); !url.empty()) {
      return act({.type = "url", .target = std::move(url)}, "Opening " + intent.query);
    }
    return intent;
  }
  if (RE2::FullMatch(s, p.on_platform, &a, &b) && isPlatformWord(base::TrimSpace(b))) {
    return {.kind = std::string(kOpen), .query = a, .platform = b};
  }
  return {.kind = std::string(kFallback), .query = s};
}

}  // namespace emberslate::voice
