// IP addresses and the checks the HTTP guard runs on every request: is the caller on the home
// network (RemoteAllowed), is it this Mac (IsLoopback), and does the Host header name this Mac
// (HostAllowed). Everything here is pure: text that cannot be split or parsed is answered with a
// plain no, never an error, so hostile input cannot get further than a refusal. Safe to call from
// any thread at once.
//
// Wherever an address is tested, an IPv4 address carried in IPv6 form (::ffff:a.b.c.d) is first
// reduced to the plain IPv4 address, so a dual-stack listener cannot be used to slip a public
// address past the checks or to refuse a private one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace emberslate::netutil {

// One IPv4 or IPv6 address; an IPv6 address may carry a zone ("fe80::1%en0").
class Addr {
 public:
  enum class Family { kV4, kV6 };

  // Parses dotted-decimal IPv4 ("192.168.1.5", no leading zeros) or IPv6 text ("fd12::3",
  // "::ffff:10.0.0.7", "fe80::1%en0"). Gives nothing for anything else, including empty text,
  // brackets, ports, prefixes, an empty zone, a zone that is not an interface name (letters,
  // digits, ".", "-", "_"), a zone on IPv4 and embedded NUL bytes.
  static std::optional<Addr> Parse(std::string_view text);

  // An IPv4 address from its four bytes.
  static Addr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

  bool Is4() const { return family_ == Family::kV4; }
  Family FamilyForTest() const { return family_; }
  // True for an IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The address with an IPv4-in-IPv6 form reduced to plain IPv4 (its zone dropped); any other
  // address unchanged.
  Addr Unmap() const;

  // 4 bytes for IPv4, 16 for IPv6, network order.
  std::span<const uint8_t> bytes() const;
  const std::string& zone() const { return zone_; }

  // Whether the address lies in prefix/bits of the same family (no unmapping).
  bool In(const Addr& prefix, int bits) const;

  // 127.0.0.0/8 or ::1 (after unmapping).
  bool IsLoopback() const;

  // Dotted decimal for IPv4; the shortest IPv6 form followed by "%zone" when there is one.
  std::string ToString() const;

  friend bool operator==(const Addr&, const Addr&) = default;

 private:
  Family family_ = Family::kV4;
  std::array<uint8_t, 16> bytes_{};
  std::string zone_;
};

// A network address split into host and port.
struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6-host]:port" or "[v6-host%zone]:port" the way URLs and socket peers
// write them. Gives nothing when there is no port separator, when an unbracketed host holds a
// colon, or when brackets are misplaced. The port is not checked and may be empty.
std::optional<HostPort> SplitHostPort(std::string_view hostport);

// True for home-network and local addresses: loopback (127.0.0.0/8, ::1), the private IPv4 ranges
// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16, IPv4 link-local 169.254.0.0/16, IPv6 link-local
// fe80::/10 and IPv6 unique-local fc00::/7. Public, multicast and unspecified addresses are not.
bool IsPrivate(const Addr& addr);

// True when `remote` (a connection's peer as host:port text) has a host part that is an address
// for which IsPrivate holds; false for anything else, garbage included.
bool RemoteAllowed(std::string_view remote);

// True when `hostport`'s host part is a loopback address; false for anything else.
bool IsLoopback(std::string_view hostport);

// True when the Host header `host` names this Mac on the home network: a private or loopback
// address literal (bare or bracketed, with or without a port), "localhost", or one of `names`
// alone or followed by ".local", ".lan" or ".home.arpa" — letter case and one trailing dot
// ignored. Empty entries of `names` match nothing. Anything else, an empty header included, is
// refused.
bool HostAllowed(std::string_view host, std::span<const std::string> names);

}  // namespace emberslate::netutil
