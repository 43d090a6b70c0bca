/*
 * Table-driven tests for the address helpers. Each TEST loops over an array of inputs with
 * expected outcomes and attaches the input to every failure, quoted through base::Quote where it
 * may hold NUL or unprintable bytes. Parsing is checked both ways: accepted forms round-trip
 * through ToString, and refused forms give no value. The tests then cover SplitHostPort, the edges
 * of each IsPrivate range, the two peer checks side by side, and HostAllowed against several name
 * lists. The ""s literals keep embedded NUL bytes that a plain C string would cut off.
 */
#include "netutil/addr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace emberslate::netutil {
namespace {

using namespace std::string_literals;

// Printed forms show that ToString lower-cases hex digits, compresses zero runs and keeps the
// dotted tail of a mapped address.
TEST(AddrTest, ParsesAndPrintsBothFamilies) {
  struct Case {
    std::string text;
    Addr::Family family;
    std::string printed;
  } cases[] = {
      {"192.168.1.5", Addr::Family::kV4, "192.168.1.5"},
      {"0.0.0.0", Addr::Family::kV4, "0.0.0.0"},
      {"fd12::3", Addr::Family::kV6, "fd12::3"},
      {"FE80::1%en0", Addr::Family::kV6, "fe80::1%en0"},
      {"::ffff:10.0.0.7", Addr::Family::kV6, "::ffff:10.0.0.7"},
      {"2001:db8:0:0:0:0:0:1", Addr::Family::kV6, "2001:db8::1"},
  };
  for (const auto& c : cases) {
    const auto a = Addr::Parse(c.text);
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a->FamilyForTest(), c.family) << c.text;
    EXPECT_EQ(a->ToString(), c.printed) << c.text;
  }
  EXPECT_EQ(Addr::Parse("::ffff:10.0.0.7")->Unmap(), Addr::V4(10, 0, 0, 7));
  // Only the ::ffff: form carries IPv4; the deprecated ::a.b.c.d form stays IPv6.
  EXPECT_FALSE(Addr::Parse("::10.0.0.7")->Unmap().Is4());
}

// Covers short, long, leading-zero, out-of-range and padded IPv4; ports, brackets and prefixes;
// names; hex notation; embedded NULs; and zones that are empty, on IPv4 or hold characters outside
// letters, digits, '.', '-' and '_'.
TEST(AddrTest, RefusesEverythingElse) {
  const std::string garbage[] = {
      "",
      "1.2.3",
      "1.2.3.4.5",
      "01.2.3.4",
      "256.1.1.1",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1.2.3.4%en0",
      "fe80::1%",
      "[::1]",
      "::1:80:",
      "1.2.3.4:80",
      "10.0.0.0/8",
      "localhost",
      "1:2:3:4:5:6:7:8:9",
      "0x7f.0.0.1",
      "1.2.3.4\0"s,
      "\0"s,
      "::g",
      "\xff\xfe",
      "%",
      "%en0",
      "1.2.3.4\0.5"s,
      // A zone is an interface name, nothing more.
      "08e::%]pl0",
      "fe80::1%en0]",
      "fe80::1%a b",
      "fe80::1%en0/64",
      "fe80::1%en0:1",
      "fe80::1%\xc3\xa9",
  };
  // Quote is needed here because several entries hold NUL or non-ASCII bytes that would garble the
  // message.
  for (const auto& g : garbage) EXPECT_FALSE(Addr::Parse(g).has_value()) << base::Quote(g);
}

// The accepted cases show that an empty host or port is allowed and that bracketed IPv4 passes;
// "[::1]:80:90" fails because the last colon is not right after ']'.
TEST(AddrTest, SplitHostPort) {
  struct Case {
    std::string in;
    bool ok;
    std::string host, port;
  } cases[] = {
      {"192.168.1.20:51234", true, "192.168.1.20", "51234"},
      {"[::1]:8443", true, "::1", "8443"},
      {"[fe80::1%en0]:1", true, "fe80::1%en0", "1"},
      {"host:", true, "host", ""},
      {":80", true, "", "80"},
      {"[1.2.3.4]:80", true, "1.2.3.4", "80"},
      {"", false, "", ""},
      {"host", false, "", ""},
      {"::1", false, "", ""},
      {"::1:80", false, "", ""},
      {"[::1]", false, "", ""},
      {"[::1]80", false, "", ""},
      {"[::1]:80:90", false, "", ""},
      {"[::1", false, "", ""},
      {"a[b:80", false, "", ""},
      {"a]b:80", false, "", ""},
      {"[a]:8]0", false, "", ""},
      {"[", false, "", ""},
      {"]", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto hp = SplitHostPort(c.in);
    // ASSERT stops the whole test on the first wrong accept or refuse, so the field checks below
    // only run on splits that were meant to succeed.
    ASSERT_EQ(hp.has_value(), c.ok) << base::Quote(c.in);
    if (!hp) continue;
    EXPECT_EQ(hp->host, c.host) << c.in;
    EXPECT_EQ(hp->port, c.port) << c.in;
  }
}

// Pairs sit just inside and just outside each range: 172.15/172.32 around /12, febf/fec0 around
// fe80::/10, and fe00 just past fc00::/7; "::2" confirms that only ::1 is loopback.
TEST(AddrTest, IsPrivate) {
  struct Case {
    std::string addr;
    bool want;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"::1", true},
      {"10.0.0.7", true},
      {"10.255.255.255", true},
      {"172.16.0.1", true},
      {"172.31.255.254", true},
      {"172.32.0.1", false},
      {"172.15.255.255", false},
      {"192.168.0.1", true},
      {"192.169.0.1", false},
      {"169.254.3.4", true},
      {"169.255.0.1", false},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"fc00::1", true},
      {"fd12::3", true},
      {"fe00::1", false},
      {"2001:db8::1", false},
      {"::", false},
      {"ff02::1", false},
      {"::ffff:10.0.0.7", true},
      {"::ffff:8.8.8.8", false},
      {"::ffff:127.0.0.1", true},
      {"::2", false},
  };
  for (const auto& c : cases) {
    const auto a = Addr::Parse(c.addr);
    ASSERT_TRUE(a.has_value()) << c.addr;
    EXPECT_EQ(IsPrivate(*a), c.want) << c.addr;
  }
}

// Both checks get the same input, so the table shows loopback as a subset of allowed, and that
// text without a port is refused even when it holds a private address.
TEST(AddrTest, RemoteAllowedAndIsLoopback) {
  struct Case {
    std::string remote;
    bool allowed;
    bool loopback;
  } cases[] = {
      {"192.168.1.20:51234", true, false},
      {"8.8.8.8:443", false, false},
      {"[::ffff:10.0.0.7]:5000", true, false},
      {"[::ffff:8.8.8.8]:5000", false, false},
      {"[fe80::1%en0]:5000", true, false},
      {"[fd12::3]:5000", true, false},
      {"[2001:db8::1]:5000", false, false},
      {"127.0.0.1:1", true, true},
      {"[::1]:80", true, true},
      {"[::ffff:127.0.0.1]:80", true, true},
      {"172.32.0.1:80", false, false},
      // No port, no address, or garbage: a plain refusal.
      {"192.168.1.20", false, false},
      {"127.0.0.1", false, false},
      {"::1", false, false},
      {"localhost:80", false, false},
      {"", false, false},
      {":", false, false},
      {"[]:80", false, false},
      {"\xff\xfe:1", false, false},
      {"10.0.0.1\0:80"s, false, false},
  };
  // A refusal by either check must come from bad input alone, since neither function reports an
  // error.
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteAllowed(c.remote), c.allowed) << base::Quote(c.remote);
    EXPECT_EQ(IsLoopback(c.remote), c.loopback) << base::Quote(c.remote);
  }
}

// "[fe80::1%25en0]" passes because Parse sees the zone "25en0", which is letters and digits; "[[["
// strips to an empty host and is refused.
TEST(AddrTest, HostAllowed) {
  const std::vector<std::string> mac = {"Mac-mini"};
  const std::vector<std::string> none = {};
  // A list holding only an empty name, to prove empty entries match nothing.
  const std::vector<std::string> empty_name = {""};
  struct Case {
    std::string host;
    const std::vector<std::string>* names;
    bool want;
  } cases[] = {
      {"[::1]:8443", &none, true},
      {"[::1]", &none, true},
      {"::1", &none, true},
      {"127.0.0.1:8765", &none, true},
      {"192.168.1.5", &none, true},
      {"192.168.1.5.:8765", &none, true},
      {"[fe80::1%25en0]:8765", &none, true},
      {"[::ffff:192.168.1.5]:1", &none, true},
      {"203.0.113.5", &none, false},
      {"203.0.113.5:8765", &none, false},
      {"[2001:db8::1]:8765", &none, false},
      {"localhost", &none, true},
      {"LOCALHOST.:8765", &none, true},
      {"Mac-mini.local.:8443", &mac, true},
      {"mac-mini.home.arpa", &mac, true},
      {"mac-mini.lan", &mac, true},
      {"MAC-MINI", &mac, true},
      {"mac-mini.local..", &mac, false},
      {"mac-mini.example.com", &mac, false},
      {"evil.mac-mini.local", &mac, false},
      {"example.com", &mac, false},
      {"www.example.com:443", &mac, false},
      {"mac-mini.local", &none, false},
      // An empty accepted name must not turn ".local" and friends into accepted hosts.
      {".local", &empty_name, false},
      {"lan", &empty_name, false},
      {"", &mac, false},
      {":8443", &mac, false},
      {"[]", &mac, false},
      {"[]:80", &mac, false},
      {".", &mac, false},
      {"[[[", &mac, false},
      {"\xff\xfe", &mac, false},
      {"localhost\0.evil.com"s, &mac, false},
  };
  // Each case points at one of the three lists, so the same host can be tried with and without an
  // accepted name.
  for (const auto& c : cases) {
    EXPECT_EQ(HostAllowed(c.host, *c.names), c.want) << base::Quote(c.host);
  }
}

}  // namespace
}  // namespace emberslate::netutil
