#include "http/negotiation.h"

#include <optional>

#include "base/text.h"

namespace emberslate::http {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Whether a weight ("q=0.5" without its "q=") is zero: "0", "0.", "0.0" up to "0.000". Anything
// else, malformed weights included, is read as accepting.
bool zeroWeight(std::string_view q) {
  if (q.empty() || q[0] != '0') return false;
  q.remove_prefix(1);
  if (q.empty()) return true;
  if (q[0] != '.') return false;
  return q.find_first_not_of('0', 1) == std::string_view::npos;
}

// Calls `each` with every comma-separated element of every field named `name`, trimmed.
template <class F>
void forEachElement(const Headers& headers, std::string_view name, F each) {
  for (const auto& [k, v] : headers.All()) {
    if (!base::EqualFoldASCII(k, name)) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view element = trimBlanks(rest.substr(0, comma));
      if (!element.empty()) each(element);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

}  // namespace

bool AcceptsCoding(const Headers& headers, std::string_view coding) {
  std::optional<bool> named, star;
  forEachElement(headers, "Accept-Encoding", [&](std::string_view element) {
    const size_t semi = element.find(';');
    const std::string_view name = trimBlanks(element.substr(0, semi));
    bool accepted = true;
    if (semi != std::string_view::npos) {
      std::string_view params = element.substr(semi + 1);
      while (!params.empty()) {
        const size_t next = params.find(';');
        const std::string_view param = trimBlanks(params.substr(0, next));
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
          accepted = !zeroWeight(trimBlanks(param.substr(2)));
        }
        if (next == std::string_view::npos) break;
        params.remove_prefix(next + 1);
      }
    }
    if (base::EqualFoldASCII(name, coding) ||
        (coding == "gzip" && base::EqualFoldASCII(name, "x-gzip"))) {
      // Named twice: a refusal wins, so a stray duplicate cannot turn it around.
      named = named.value_or(true) && accepted;
    } else if (name == "*") {
      star = star.value_or(true) && accepted;
    }
  });
  if (named) return *named;
  return star.value_or(false);
}

bool NotModified(const Headers& headers, std::string_view etag) {
  bool hit = false;
  for (const auto& [k, v] : headers.All()) {
    if (!base::EqualFoldASCII(k, "If-None-Match")) continue;
    // Tags are quoted and may hold commas, so the field is read tag by tag, not split at commas.
    std::string_view rest = v;
    while (!hit) {
      rest = trimBlanks(rest);
      while (!rest.empty() && rest[0] == ',') rest = trimBlanks(rest.substr(1));
      if (rest.empty()) break;
      if (rest[0] == '*') {
        hit = true;
        break;
      }
      if (rest.starts_with("W/")) rest.remove_prefix(2);
      if (rest.empty() || rest[0] != '"') {
        // Not a tag: skip to the next element.
        const size_t comma = rest.find(',');
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma);
        continue;
      }
      const size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) break;
      hit = rest.substr(0, close + 1) == etag;
      rest.remove_prefix(close + 1);
    }
    if (hit) break;
  }
  return hit;
}

}  // namespace emberslate::http
