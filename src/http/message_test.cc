/*
 * Covers SplitHostPort with a table of inputs, then Query, PercentDecode and Headers on small
 * fixed values.
 */
#include "http/message.h"

#include <gtest/gtest.h>

namespace emberslate::http {
namespace {

TEST(MessageTest, SplitHostPort) {
  struct Case {
    std::string in;
    bool ok;
    std::string host, port;
  } cases[] = {
      {"127.0.0.1:8766", true, "127.0.0.1", "8766"},
      {"[::1]:8766", true, "::1", "8766"},
      {"localhost:", true, "localhost", ""},
      {"localhost", false, "", ""},
      {"::1", false, "", ""},
      {"[::1]", false, "", ""},
      {"[::1", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string host, port;
    EXPECT_EQ(SplitHostPort(c.in, host, port), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.in;
      EXPECT_EQ(port, c.port) << c.in;
    }
  }
}

TEST(MessageTest, QueryAndDecoding) {
  Request r;
  // Covers '+' as a blank, a good and a malformed escape, an empty value, and a key without '='.
  r.query = "q=gta+five&x=%41%zz&empty=&flag";
  EXPECT_EQ(r.Query("q"), "gta five");
  // "%41" decodes, while "%zz" is kept as sent.
  EXPECT_EQ(r.Query("x"), "A%zz");
  EXPECT_EQ(r.Query("empty"), "");
  EXPECT_EQ(r.Query("missing"), "");
  // Without plus_is_space the '+' stays, and the trailing "%2" lacks its second digit.
  EXPECT_EQ(PercentDecode("/a%20b+c%2"), "/a b+c%2");
}

TEST(MessageTest, HeadersIgnoreCase) {
  Headers h;
  h.Add("Content-Type", "a");
  h.Add("content-type", "b");
  EXPECT_EQ(h.Get("CONTENT-TYPE"), "a");
  // Set under a third spelling of the name replaces both differently cased fields with one.
  h.Set("Content-type", "c");
  EXPECT_EQ(h.All().size(), 1u);
  EXPECT_EQ(h.Get("content-type"), "c");
  h.Remove("CONTENT-TYPE");
  EXPECT_FALSE(h.HasForTest("content-type"));
}

}  // namespace
}  // namespace emberslate::http
