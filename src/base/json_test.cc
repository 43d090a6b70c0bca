/*
 * Tests for the JSON module: compact and indented encoding, decoding with its errors and nesting
 * limit, and ObjectReader, which fills a struct member by member and names the member's path in
 * each type error.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include "testing/status.h"

namespace emberslate::base {
namespace {

TEST(JsonTest, EncodesHtmlSafeAndKeepsOrder) {
  Json j = Json::object();
  j["z"] = "<b>&</b>";
  j["a"] = "line\xe2\x80\xa8para\xe2\x80\xa9";
  j["emoji"] = "\xf0\x9f\x8e\xae";
  j["bad"] = "x\xff";
  EXPECT_EQ(EncodeCompact(j),
            R"({"z":"\u003cb\u003e\u0026\u003c/b\u003e","a":"line\u2028para\u2029",)"
            "\"emoji\":\"\xf0\x9f\x8e\xae\",\"bad\":\"x\xef\xbf\xbd\"}");
}

// Empty containers stay on one line as [] and {}. A nonempty one puts each element on its own
// line, two more blanks in. The text ends at the closing brace.
TEST(JsonTest, IndentedHasTwoBlanksAndNoTrailingLineFeed) {
  Json j = Json::object();
  j["version"] = 3;
  j["list"] = Json::array();
  j["obj"] = Json::object();
  j["items"] = Json::array({1});
  EXPECT_EQ(EncodeIndented(j),
            "{\n  \"version\": 3,\n  \"list\": [],\n  \"obj\": {},\n  \"items\": [\n    1\n  ]\n}");
}

TEST(JsonTest, MapsComeOutSorted) {
  std::map<std::string, std::string> m{{"b", "2"}, {"a", "1"}};
  // std::map iterates in key order, so "a" precedes "b" though "b" was listed first.
  EXPECT_EQ(EncodeCompact(ToJson(m)), R"({"a":"1","b":"2"})");
}

TEST(JsonTest, DecodeErrors) {
  EXPECT_OK(Decode(" {\"a\": [1, 2]} "));
  EXPECT_FALSE(Decode(""));
  EXPECT_FALSE(Decode("{"));
  EXPECT_FALSE(Decode("{} {}"));
  auto r = Decode("{\"a\":x}");
  ASSERT_FALSE(r);
  // A decode error's message must not carry the underlying library's "[json.exception" text.
  EXPECT_EQ(r.error().message().find("[json.exception"), std::string::npos);
  // Hostile nesting is refused before any reader recurses into it.
  EXPECT_FALSE(Decode(std::string(5000, '[') + std::string(5000, ']')));
  // 100 levels are accepted while 5000 are refused, so the depth limit lies between them.
  EXPECT_OK(Decode(std::string(100, '[') + std::string(100, ']')));
  // Brackets inside strings do not count.
  EXPECT_OK(Decode("\"" + std::string(5000, '[') + "\""));
}

struct Rec {
  std::string name;
  int64_t count = 0;
  bool on = false;
  std::vector<std::string> tags;
  Time when;
};

// Each Read names a member and its destination, and Finish gives the outcome; with path "rec",
// errors read as rec.count, rec.tags[1] and so on.
Result<void> FromJson(const Json& v, const std::string& path, Rec& out) {
  ObjectReader r(v, path);
  r.Read("name", out.name).Read("count", out.count).Read("on", out.on).Read("tags", out.tags);
  r.Read("when", out.when);
  return r.Finish();
}

TEST(ObjectReaderTest, CaseInsensitiveExactWinsNullEmptyUnknownIgnored) {
  Rec rec;
  rec.tags = {"old"};
  // "name" matches exactly and wins over "NAME". 4.0 fills an int64 because it has no fraction. A
  // null list clears the old tag. "extra" is not read at all.
  auto j = Decode(R"({"NAME":"folded","name":"exact","COUNT":4.0,"On":true,"tags":null,
                      "when":"2026-03-14T09:30:05.5Z","extra":{"x":1}})");
  ASSERT_OK(j);
  ASSERT_OK(FromJson(*j, "", rec));
  EXPECT_EQ(rec.name, "exact");
  EXPECT_EQ(rec.count, 4);
  EXPECT_TRUE(rec.on);
  EXPECT_TRUE(rec.tags.empty());
  EXPECT_EQ(rec.when.Rfc3339(), "2026-03-14T09:30:05.5Z");
}

TEST(ObjectReaderTest, TypeErrorsNameTheMember) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"({"count":"7"})", "json: rec.count must be an integer, not a string"},
      {R"({"count":1.5})", "json: rec.count must be an integer, not 1.5"},
      {R"({"on":1})", "json: rec.on must be true or false, not a number"},
      {R"({"tags":["a",2]})", "json: rec.tags[1] must be a string, not a number"},
      {R"({"tags":"a"})", "json: rec.tags must be a list, not a string"},
      {R"({"when":"yesterday"})", "json: rec.when: invalid RFC 3339 time \"yesterday\""},
      {R"([1])", "json: rec must be an object, not a list"},
  };
  for (const auto& c : cases) {
    Rec rec;
    auto j = Decode(c.json);
    ASSERT_OK(j);
    EXPECT_ERROR(FromJson(*j, "rec", rec), c.want);
  }
}

}  // namespace
}  // namespace emberslate::base
