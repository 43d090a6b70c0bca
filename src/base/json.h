// JSON with the program's conventions, on nlohmann::ordered_json:
// - Writing: records build an ordered Json in their declared key order and leave out the members
//   that are left out when empty; EncodeCompact gives answers, EncodeIndented files (two blanks,
//   no trailing line feed). "<", ">", "&", U+2028 and U+2029 inside strings come out as \u003c,
//   \u003e, \u0026, \u2028, \u2029; invalid UTF-8 becomes U+FFFD. Maps come out with sorted keys.
// - Reading: Decode parses one value; ObjectReader reads a record's members, ignoring unknown
//   ones, matching names without regard to ASCII letter case (an exact match wins), treating null
//   as "leave empty", and reporting the first value of the wrong type as an error naming the
//   member ("json: settings.httpsPort must be an integer, not a string").
// Every function is safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"

namespace emberslate::base {

std::string EncodeCompact(const Json& value);
std::string EncodeIndented(const Json& value);

// Parses exactly one JSON value (white space around it allowed). Documents nested deeper than
// kMaxJsonDepth are refused, so no reader can run out of stack on hostile input.
inline constexpr int kMaxJsonDepth = 1000;
Result<Json> Decode(std::string_view text);

// "a string", "a number", ... for messages.
std::string_view JsonTypeName(const Json& value);

// Writing helpers for the types records hold.
inline Json ToJson(const std::string& s) { return s; }
inline Json ToJson(const Time& t) { return t.Rfc3339(); }
template <class T>
Json ToJson(const std::vector<T>& list) {
  Json arr = Json::array();
  for (const auto& item : list) arr.push_back(ToJson(item));
  return arr;
}
template <class T>
Json ToJson(const std::map<std::string, T>& map) {
  Json obj = Json::object();
  for (const auto& [k, v] : map) obj[k] = ToJson(v);
  return obj;
}

// Reading: FromJson(value, path, out) fills `out` from `value`; `path` names the value in errors.
// null leaves scalars as they are and empties lists and maps.
Result<void> FromJson(const Json& value, const std::string& path, std::string& out);
Result<void> FromJson(const Json& value, const std::string& path, int64_t& out);
Result<void> FromJson(const Json& value, const std::string& path, int& out);
Result<void> FromJson(const Json& value, const std::string& path, bool& out);
Result<void> FromJson(const Json& value, const std::string& path, Time& out);

template <class T>
Result<void> FromJson(const Json& value, const std::string& path, std::vector<T>& out);
template <class T>
Result<void> FromJson(const Json& value, const std::string& path, std::map<std::string, T>& out);

// The error for a value of the wrong type.
Error JsonTypeError(const std::string& path, std::string_view want, const Json& got);

// Reads the members of one object. Every Read after the first failure does nothing, and Finish
// gives that failure, so a record's reader is a plain list of Reads:
//   ObjectReader r(value, path);
//   r.Read("id", out.id).Read("name", out.name);
//   return r.Finish();
class ObjectReader {
 public:
  // `value` must be an object or null (null reads as an object without members).
  ObjectReader(const Json& value, std::string path);

  // The member named `key`: the exact match if there is one, else the last member whose name
  // equals `key` without regard to ASCII letter case; nullptr when there is none.
  const Json* Find(std::string_view key) const;

  template <class T>
  ObjectReader& Read(std::string_view key, T& out) {
    if (!err_) {
      if (const Json* v = Find(key)) {
        if (auto r = FromJson(*v, member(key), out); !r) err_ = r.error();
      }
    }
    return *this;
  }

  Result<void> Finish() const;

 private:
  std::string member(std::string_view key) const;

  const Json* obj_ = nullptr;
  std::string path_;
  std::optional<Error> err_;
};

template <class T>
Result<void> FromJson(const Json& value, const std::string& path, std::vector<T>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_array()) return Fail(JsonTypeError(path, "a list", value));
  std::vector<T> items(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (auto r = FromJson(value[i], path + "[" + std::to_string(i) + "]", items[i]); !r) return r;
  }
  out = std::move(items);
  return {};
}

template <class T>
Result<void> FromJson(const Json& value, const std::string& path, std::map<std::string, T>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_object()) return Fail(JsonTypeError(path, "an object", value));
  std::map<std::string, T> items;
  for (const auto& [k, v] : value.items()) {
    if (auto r = FromJson(v, path + "." + k, items[k]); !r) return r;
  }
  out = std::move(items);
  return {};
}

}  // namespace emberslate::base
