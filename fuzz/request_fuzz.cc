// Raw bytes of one connection through the HTTP transport and the service frame, as a phone on the
// home network (input starting with "p"), the settings page on this Mac ("a") or a browser on the
// landing service ("l") sends them; the rest of the input is what the client sent. The answers are
// read back as a client would and must hold: each starts with "HTTP/1.1 " (or "HTTP/1.0 " to an
// HTTP/1.0 client) and a three-digit status, carries well-formed header lines and exactly the body
// its Content-Length or chunks announce, and no input makes the service fail with a 5xx (only the
// routes not built yet answer 501). With EMBERSLATE_FUZZ_PRINT set, the answers are printed, for
// looking into a reproducer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "check.h"
#include "http/replay.h"
#include "http/server.h"
#include "service_fixture.h"

namespace {

namespace http = emberslate::http;
using emberslate::fuzz::ServiceFixture;

emberslate::fuzz::ServiceFixture* fixture = nullptr;

struct Answer {
  int status = 0;
  std::string_view head;  // status line and header lines, without the blank line
  std::string_view body;
};

std::optional<std::string_view> header(std::string_view head, std::string_view name) {
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, end == std::string_view::npos ? end : end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        emberslate::base::EqualFoldASCII(line.substr(0, colon), name)) {
      return emberslate::base::TrimSpace(line.substr(colon + 1));
    }
    at = end;
  }
  return std::nullopt;
}

bool parseSize(std::string_view text, int base, size_t& out) {
  if (text.empty() || text.size() > 12) return false;
  out = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    out = out * base + d;
  }
  return true;
}

// The chunked body at the start of `rest`; gives how many bytes it took, or nothing.
std::optional<size_t> chunkedLength(std::string_view rest) {
  size_t at = 0;
  for (;;) {
    const size_t eol = rest.find("\r\n", at);
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view size_text = rest.substr(at, eol - at);
    size_text = size_text.substr(0, size_text.find(';'));
    size_t n;
    if (!parseSize(size_text, 16, n)) return std::nullopt;
    at = eol + 2;
    if (n == 0) {
      // No trailers are written: the blank line follows at once.
      if (rest.substr(at, 2) != "\r\n") return std::nullopt;
      return at + 2;
    }
    if (rest.size() - at < n + 2 || rest.substr(at + n, 2) != "\r\n") return std::nullopt;
    at += n + 2;
  }
}

bool startsAnswer(std::string_view s) {
  return s.starts_with("HTTP/1.1 ") || s.starts_with("HTTP/1.0 ");
}

// Reads the answers one after the other, checking each.
void checkAnswers(std::string_view out) {
  while (!out.empty()) {
    FUZZ_CHECK(startsAnswer(out) && out.size() >= 12, std::string(out.substr(0, 64)));
    int status = 0;
    for (size_t i = 9; i < 12; ++i) {
      FUZZ_CHECK(out[i] >= '0' && out[i] <= '9', std::string(out.substr(0, 64)));
      status = status * 10 + (out[i] - '0');
    }
    FUZZ_CHECK(status >= 100 && status <= 599, std::string(out.substr(0, 64)));
    const size_t head_end = out.find("\r\n\r\n");
    FUZZ_CHECK(head_end != std::string_view::npos, std::string(out.substr(0, 256)));
    const std::string_view head = out.substr(0, head_end);
    // Header lines end in CRLF only: a bare CR or LF inside one would let a value forge headers.
    size_t pos = head.find("\r\n");
    while (pos != std::string_view::npos) {
      const size_t start = pos + 2;
      const size_t end = head.find("\r\n", start);
      const std::string_view line =
          head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos, std::string(head));
      FUZZ_CHECK(line.find(':') != std::string_view::npos && line.find(':') > 0, std::string(head));
      pos = end;
    }
    FUZZ_CHECK(head.substr(0, head.find("\r\n")).find_first_of("\r\n") == std::string_view::npos);

    std::string_view rest = out.substr(head_end + 4);
    size_t body_size = 0;
    bool framed = false;
    if (auto te = header(head, "Transfer-Encoding")) {
      FUZZ_CHECK(emberslate::base::EqualFoldASCII(*te, "chunked"), std::string(head));
      const auto n = chunkedLength(rest);
      FUZZ_CHECK(n.has_value(), std::string(head));
      body_size = *n;
      framed = true;
    } else if (auto cl = header(head, "Content-Length")) {
      FUZZ_CHECK(parseSize(*cl, 10, body_size), std::string(head));
      framed = true;
    }
    // An answer to HEAD, a 1xx, 204 or 304 announces a body it does not carry: when the bytes after
    // the header are already the next answer (or the end), no body was sent.
    const bool bodiless_ok = rest.empty() || startsAnswer(rest);
    std::string_view body;
    if (framed && body_size <= rest.size()) {
      const std::string_view after = rest.substr(body_size);
      if (after.empty() || startsAnswer(after) || !bodiless_ok) {
        FUZZ_CHECK(after.empty() || startsAnswer(after),
                   std::string(head) + "\n-- then: " + std::string(after.substr(0, 64)));
        body = rest.substr(0, body_size);
        rest = after;
      }
    } else if (framed) {
      FUZZ_CHECK(bodiless_ok, std::string(head) + "\n-- body cut short");
    } else {
      // Without framing the body runs to the end of the connection.
      body = rest;
      rest = {};
    }

    if (status >= 500) {
      FUZZ_CHECK(status == 501 && body.find("not built yet") != std::string_view::npos,
                 std::string(head) + "\n\n" + std::string(body.substr(0, 200)));
    }
    if (auto type = header(head, "Content-Type"); type && type->starts_with("text/html")) {
      FUZZ_CHECK(header(head, "Content-Security-Policy").has_value(), std::string(head));
      FUZZ_CHECK(header(head, "X-Frame-Options") == std::string_view("DENY"), std::string(head));
    }
    out = rest;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Lives until the program exits (libFuzzer never returns to tear it down); only its temporary
  // folder is cleaned up then.
  fixture = new ServiceFixture();
  std::atexit([] { fixture->RemoveFolder(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char who = static_cast<char>(data[0]);
  const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);

  emberslate::server::Service& service = fixture->Fresh();
  http::Handler inner;
  std::string remote;
  if (who == 'a') {
    inner = service.AdminService().handler;
    remote = "127.0.0.1:40000";
  } else if (who == 'l') {
    inner = service.LandingService(service.PhoneService()).handler;
    remote = "192.168.1.20:5000";
  } else {
    inner = service.PhoneService().handler;
    remote = "192.168.1.20:5000";
  }
  // The transport's replay sends from a documentation address; the guard must see a caller it
  // serves, or every input would end at the first refusal.
  const http::Handler handler = [&](http::Request& req, http::Response& resp) {
    req.remote_addr = remote;
    inner(req, resp);
  };
  const std::string out = http::ServeBytes(handler, http::ServerOptions{}, raw);
  if (std::getenv("EMBERSLATE_FUZZ_PRINT") != nullptr) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputs("\n----\n", stdout);
  }
  checkAnswers(out);
  return 0;
}
