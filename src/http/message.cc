/*
 * Implements case-insensitive header fields, percent decoding, query and route-parameter lookup,
 * and host:port splitting. Headers keeps duplicates in arrival order. Get returns the first match;
 * Set removes every match and then appends, so a set field moves to the end. Query parses the raw
 * query again on each call.
 */
#include "http/message.h"

#include "base/text.h"

namespace emberslate::http {

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return "";
}

bool Headers::HasForTest(std::string_view name) const {
  for (const auto& f : fields_) {
    if (base::EqualFoldASCII(f.first, name)) return true;
  }
  return false;
}

void Headers::Set(std::string_view name, std::string value) {
  Remove(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return base::EqualFoldASCII(f.first, name); });
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A '%' is decoded only when two more characters follow and both are hex digits. "%41" gives 4
    // * 16 + 1. Otherwise, as with a trailing "%2" or "%zz", the '%' is copied and the characters
    // after it are read as ordinary ones.
    if (c == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // '+' becomes a blank only outside escapes, so "%2B" still yields '+'.
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::string Request::Query(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    const size_t amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    // Without another '&' this pair is the last one.
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Keys are compared after decoding, and the first matching pair wins. A pair without '='
    // yields "".
    const std::string key = PercentDecode(pair.substr(0, eq), true);
    if (key == name) {
      return eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1), true);
    }
  }
  return "";
}

std::string Request::Param(std::string_view name) const {
  const auto it = params.find(std::string(name));
  return it == params.end() ? "" : it->second;
}

bool SplitHostPort(std::string_view hostport, std::string& host, std::string& port) {
  // A bracketed host must be followed directly by ':'. The port after it may be empty, so "[::1]:"
  // gives host "::1" and port "".
  if (!hostport.empty() && hostport.front() == '[') {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos || close + 1 >= hostport.size() ||
        hostport[close + 1] != ':') {
      return false;
    }
    host = std::string(hostport.substr(1, close - 1));
    port = std::string(hostport.substr(close + 2));
    return true;
  }
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return false;
  // More than one colon without brackets is refused rather than split at the last colon.
  if (hostport.find(':') != colon) return false;  // a bare IPv6 address has no port
  host = std::string(hostport.substr(0, colon));
  port = std::string(hostport.substr(colon + 1));
  return true;
}

}  // namespace emberslate::http
