/*
 * Encodes and decodes JSON with nlohmann::ordered_json and fills program values from it. Encoding
 * dumps with invalid UTF-8 replaced, then escapes characters that are sensitive in HTML. Decode
 * first scans the raw text for nesting depth, so input that is too deep is refused before the
 * parser recurses, and it strips nlohmann's prefix from parse errors. The FromJson overloads leave
 * the target unchanged on null and name the member path on a wrong type. ObjectReader finds
 * members regardless of ASCII case and keeps the first failure for Finish.
 */
#include "base/json.h"

#include <cmath>
#include <limits>

#include "base/text.h"

namespace emberslate::base {

namespace {

// Rewrites the characters that must not reach a page or a script unescaped. They can only occur
// inside strings of nlohmann's output, so a plain scan of the encoded text is exact.
std::string escapeHtmlSafe(std::string s) {
  // The first pass sizes the reserve: each '<', '>' or '&' becomes six characters, five more than
  // before.
  size_t extra = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '>' || c == '&') extra += 5;
  }
  std::string out;
  out.reserve(s.size() + extra);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9; the three bytes become one
      // six-character escape, and i skips the two continuation bytes.
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Depth of the deepest nesting of arrays and objects, counted outside strings; stops early once
// past `limit`.
int nestingDepth(std::string_view text, int limit) {
  int depth = 0, max_depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string and
      // brackets inside strings are never counted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) max_depth = depth;
      // The caller only compares against the limit, so the scan stops as soon as it is passed;
      // with limit 1000 and 1001 opening brackets the result is 1001.
      if (max_depth > limit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return max_depth;
}

}  // namespace

std::string EncodeCompact(const Json& value) {
  // Indent -1 gives one line; ensure_ascii false keeps non-ASCII text as UTF-8, and the replace
  // handler writes U+FFFD for invalid UTF-8 instead of throwing.
  return escapeHtmlSafe(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string EncodeIndented(const Json& value) {
  return escapeHtmlSafe(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

Result<Json> Decode(std::string_view text) {
  if (nestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    return Fail(Errorf("nested deeper than {} levels", kMaxJsonDepth));
  }
  try {
    // Parsing the whole range rejects any text other than white space after the value.
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; the rest is the readable part.
    std::string_view what = e.what();
    if (const size_t close = what.find("] ");
        what.starts_with("[json.exception.") && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return Fail(Error(std::string(what)));
  }
}

std::string_view JsonTypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    default:
      return "an unknown value";
  }
}

Error JsonTypeError(const std::string& path, std::string_view want, const Json& got) {
  return Errorf("json: {} must be {}, not {}", path.empty() ? "the value" : path, want,
                JsonTypeName(got));
}

Result<void> FromJson(const Json& value, const std::string& path, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return Fail(JsonTypeError(path, "a string", value));
  out = value.get<std::string>();
  return {};
}

Result<void> FromJson(const Json& value, const std::string& path, int64_t& out) {
  if (value.is_null()) return {};
  // nlohmann also reports unsigned numbers as integers, so they are excluded here and
  // range-checked below.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return {};
  }
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    // Example: 18446744073709551615 is above INT64_MAX and is refused as out of range.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Fail(Errorf("json: {} is out of range", path));
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  if (value.is_number_float()) {
    // Numbers that passed through a migration may arrive as 9000.0; whole ones are integers.
    const double d = value.get<double>();
    // Only whole values pass, and the ±9.2e18 bound keeps the cast inside int64_t. Example: 9000.0
    // gives 9000, and 1.5 fails.
    if (std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) {
      return Fail(Errorf("json: {} must be an integer, not {}", path, value.dump()));
    }
    out = static_cast<int64_t>(d);
    return {};
  }
  return Fail(JsonTypeError(path, "an integer", value));
}

Result<void> FromJson(const Json& value, const std::string& path, int& out) {
  // Starting from the current value leaves `out` unchanged on null, because the int64_t overload
  // then writes nothing.
  int64_t wide = out;
  if (auto r = FromJson(value, path, wide); !r) return r;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return Fail(Errorf("json: {} is out of range", path));
  }
  out = static_cast<int>(wide);
  return {};
}

Result<void> FromJson(const Json& value, const std::string& path, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return Fail(JsonTypeError(path, "true or false", value));
  out = value.get<bool>();
  return {};
}

Result<void> FromJson(const Json& value, const std::string& path, Time& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return Fail(JsonTypeError(path, "a time text", value));
  // A time that fails to parse gives the parser's message, prefixed with the member path.
  auto t = Time::ParseRfc3339(value.get_ref<const std::string&>());
  if (!t) return Fail(Errorf("json: {}: {}", path, t.error().message()));
  out = *t;
  return {};
}

ObjectReader::ObjectReader(const Json& value, std::string path) : path_(std::move(path)) {
  // A non-object leaves obj_ null and records the error, so each Read finds nothing and Finish
  // reports it; null sets neither.
  if (value.is_object()) {
    obj_ = &value;
  } else if (!value.is_null()) {
    err_ = JsonTypeError(path_, "an object", value);
  }
}

const Json* ObjectReader::Find(std::string_view key) const {
  if (obj_ == nullptr) return nullptr;
  const Json* folded = nullptr;
  // An exact match returns at once; otherwise the last case-insensitive match wins. Example: with
  // members "Port" and "PORT", key "port" gets the "PORT" value.
  for (const auto& [name, v] : obj_->items()) {
    if (name == key) return &v;
    if (EqualFoldASCII(name, key)) folded = &v;
  }
  return folded;
}

std::string ObjectReader::member(std::string_view key) const {
  // Example: path "settings" and key "httpsPort" give "settings.httpsPort"; at the top level the
  // key stands alone.
  if (path_.empty()) return std::string(key);
  return path_ + "." + std::string(key);
}

Result<void> ObjectReader::Finish() const {
  if (err_) return Fail(*err_);
  return {};
}

}  // namespace emberslate::base
