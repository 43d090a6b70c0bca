/*
 * Drives ServeBytes with whole byte streams and checks the text that comes back. Pipelined
 * requests must be answered in order, and malformed or oversized heads must get error answers.
 * Truncated or empty input must get no answer, and a throwing handler must turn into a 500
 * carrying the usual security headers.
 */
#include "http/replay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace emberslate::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

void echo(Request& req, Response& resp) {
  resp.body = req.method + " " + req.path + " " + req.body + " from " + req.remote_addr;
}

// Counts occurrences, overlapping ones included, because each search restarts one byte past the
// last find. The test uses it to count status lines by their "HTTP/1.1 " prefix.
size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ServeBytesTest, AnswersAsAConnectionWould) {
  struct Case {
    std::string name, raw;
    std::vector<std::string> want;  // in the output, in this order
    size_t status_lines;
  } cases[] = {
      {"pipelined pair",
       "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: "
       "2\r\n\r\nhi",
       {"HTTP/1.1 200 OK", "GET /a  from 192.0.2.1:49152", "HTTP/1.1 200 OK",
        "POST /b hi from 192.0.2.1:49152"},
       2},
      {"broken request",
       "\x01\x02garbage\r\n\r\n",
       {"HTTP/1.1 400 Bad Request", "X-Content-Type-Options: nosniff", "400 Bad Request"},
       1},
      {"headers too long",
       "GET / HTTP/1.1\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n",
       {"HTTP/1.1 431 Request Header Fields Too Large"},
       1},
      {"cut short", "GET /a HTTP/1.1\r\nHost:", {}, 0},
      {"nothing", "", {}, 0},
  };
  for (const auto& c : cases) {
    // A 4096-byte header limit is what makes the 5000-byte X-Big field too long, giving the 431
    // case.
    const std::string out = ServeBytes(echo, {.max_header_bytes = 4096}, c.raw);
    size_t at = 0;
    for (const auto& w : c.want) {
      const size_t found = out.find(w, at);
      ASSERT_NE(found, std::string::npos) << c.name << ": no " << w << " in\n" << out;
      // Each wanted string is searched for only past the end of the previous one. The two
      // identical "HTTP/1.1 200 OK" lines must therefore both appear, each before its own body.
      at = found + w.size();
    }
    EXPECT_EQ(count(out, "HTTP/1.1 "), c.status_lines) << c.name << "\n" << out;
  }
}

TEST(ServeBytesTest, HandlerExceptionsBecome500) {
  const std::string out = ServeBytes([](Request&, Response&) { throw std::runtime_error("boom"); },
                                     {}, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(out, StartsWith("HTTP/1.1 500 Internal Server Error"));
  EXPECT_THAT(out, HasSubstr("Content-Security-Policy: default-src 'self'"));
}

}  // namespace
}  // namespace emberslate::http
