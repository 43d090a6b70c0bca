// The checks the HTTP guard runs on every request's peer address and Host header. The input is
// tried as an address, as host:port, as a peer and as a Host header. Beyond not crashing: an
// address prints as text that parses back to itself; the IPv4-in-IPv6 form never judges
// differently from the plain IPv4 address; the host:port checks agree with splitting and parsing
// by hand; and letter case never changes whether a Host header is accepted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "netutil/addr.h"

namespace {

using emberslate::netutil::Addr;
using emberslate::netutil::HostAllowed;
using emberslate::netutil::IsPrivate;
using emberslate::netutil::SplitHostPort;

const std::vector<std::string> kNames = {"studio-mac", "Kitchen"};
const std::vector<std::string> kNamesWithEmpty = {"studio-mac", "", "Kitchen"};

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void checkAddr(const Addr& a, std::string_view text) {
  const std::string printed = a.ToString();
  FUZZ_CHECK(a.bytes().size() == (a.Is4() ? 4u : 16u), printed);
  if (a.Is4()) FUZZ_CHECK(a.zone().empty(), printed);
  const auto again = Addr::Parse(printed);
  FUZZ_CHECK(again.has_value(), printed);
  FUZZ_CHECK(*again == a, printed + " from " + std::string(text));
  FUZZ_CHECK(again->ToString() == printed, printed);

  const Addr plain = a.Unmap();
  FUZZ_CHECK(plain.Unmap() == plain, printed);
  FUZZ_CHECK(plain.Is4() == (a.Is4() || a.Is4In6()), printed);
  if (a.Is4In6()) FUZZ_CHECK(plain.zone().empty(), printed);
  FUZZ_CHECK(plain.IsLoopback() == a.IsLoopback(), printed);
  FUZZ_CHECK(IsPrivate(plain) == IsPrivate(a), printed);
  if (a.IsLoopback()) FUZZ_CHECK(IsPrivate(a), printed);

  // The same address as a socket peer, and as a Host header with and without a port.
  const std::string host = a.Is4() ? printed : "[" + printed + "]";
  FUZZ_CHECK(emberslate::netutil::RemoteAllowed(host + ":51234") == IsPrivate(a), printed);
  FUZZ_CHECK(emberslate::netutil::IsLoopback(host + ":8443") == a.IsLoopback(), printed);
  if (a.zone().empty()) {
    FUZZ_CHECK(HostAllowed(host, kNames) == IsPrivate(a), host);
    FUZZ_CHECK(HostAllowed(host + ":8765", kNames) == IsPrivate(a), host);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto addr = Addr::Parse(text);
  if (addr) {
    FUZZ_CHECK(!text.empty());
    FUZZ_CHECK(text.find_first_of(std::string_view("[]/\0 ", 5)) == std::string_view::npos);
    checkAddr(*addr, text);
  }

  // The host:port checks are exactly: split, parse the host, test it.
  const auto split = SplitHostPort(text);
  std::optional<Addr> host;
  if (split) {
    host = Addr::Parse(split->host);
    const bool bracket = split->host.find(':') != std::string::npos;
    const std::string rebuilt =
        (bracket ? "[" + split->host + "]" : split->host) + ":" + split->port;
    const auto resplit = SplitHostPort(rebuilt);
    FUZZ_CHECK(resplit.has_value(), rebuilt);
    FUZZ_CHECK(resplit->host == split->host && resplit->port == split->port, rebuilt);
  }
  FUZZ_CHECK(emberslate::netutil::RemoteAllowed(text) == (host && IsPrivate(*host)));
  FUZZ_CHECK(emberslate::netutil::IsLoopback(text) == (host && host->IsLoopback()));

  // A Host header: letter case is ignored, and an empty name matches nothing.
  const bool allowed = HostAllowed(text, kNames);
  if (allowed) FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(HostAllowed(upperASCII(text), kNames) == allowed);
  FUZZ_CHECK(HostAllowed(text, kNamesWithEmpty) == allowed);
  return 0;
}
