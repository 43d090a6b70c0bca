// Key combinations as users and speech recognisers write them. Beyond not crashing: a combo that
// parses holds distinct modifiers and a real key, writes back out as text that parses to the same
// codes, and ASCII letter case never changes the outcome.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "actions/keys.h"
#include "check.h"

namespace {

using emberslate::actions::Combo;
using emberslate::actions::ParseCombo;

constexpr uint16_t kModifierCodes[] = {16, 17, 18, 91};

// A name for every key code that a name can produce, found by asking internal::keyCode itself, so
// the map follows the parser's tables instead of copying them.
const std::map<uint16_t, std::string>& namesByCode() {
  static const auto* names = [] {
    auto* m = new std::map<uint16_t, std::string>;
    auto add = [m](const std::string& name) {
      if (auto code = emberslate::actions::internal::keyCode(name)) m->emplace(*code, name);
    };
    for (const char* name :
         {"ctrl",       "shift",       "alt",       "win",       "enter",       "tab",
          "esc",        "space",       "backspace", "delete",    "insert",      "home",
          "end",        "pageup",      "pagedown",  "up",        "down",        "left",
          "right",      "printscreen", "pause",     "capslock",  "contextmenu", "plus",
          "minus",      "comma",       "period",    "slash",     "backquote",   "backslash",
          "quote",      "semicolon",   "playpause", "nexttrack", "prevtrack",   "volumeup",
          "volumedown", "volumemute"}) {
      add(name);
    }
    for (int n = 1; n <= 24; ++n) add("f" + std::to_string(n));
    for (int c = 0x21; c < 0x7f; ++c) {
      if (c != '+') add(std::string(1, static_cast<char>(c)));
    }
    return m;
  }();
  return *names;
}

bool isModifier(uint16_t code) {
  for (uint16_t m : kModifierCodes) {
    if (m == code) return true;
  }
  return false;
}

std::string describe(const Combo& c) {
  std::string s = "modifiers";
  for (uint16_t m : c.modifiers) s += " " + std::to_string(m);
  return s + " key " + std::to_string(c.key);
}

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto combo = ParseCombo(text);

  // Letter case is ignored, so the same text in capitals parses alike, errors included.
  const auto upper = ParseCombo(upperASCII(text));
  FUZZ_CHECK(combo.has_value() == upper.has_value());
  if (combo) {
    FUZZ_CHECK(*combo == *upper, describe(*combo) + " / " + describe(*upper));
  } else {
    FUZZ_CHECK(!combo.error().message().empty());
    FUZZ_CHECK(combo.error().message() == upper.error().message(),
               combo.error().message() + " / " + upper.error().message());
    return 0;
  }

  const auto& names = namesByCode();
  FUZZ_CHECK(combo->key != 0);
  FUZZ_CHECK(names.contains(combo->key), describe(*combo));
  std::string written;
  for (size_t i = 0; i < combo->modifiers.size(); ++i) {
    const uint16_t m = combo->modifiers[i];
    FUZZ_CHECK(isModifier(m), describe(*combo));
    for (size_t j = 0; j < i; ++j) FUZZ_CHECK(combo->modifiers[j] != m, describe(*combo));
    written += names.at(m) + "+";
  }
  written += names.at(combo->key);
  const auto again = ParseCombo(written);
  FUZZ_CHECK(again.has_value(), written + ": " + again.error().message());
  FUZZ_CHECK(*again == *combo, written + ": " + describe(*again) + " / " + describe(*combo));
  return 0;
}
