#include "actions/keys.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"

namespace emberslate::actions {
namespace {

struct NamedKey {
  std::string_view name;
  uint16_t code;
};

// The names printed on a Mac keyboard sit beside the Windows ones: users read their combinations
// off the keys in front of them.
constexpr NamedKey kModifiers[] = {
    {"ctrl", 17}, {"control", 17}, {"ctl", 17},   {"shift", 16},   {"alt", 18},   {"option", 18},
    {"opt", 18},  {"menu", 18},    {"win", 91},   {"windows", 91}, {"super", 91}, {"meta", 91},
    {"cmd", 91},  {"command", 91}, {"start", 91}, {"fn", kKeyFn},
};

constexpr NamedKey kKeys[] = {
    {"enter", 13},
    {"return", 13},
    {"tab", 9},
    {"esc", 27},
    {"escape", 27},
    {"space", 32},
    {"spacebar", 32},
    {"backspace", 8},
    {"back", 8},
    {"delete", 46},  // a Mac prints "delete" on Backspace, but stored decks mean this key by it
    {"del", 46},
    {"forwarddelete", 46},  // the Mac's name for this key
    {"insert", 45},
    {"ins", 45},
    {"home", 36},
    {"end", 35},
    {"pageup", 33},
    {"pgup", 33},
    {"pagedown", 34},
    {"pgdn", 34},
    {"up", 38},
    {"down", 40},
    {"left", 37},
    {"right", 39},
    {"printscreen", 44},
    {"prtsc", 44},
    {"pause", 19},
    {"capslock", 20},
    {"contextmenu", 93},
    {"apps", 93},
    {"plus", 187},
    {"=", 187},
    {"minus", 189},
    {"-", 189},
    {"comma", 188},
    {",", 188},
    {"period", 190},
    {"dot", 190},
    {".", 190},
    {"slash", 191},
    {"/", 191},
    {"backquote", 192},
    {"`", 192},
    {"grave", 192},
    {"[", 219},
    {"]", 221},
    {"\\", 220},
    {"backslash", 220},
    {"'", 222},
    {"quote", 222},
    {";", 186},
    {"semicolon", 186},
    {"playpause", 179},
    {"nexttrack", 176},
    {"prevtrack", 177},
    {"volumeup", 175},
    {"volumedown", 174},
    {"volumemute", 173},
    {"mute", 173},
};

// Applied in this order, each to the text the entries before it left. Where two entries overlap
// the earlier one goes first: "page up arrow" becomes "pageup arrow", in which "up arrow" then
// still matches, so the result is "pageup".
constexpr std::pair<std::string_view, std::string_view> kTwoWordNames[] = {
    {"page up", "pageup"},     {"page down", "pagedown"},   {"print screen", "printscreen"},
    {"caps lock", "capslock"}, {"arrow up", "up"},          {"up arrow", "up"},
    {"arrow down", "down"},    {"down arrow", "down"},      {"arrow left", "left"},
    {"left arrow", "left"},    {"arrow right", "right"},    {"right arrow", "right"},
    {"space bar", "space"},    {"back space", "backspace"}, {"forward delete", "forwarddelete"},
};

// Speech recognisers write small numbers as words ("f four", "ctrl one"; "for" is how "four" is
// often heard).
constexpr std::pair<std::string_view, std::string_view> kNumberWords[] = {
    {"zero", "0"}, {"one", "1"},  {"two", "2"},     {"three", "3"},   {"four", "4"},
    {"for", "4"},  {"five", "5"}, {"six", "6"},     {"seven", "7"},   {"eight", "8"},
    {"nine", "9"}, {"ten", "10"}, {"eleven", "11"}, {"twelve", "12"},
};

template <size_t N>
std::optional<uint16_t> lookup(const NamedKey (&table)[N], std::string_view name) {
  for (const auto& k : table) {
    if (k.name == name) return k.code;
  }
  return std::nullopt;
}

std::string_view numberWord(std::string_view part) {
  for (const auto& [word, digits] : kNumberWords) {
    if (part == word) return digits;
  }
  return part;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits at runs of Unicode white space, dropping empty fields.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < s.size()) {
    const base::DecodedRune d = base::DecodeRune(s.substr(i));
    if (base::IsSpace(d.rune)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += d.size;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> splitPlus(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t at; (at = s.find('+', start)) != std::string_view::npos; start = at + 1) {
    out.push_back(s.substr(start, at - start));
  }
  out.push_back(s.substr(start));
  return out;
}

}  // namespace

namespace internal {

base::Result<uint16_t> keyCode(std::string_view name) {
  if (auto code = lookup(kKeys, name)) return *code;
  if (auto code = lookup(kModifiers, name)) return *code;
  if (name.size() >= 2 && name[0] == 'f' && allDigits(name.substr(1))) {
    // Accumulating stops past 24, so any number of digits is read without overflow.
    int n = 0;
    for (char c : name.substr(1)) {
      n = n * 10 + (c - '0');
      if (n > 24) break;
    }
    if (n >= 1 && n <= 24) return static_cast<uint16_t>(111 + n);
  }
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return static_cast<uint16_t>(c);
  }
  return base::Fail(base::Errorf("unknown key {}", base::Quote(name)));
}

}  // namespace internal

base::Result<Combo> ParseCombo(std::string_view input) {
  std::string text = base::ToLower(base::TrimSpace(input));
  if (text.empty()) return base::Fail("empty key combo");
  for (const auto& [written, word] : kTwoWordNames) base::ReplaceAll(text, written, word);

  const bool split_at_spaces = text.find('+') == std::string::npos || text == "+";
  const std::vector<std::string_view> parts = split_at_spaces ? fields(text) : splitPlus(text);

  std::vector<std::string> kept;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = base::TrimSpace(parts[i]);
    if (part.empty()) continue;
    part = numberWord(part);
    if (part == "f" && i + 1 < parts.size()) {
      const std::string_view next = numberWord(base::TrimSpace(parts[i + 1]));
      if (allDigits(next)) {
        kept.push_back("f" + std::string(next));
        ++i;
        continue;
      }
    }
    kept.emplace_back(part);
  }
  if (kept.empty()) return base::Fail("empty key combo");

  Combo combo;
  for (size_t i = 0; i + 1 < kept.size(); ++i) {
    const auto code = lookup(kModifiers, kept[i]);
    if (!code) {
      return base::Fail(
          base::Errorf("{} must be the last key (only ctrl, shift, alt and win can be combined)",
                       base::Quote(kept[i])));
    }
    if (std::find(combo.modifiers.begin(), combo.modifiers.end(), *code) == combo.modifiers.end()) {
      combo.modifiers.push_back(*code);
    }
  }
  auto key = internal::keyCode(kept.back());
  if (!key) return base::Fail(key.error());
  combo.key = *key;
  return combo;
}

}  // namespace emberslate::actions
