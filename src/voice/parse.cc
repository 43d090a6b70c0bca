#include "voice/parse.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "actions/keys.h"
#include "base/text.h"
#include "voice/platforms.h"

namespace emberslate::voice {

namespace {

// One group of the phrase table: the intent every phrase of the group stands for.
struct PhraseGroup {
  std::string_view kind;
  std::string_view type;  // of the action; empty for random, last and page steps
  std::string_view target;
  int64_t value;  // of the action; for a page step, the step
  std::string_view say;
  std::vector<std::string_view> phrases;
  // The Linux desktop's own shortcut where its keyboard differs from the Mac's `target`.
  std::string_view linux_target = {};
};

// Whole cleaned sentences that need no matching. No phrase stands in two groups. The shortcuts
// are the Mac's own: a Windows shortcut pressed on a Mac does nothing, or worse (cmd+d is "Don't
// Save" in a save sheet); the Linux desktop has its own.
const std::vector<PhraseGroup>& phraseGroups() {
  static const std::vector<PhraseGroup> kGroups = {
      {kAction,
       "media",
       "playpause",
       0,
       "Play/Pause",
       {"pause",
        "play",
        "resume",
        "play music",
        "pause music",
        "resume music",
        "pause the music",
        "play pause",
        "pause it",
        "play it",
        "unpause",
        "pause video",
        "play video",
        "pause the video",
        "play the music",
        "play some music",
        "resume the music",
        "pause the movie",
        "resume the movie",
        "play the movie",
        "pause the song",
        "resume the song",
        "resume the video",
        "play the video"}},
      {kAction,
       "media",
       "next",
       0,
       "Next track",
       {"next", "next track", "next song", "skip", "skip song", "skip track", "skip this song",
        "next one", "skip it", "skip this", "skip this one", "play the next song"}},
      {kAction,
       "media",
       "prev",
       0,
       "Previous track",
       {"previous", "previous track", "previous song", "last song", "last track", "go back a song",
        "previous one", "play the previous song"}},
      {kAction,
       "media",
       "stop",
       0,
       "Stop",
       {"stop", "stop music", "stop the music", "stop playback", "stop the song", "stop the movie",
        "stop the video", "stop playing"}},
      {kAction,
       "media",
       "mute",
       0,
       "Mute toggled",
       {"mute", "unmute", "toggle mute", "mute the sound", "mute sound", "silence", "mute volume",
        "mute it", "unmute it"}},
      {kAction,
       "volume",
       "",
       100,
       "Volume 100%",
       {"max volume", "maximum volume", "full volume", "volume max", "set volume to max",
        "set the volume to max", "set volume to maximum", "set the volume to maximum",
        "volume to max", "turn it all the way up", "turn the volume all the way up"}},
      {kAction,
       "system",
       "lock",
       0,
       "Locked",
       {"lock", "lock pc", "lock the pc", "lock computer", "lock the computer", "lock screen",
        "lock the screen", "lock mac", "lock the mac", "lock it", "lock my mac", "lock my computer",
        "lock my screen", "lock my pc"}},
      {kAction,
       "system",
       "sleep",
       0,
       "Going to sleep",
       {"sleep", "go to sleep", "put the pc to sleep", "put the computer to sleep", "sleep mode",
        "pc sleep", "put the mac to sleep", "put my mac to sleep"}},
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
      // A window closes; an app or a game quits (on a Mac closing its last window leaves it
      // running).
      {kAction,
       "keys",
       "cmd+w",
       0,
       "Closed",
       {"close", "close it", "close window", "close the window", "close this window"},
       "alt+f4"},
      {kAction,
       "keys",
       "cmd+q",
       0,
       "Quit",
       {"quit", "quit it", "quit app", "quit the app", "quit this app", "close the app",
        "close app", "close the game", "close game", "exit the game", "exit game", "quit the game",
        "quit game"},
       "alt+f4"},
      // F11 is the Mac's own Show Desktop key.
      {kAction,
       "keys",
       "f11",
       0,
       "Desktop",
       {"show desktop", "go to desktop", "minimize all", "minimize everything", "desktop",
        "show the desktop", "go to the desktop"},
       "win+d"},
      {kAction,
       "keys",
       "cmd+tab",
       0,
       "Switched app",
       {"switch app", "switch apps", "alt tab", "next app", "switch window", "switch windows",
        "command tab", "cmd tab", "switch to the next app"},
       "alt+tab"},
      {kAction, "keys", "esc", 0, "Escape", {"go back", "back", "escape", "cancel"}},
      {kAction,
       "keys",
       "ctrl+cmd+f",
       0,
       "Fullscreen",
       {"fullscreen", "full screen", "toggle fullscreen", "exit fullscreen", "toggle full screen",
        "exit full screen", "go full screen", "make it full screen"},
       "f11"},
      {kAction, "keys", "enter", 0, "Enter", {"enter", "ok", "okay", "select", "confirm"}},
      {kAction, "keys", "space", 0, "Space", {"space"}},
      {kAction,
       "keys",
       "cmd+shift+3",
       0,
       "Screenshot saved",
       {"screenshot", "take a screenshot", "take screenshot", "print screen", "take a screen shot"},
       "prtsc"},
      {kRandom,
       "",
       "",
       0,
       "Surprise!",
       {"surprise me", "random game", "play a random game", "pick a game", "pick a random game",
        "play something", "play a game"}},
      {kLast,
       "",
       "",
       0,
       "Resuming",
       {"resume last game", "resume the last game", "continue the last game", "play the last game",
        "last game", "play last game", "resume my last game", "continue my last game",
        "continue my game", "resume my game", "continue the game", "resume the game",
        "play my last game", "continue playing", "continue game", "resume game"}},
      {kPage, "", "", 1, "", {"next page", "go to the next page", "go to next page"}},
      {kPage,
       "",
       "",
       -1,
       "",
       {"previous page", "go to the previous page", "go to previous page", "prev page"}},
  };
  return kGroups;
}

using PhraseTable = std::unordered_map<std::string_view, Intent>;

PhraseTable phraseTable(config::Habits habits) {
  PhraseTable m;
  for (const PhraseGroup& g : phraseGroups()) {
    Intent intent{.kind = std::string(g.kind), .say = std::string(g.say)};
    if (g.kind == kAction) {
      const std::string_view target =
          habits == config::Habits::kLinuxDesktop && !g.linux_target.empty() ? g.linux_target
                                                                             : g.target;
      intent.action = {
          .type = std::string(g.type), .target = std::string(target), .value = g.value};
    } else if (g.kind == kPage) {
      intent.page_step = static_cast<int>(g.value);
    }
    for (std::string_view p : g.phrases) m.emplace(p, intent);
  }
  return m;
}

const PhraseTable& phrases(config::Habits habits) {
  static const PhraseTable kMac = phraseTable(config::Habits::kMac);
  static const PhraseTable kLinux = phraseTable(config::Habits::kLinuxDesktop);
  return habits == config::Habits::kLinuxDesktop ? kLinux : kMac;
}

// Media key names a "press" may carry, with the bare words that run the same media action.
std::string_view mediaKeyWords(std::string_view key) {
  static const std::unordered_map<std::string_view, std::string_view> kKeys = {
      {"playpause", "play pause"},     {"play/pause", "play pause"}, {"nexttrack", "next track"},
      {"prevtrack", "previous track"}, {"volumeup", "volume up"},    {"volumedown", "volume down"},
      {"volumemute", "mute"}};
  const auto it = kKeys.find(key);
  return it == kKeys.end() ? std::string_view() : it->second;
}

// Every pattern, compiled once. Each must match the whole sentence.
struct Patterns {
  RE2 wake{R"(^(?:(?:hey|hi|ok|okay) )?(?:ember ?slate)(?: |$))"};
  RE2 polite_lead{
      R"(^(?:please |can you |could you |would you |will you |kindly |i want to |i wanna |i'd like to |i would like to |let'?s |go ahead and )+)"};
  RE2 polite_tail{R"(\s+(?:please|for me|now|thanks|thank you|kindly)$)"};
  RE2 volume_set{
      R"(^(?:set |change |put |turn )?(?:the )?(?:volume|vol|sound)(?: level)?(?: to| at)? (\d{1,3})(?: ?%| percent)?$)"};
  RE2 volume_to{
      R"(^(?:turn |set )?(?:the )?(?:volume|sound) (?:up|down) to (\d{1,3})(?: ?%| percent)?$)"};
  RE2 volume_up{
      R"(^(?:turn (?:it |the volume |the sound |the music )?up|volume up|(?:make it )?louder|increase (?:the )?volume|raise (?:the )?volume|turn up (?:the )?(?:volume|sound|music))(?: a bit| a little| a little bit| a notch)?(?: by (\d{1,3})(?: ?%| percent)?)?$)"};
  RE2 volume_down{
      R"(^(?:turn (?:it |the volume |the sound |the music )?down|volume down|(?:make it )?quieter|(?:make it )?softer|decrease (?:the )?volume|lower (?:the )?volume|turn down (?:the )?(?:volume|sound|music))(?: a bit| a little| a little bit| a notch)?(?: by (\d{1,3})(?: ?%| percent)?)?$)"};
  // The verb is captured too: the text to type is found after it in the sentence as received.
  RE2 type{R"(^(type|write|enter text|dictate)\s+(.+)$)"};
  RE2 type_alone{R"(^(?:type|write|enter text|dictate)$)"};
  RE2 press{R"(^(?:press|hit|push|tap|send)\s+(?:the\s+)?(.+?)(?:\s+key)?$)"};
  RE2 page{
      R"(^(?:go to |switch to |open |show me |show )?(?:the )?(?:page|tab) (.+)$|^(?:(?:go to |switch to |open |show me |show )(?:the )?)?(.+) (?:page|tab)$)"};
  RE2 youtube{
      R"(^(?:play |search |find |watch )?(.+?) on youtube$|^(?:(?:search|find|look up) (?:on )?)?youtube (?:search )?(?:for )?(.+)$)"};
  RE2 web_search{R"(^(?:search(?: the web)?(?: for)?|google|look up|bing)\s+(.+)$)"};
  RE2 random{
      R"(^(?:play |launch |start |open |pick |give me )?(?:me )?(?:a |some )?random (.+?) game$)"};
  // The verb is captured too: after "go to" a page of the name competes.
  RE2 open{
      R"(^(open|launch|start|run|play|load|fire up|boot up|boot|show me|show|go to|switch to|bring up)\s+(.+)$)"};
  RE2 on_platform{R"(^(.+?)\s+on\s+(?:the\s+)?([a-z0-9 ]{2,24})$)"};
  // "the notes app": what is opened is "notes".
  RE2 kind_word{R"(^(.+?)\s+(?:app|application|game|program)$)"};
  RE2 site{R"((?i)^(?:(https?)://)?((?:[a-z0-9-]+\.)+([a-z]{2,24}))(:\d{1,5})?([/?#][^\s]*)?$)"};
};

const Patterns& patterns() {
  static const Patterns kPatterns;
  return kPatterns;
}

// Parts of words every volume pattern holds one of.
constexpr std::string_view kVolumeWords[] = {"vol", "sound", "turn", "louder", "quieter", "softer"};

// Endings of site names a spoken or typed address may have without "https://"; others (".exe",
// ".zip", ".txt") are more likely files or names than sites.
bool commonDomain(std::string_view tld) {
  static const std::unordered_set<std::string_view> kDomains = {
      "com",   "net",   "org",  "io",     "tv",   "co",    "app",    "dev",    "gg",    "me",
      "uk",    "de",    "fr",   "ca",     "au",   "us",    "info",   "biz",    "edu",   "gov",
      "eu",    "nl",    "se",   "no",     "dk",   "fi",    "es",     "it",     "pl",    "ch",
      "at",    "be",    "jp",   "cn",     "in",   "br",    "ru",     "nz",     "ie",    "xyz",
      "ai",    "fm",    "news", "blog",   "shop", "store", "online", "site",   "tech",  "live",
      "ly",    "to",    "cc",   "page",   "link", "club",  "art",    "studio", "games", "media",
      "music", "video", "wiki", "social", "one",  "mx",    "kr",     "pt",     "gr",    "cz"};
  return kDomains.contains(tld);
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

// Sentence punctuation as spaces: commas, semicolons, exclamation and question marks, quotation
// marks anywhere; a full stop or a colon only where a word ends, so that "example.com",
// "https://…" and "2.5" keep theirs.
std::string withoutPunctuation(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool word_ends = i + 1 == s.size() || s[i + 1] == ' ' || s[i + 1] == '\t';
    if (c == ',' || c == ';' || c == '!' || c == '?' || c == '"' ||
        ((c == '.' || c == ':') && word_ends)) {
      out += ' ';
    } else {
      out += c;
    }
  }
  for (std::string_view quote : {"\u201c", "\u201d", "\u2026"}) base::ReplaceAll(out, quote, " ");
  return out;
}

// Words that are numbers below twenty, and the tens.
int smallNumber(std::string_view w) {
  static const std::unordered_map<std::string_view, int> kSmall = {
      {"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
      {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
      {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
      {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
  const auto it = kSmall.find(w);
  return it == kSmall.end() ? -1 : it->second;
}

int tens(std::string_view w) {
  static const std::unordered_map<std::string_view, int> kTens = {
      {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
      {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
  const auto it = kTens.find(w);
  return it == kTens.end() ? -1 : it->second;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  for (size_t start = 0; start <= s.size();) {
    size_t end = s.find(' ', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The intent of a volume step up or down by `digits` (10 when not said). A key press moves the
// volume by 2%, so the step is made of whole presses and the answer says what they do; a step
// larger than the whole range is the whole range, and says so.
Intent volumeStep(std::string_view target, std::string_view digits) {
  const bool up = target == "volup";
  const int64_t asked = number(digits, 10);
  if (asked <= 0) {
    return {.kind = std::string(kAsk),
            .say = "Volume unchanged \u2014 say how much, like “louder by 10”"};
  }
  const int64_t presses = std::min<int64_t>((asked + 1) / 2, 50);
  const int64_t percent = presses * 2;
  std::string say = std::string(up ? "Volume up " : "Volume down ") + std::to_string(percent) + "%";
  if (asked > 100) say += " (the most one step goes)";
  return act({.type = "media", .target = std::string(target), .value = percent}, std::move(say));
}

// The Mac's keyboard names the backspace key "delete" and the other one "forward delete".
std::string macKeyNames(std::string_view keys) {
  std::string out(keys);
  for (size_t at = 0; (at = out.find("delete", at)) != std::string::npos;) {
    const bool starts = at == 0 || out[at - 1] == ' ' || out[at - 1] == '+';
    const size_t after = at + 6;
    const bool ends = after == out.size() || out[after] == ' ' || out[after] == '+';
    const bool forward = at >= 8 && out.compare(at - 8, 8, "forward ") == 0;
    if (starts && ends && !forward) {
      out.replace(at, 6, "backspace");
      at += 9;
    } else {
      at = after;
    }
  }
  return out;
}

// The bytes of `text` (as received) that `lowered` (its cleaned, lower-cased form) came from,
// so that an address keeps the capitals of its path; `lowered` itself when they cannot be found.
std::string asReceived(std::string_view text, std::string_view lowered) {
  const std::string folded = base::ToLowerASCII(text);
  const size_t at = folded.rfind(lowered);
  if (at == std::string::npos) return std::string(lowered);
  return std::string(text.substr(at, lowered.size()));
}

}  // namespace

std::string internal::clean(std::string_view text) {
  // An invalid byte becomes U+FFFD, so the patterns only ever see UTF-8.
  std::string s = base::ToLower(base::TrimSpace(text));
  base::ReplaceAll(s, "\u2019", "'");
  s = collapseSpace(withoutPunctuation(s));
  const Patterns& p = patterns();
  RE2::Replace(&s, p.wake, "");
  RE2::Replace(&s, p.polite_lead, "");
  while (RE2::Replace(&s, p.polite_tail, "")) {
  }
  return collapseSpace(s);
}

Intent internal::volume(std::string_view digits) {
  const int64_t n = std::min<int64_t>(number(digits, 50), 100);
  return act({.type = "volume", .value = n}, "Volume " + std::to_string(n) + "%");
}

std::string internal::websiteURL(std::string_view text) {
  std::string s(base::TrimSpace(text));
  for (const auto& [said, written] : {std::pair<std::string_view, std::string_view>{" dot ", "."},
                                      {" slash ", "/"},
                                      {" colon ", ":"}}) {
    base::ReplaceAll(s, said, written);
  }
  std::string scheme, host, tld, port, rest;
  if (!RE2::FullMatch(s, patterns().site, &scheme, &host, &tld, &port, &rest)) return "";
  if (scheme.empty() && !commonDomain(base::ToLowerASCII(tld))) return "";
  return (scheme.empty() ? std::string("https") : base::ToLowerASCII(scheme)) + "://" +
         base::ToLowerASCII(host) + port + rest;
}

std::string internal::spokenNumbers(std::string_view text) {
  std::vector<std::string> in;
  for (std::string& w : words(text)) {
    // "twenty-five" is two number words.
    if (const size_t dash = w.find('-'); dash != std::string::npos &&
                                         tens(std::string_view(w).substr(0, dash)) > 0 &&
                                         smallNumber(std::string_view(w).substr(dash + 1)) > 0) {
      in.push_back(w.substr(0, dash));
      in.push_back(w.substr(dash + 1));
    } else {
      in.push_back(std::move(w));
    }
  }
  std::string out;
  for (size_t i = 0; i < in.size();) {
    int value = -1;
    size_t next = i + 1;
    if ((in[i] == "a" || in[i] == "one") && i + 1 < in.size() && in[i + 1] == "hundred") {
      value = 100;
      next = i + 2;
    } else if (in[i] == "hundred") {
      value = 100;
    } else if (const int t = tens(in[i]); t > 0) {
      value = t;
      if (i + 1 < in.size()) {
        if (const int u = smallNumber(in[i + 1]); u > 0 && u < 10) {
          value += u;
          next = i + 2;
        }
      }
    } else {
      value = smallNumber(in[i]);
    }
    if (!out.empty()) out += ' ';
    out += value < 0 ? in[i] : std::to_string(value);
    i = next;
  }
  return out;
}

namespace {

// Parse, but for `heard`.
Intent parse(std::string_view text, const std::string& s, config::Habits habits) {
  if (s.empty()) return {.kind = std::string(kFallback)};
  const Patterns& p = patterns();
  const PhraseTable& table = phrases(habits);
  std::string a, b;

  // Every volume sentence has one of these words: most sentences skip the volume patterns.
  const bool about_volume =
      std::any_of(std::begin(kVolumeWords), std::end(kVolumeWords),
                  [&s](std::string_view w) { return s.find(w) != std::string::npos; });
  if (about_volume) {
    const std::string counted = internal::spokenNumbers(s);
    if (RE2::FullMatch(counted, p.volume_set, &a) || RE2::FullMatch(counted, p.volume_to, &a)) {
      return internal::volume(a);
    }
    if (RE2::FullMatch(counted, p.volume_up, &a)) return volumeStep("volup", a);
    if (RE2::FullMatch(counted, p.volume_down, &a)) return volumeStep("voldown", a);
  }
  if (const auto it = table.find(s); it != table.end()) return it->second;
  if (RE2::FullMatch(s, p.type, &a, &b)) {
    return act({.type = "text", .target = textToType(text, a, b)}, "Typing");
  }
  if (RE2::FullMatch(s, p.type_alone)) {
    return {.kind = std::string(kAsk),
            .say = "What should I type? Say \u201ctype\u201d and then the words"};
  }
  if (RE2::FullMatch(s, p.press, &a)) {
    // "press pause" means the media key, as "pause" does: the keyboard's Pause key is no media key
    // (and a Mac has none).
    std::string bare(mediaKeyWords(a));
    if (bare.empty()) bare = a;
    const Intent media = parse(bare, bare, habits);
    if (media.kind == kAction && (media.action.type == "media" || media.action.type == "volume")) {
      return media;
    }
    const std::string keys = habits == config::Habits::kMac ? macKeyNames(a) : a;
    if (actions::ParseCombo(keys)) return act({.type = "keys", .target = keys}, "Pressed " + a);
    return {.kind = std::string(kOpen), .query = a};
  }
  if (RE2::FullMatch(s, p.page, &a, &b)) {
    return {.kind = std::string(kPage), .query = a.empty() ? b : a};
  }
  if (RE2::FullMatch(s, p.youtube, &a, &b)) {
    const std::string& q = a.empty() ? b : a;
    Intent intent = act(
        {.type = "url", .target = "https://www.youtube.com/results?search_query=" + queryEscape(q)},
        "Searching YouTube for " + q);
    intent.log_say = "Searching YouTube";
    return intent;
  }
  if (RE2::FullMatch(s, p.web_search, &a)) {
    Intent intent =
        act({.type = "url", .target = "https://www.google.com/search?q=" + queryEscape(a)},
            "Searching for " + a);
    intent.log_say = "Searching the web";
    return intent;
  }
  if (RE2::FullMatch(s, p.random, &a)) {
    return {.kind = std::string(kRandom), .platform = a, .say = "Surprise!"};
  }
  if (RE2::FullMatch(s, p.open, &a, &b)) {
    if (std::string url = internal::websiteURL(asReceived(text, b)); !url.empty()) {
      return act({.type = "url", .target = url}, "Opening " + url);
    }
    Intent intent{
        .kind = std::string(kOpen), .query = b, .or_page = a == "go to" || a == "switch to"};
    if (std::string q, platform; RE2::FullMatch(b, p.on_platform, &q, &platform)) {
      intent.query = std::move(q);
      intent.platform = std::move(platform);
    }
    if (std::string q; RE2::FullMatch(intent.query, p.kind_word, &q)) intent.query = std::move(q);
    return intent;
  }
  if (RE2::FullMatch(s, p.on_platform, &a, &b) && IsPlatform(b)) {
    return {.kind = std::string(kOpen), .query = a, .platform = b};
  }
  return {.kind = std::string(kFallback), .query = s};
}

}  // namespace

Intent Parse(std::string_view text, config::Habits habits) {
  const std::string s = internal::clean(text);
  Intent intent = parse(text, s, habits);
  intent.heard = s;
  return intent;
}

}  // namespace emberslate::voice
