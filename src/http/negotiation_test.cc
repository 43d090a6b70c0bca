/*
 * Checks AcceptsCoding and NotModified against tables of header values. Each case builds Headers
 * with one field per listed value under the real field name, then asks about a fixed coding or
 * tag. On a mismatch it prints the values in brackets, so a field holding only an empty string is
 * told apart from no field at all. Each test ends with a field under another name whose value
 * would match, showing that the function reads only its own field.
 */
#include "http/negotiation.h"

#include <gtest/gtest.h>

#include <vector>

namespace emberslate::http {
namespace {

// Repeats `name` once per value, in order. An empty list adds no field, while a list holding one
// empty string adds one field with an empty value.
Headers fields(std::string_view name, const std::vector<std::string>& values) {
  Headers h;
  for (const std::string& v : values) h.Add(name, v);
  return h;
}

TEST(NegotiationTest, AcceptsCoding) {
  struct Case {
    std::vector<std::string> accept;  // one Accept-Encoding field each
    bool gzip, br;
  } cases[] = {
      {{}, false, false},
      {{""}, false, false},
      {{"gzip"}, true, false},
      {{"br"}, false, true},
      {{"gzip, deflate, br"}, true, true},
      {{"GZIP,BR"}, true, true},
      {{"gzip;q=0.5, br;q=0.1"}, true, true},
      {{"gzip;q=0, br"}, false, true},
      {{"gzip; q=0.000, br ;Q=0"}, false, false},
      {{"gzip;q=0.001"}, true, false},
      {{"*"}, true, true},
      {{"*;q=0"}, false, false},
      {{"*, gzip;q=0"}, false, true},
      {{"br;q=0, *"}, true, false},
      {{"identity"}, false, false},
      {{"x-gzip"}, true, false},
      {{"gzip", "br"}, true, true},
      {{"gzip", "gzip;q=0"}, false, false},
      {{"deflate, brotli"}, false, false},
      {{" , gzip ,, "}, true, false},
  };
  for (const auto& c : cases) {
    const Headers h = fields("Accept-Encoding", c.accept);
    std::string shown;
    for (const auto& v : c.accept) shown += "[" + v + "]";
    EXPECT_EQ(AcceptsCoding(h, "gzip"), c.gzip) << shown;
    EXPECT_EQ(AcceptsCoding(h, "br"), c.br) << shown;
  }
  // Another field's name is not read.
  EXPECT_FALSE(AcceptsCoding(fields("TE", {"gzip"}), "gzip"));
}

TEST(NegotiationTest, NotModified) {
  // A quoted strong tag. Its substr(1) drops the opening quote, so "\"a," + tag.substr(1) builds
  // one quoted string, "a,0123456789abcdef" in quotes, that holds the tag only after a comma
  // inside the quotes and must not match.
  const std::string tag = "\"0123456789abcdef\"";
  struct Case {
    std::vector<std::string> none_match;  // one If-None-Match field each
    bool hit;
  } cases[] = {
      {{}, false},
      {{""}, false},
      {{tag}, true},
      {{"*"}, true},
      {{"\"stale\""}, false},
      {{"\"stale\", " + tag}, true},
      {{"\"stale\"," + tag + ",\"other\""}, true},
      {{"W/" + tag}, true},
      {{"\"0123456789ABCDEF\""}, false},
      {{"0123456789abcdef"}, false},
      {{"\"a,b\", " + tag}, true},
      {{"\"a," + tag.substr(1)}, false},
      {{"junk, " + tag}, true},
      {{"\"stale\"", tag}, true},
      {{"\"0123456789abcdef"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& v : c.none_match) shown += "[" + v + "]";
    EXPECT_EQ(NotModified(fields("If-None-Match", c.none_match), tag), c.hit) << shown;
  }
  EXPECT_FALSE(NotModified(fields("If-Match", {tag}), tag));
}

}  // namespace
}  // namespace emberslate::http
