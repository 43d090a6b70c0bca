/*
 * Parses, classifies and prints IPv4 and IPv6 addresses, and runs the three request checks built
 * on them. Addr::Parse turns text into a family, up to sixteen network-order bytes and an optional
 * zone. In compares those bytes against a prefix, and Unmap reduces ::ffff:a.b.c.d to plain IPv4
 * before IsLoopback and IsPrivate test it. SplitHostPort cuts peer or Host-header text into host
 * and port, and RemoteAllowed, IsLoopback and HostAllowed chain it with Parse and the
 * private-range tables. The only shared state is function-local statics built once on first use.
 */
#include "netutil/addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/text.h"

namespace emberslate::netutil {
namespace {

// Fixed ranges, as address and prefix length.
struct Range {
  Addr base;
  // Prefix length in bits; In clamps it to the family's width.
  int bits;
};

// A function-local static, so the parse runs once with thread-safe initialization; "::1" holds a
// colon and no zone, so Parse takes the IPv6 branch and gives a value.
const Addr& ipv6Loopback() {
  static const Addr a = *Addr::Parse("::1");
  return a;
}

}  // namespace

std::optional<Addr> Addr::Parse(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string zone;
  const size_t pct = text.find('%');
  if (pct != std::string_view::npos) {
    zone = std::string(text.substr(pct + 1));
    text = text.substr(0, pct);
    // A zone names an interface of an IPv6 scope; without a name, or on IPv4, it is malformed.
    if (zone.empty() || text.find(':') == std::string_view::npos) return std::nullopt;
    // Interface names are letters, digits, dots, dashes and underscores; anything else (a
    // bracket, a slash, a space) would let the text stand for more than one address once it is
    // written back into a host:port or a Host header.
    const bool name_like = std::all_of(zone.begin(), zone.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
    if (!name_like) return std::nullopt;
  }
  const std::string host(text);  // inet_pton needs a terminated string
  Addr out;
  if (host.find(':') != std::string::npos) {
    in6_addr a6{};
    if (::inet_pton(AF_INET6, host.c_str(), &a6) != 1) return std::nullopt;
    out.family_ = Family::kV6;
    std::memcpy(out.bytes_.data(), &a6, 16);
    out.zone_ = std::move(zone);
  } else {
    in_addr a4{};
    if (::inet_pton(AF_INET, host.c_str(), &a4) != 1) return std::nullopt;
    out.family_ = Family::kV4;
    // Bytes 4..15 stay zero from bytes_{}, so the defaulted operator== compares IPv4 addresses by
    // their four real bytes.
    std::memcpy(out.bytes_.data(), &a4, 4);
  }
  return out;
}

Addr Addr::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Addr out;
  out.family_ = Family::kV4;
  out.bytes_[0] = a;
  out.bytes_[1] = b;
  out.bytes_[2] = c;
  out.bytes_[3] = d;
  return out;
}

bool Addr::Is4In6() const {
  if (family_ != Family::kV6) return false;
  // Zeros in bytes 0..9 and 0xff in 10..11 is the mapped layout; ::a.b.c.d has zeros at 10..11 and
  // is not matched.
  for (int i = 0; i < 10; ++i) {
    if (bytes_[i] != 0) return false;
  }
  return bytes_[10] == 0xff && bytes_[11] == 0xff;
}

Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  return V4(bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
}

std::span<const uint8_t> Addr::bytes() const {
  return {bytes_.data(), family_ == Family::kV4 ? size_t{4} : size_t{16}};
}

bool Addr::In(const Addr& prefix, int bits) const {
  if (family_ != prefix.family_) return false;
  const int total = family_ == Family::kV4 ? 32 : 128;
  // Out-of-range lengths are clamped: -5 acts as 0 and matches everything of the family, and 200
  // on IPv6 acts as 128.
  bits = std::clamp(bits, 0, total);
  const int whole = bits / 8;
  if (std::memcmp(bytes_.data(), prefix.bytes_.data(), whole) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  // Example: bits 12 gives whole 1, rest 4 and mask 0xf0; 172.31's second byte 0x1f masks to 0x10,
  // equal to 172.16's, while 172.32's 0x20 differs.
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (bytes_[whole] & mask) == (prefix.bytes_[whole] & mask);
}

bool Addr::IsLoopback() const {
  const Addr a = Unmap();
  if (a.Is4()) return a.bytes_[0] == 127;
  // All sixteen bytes are compared and the zone is ignored, so a zoned ::1 still counts as
  // loopback.
  return std::equal(a.bytes_.begin(), a.bytes_.end(), ipv6Loopback().bytes_.begin());
}

std::string Addr::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family_ == Family::kV4) {
    ::inet_ntop(AF_INET, bytes_.data(), buf, sizeof buf);
    return buf;
  }
  ::inet_ntop(AF_INET6, bytes_.data(), buf, sizeof buf);
  std::string out = buf;
  if (!zone_.empty()) out += "%" + zone_;
  return out;
}

std::optional<HostPort> SplitHostPort(std::string_view hostport) {
  // The last colon separates the port, so a host with colons of its own must be bracketed.
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t no_open_from = 0;   // no '[' may appear from here on
  size_t no_close_from = 0;  // no ']' may appear from here on
  if (hostport.front() == '[') {
    // The closing bracket must sit right before the last colon.
    const size_t end = hostport.find(']');
    if (end == std::string_view::npos || end + 1 != colon) return std::nullopt;
    host = hostport.substr(1, end - 1);
    no_open_from = 1;
    no_close_from = end + 1;
  } else {
    host = hostport.substr(0, colon);
    // Unbracketed "::1:80" lands here with host "::1:" and is refused, since the split would be
    // ambiguous.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // With brackets, a '[' past the first character or a ']' past the closing one refuses the text;
  // without brackets both searches start at 0, so any bracket refuses it.
  if (hostport.find('[', no_open_from) != std::string_view::npos) return std::nullopt;
  if (hostport.find(']', no_close_from) != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(host), std::string(hostport.substr(colon + 1))};
}

bool IsPrivate(const Addr& addr) {
  static const Range kPrivateV4[] = {
      {Addr::V4(10, 0, 0, 0), 8},
      {Addr::V4(172, 16, 0, 0), 12},
      {Addr::V4(192, 168, 0, 0), 16},
      {Addr::V4(169, 254, 0, 0), 16},
  };
  static const Range kPrivateV6[] = {
      {*Addr::Parse("fe80::"), 10},  // link-local unicast
      {*Addr::Parse("fc00::"), 7},   // unique local
  };
  const Addr a = addr.Unmap();
  if (a.IsLoopback()) return true;
  const auto in = [&a](const Range& r) { return a.In(r.base, r.bits); };
  if (a.Is4()) return std::any_of(std::begin(kPrivateV4), std::end(kPrivateV4), in);
  return std::any_of(std::begin(kPrivateV6), std::end(kPrivateV6), in);
}

bool RemoteAllowed(std::string_view remote) {
  const auto hp = SplitHostPort(remote);
  if (!hp) return false;
  const auto addr = Addr::Parse(hp->host);
  // A host that Parse rejects, such as a name, is refused and never resolved.
  return addr && IsPrivate(*addr);
}

bool IsLoopback(std::string_view hostport) {
  const auto hp = SplitHostPort(hostport);
  if (!hp) return false;
  const auto addr = Addr::Parse(hp->host);
  return addr && addr->IsLoopback();
}

bool HostAllowed(std::string_view host_header, std::span<const std::string> names) {
  std::string_view host = host_header;
  const auto hp = SplitHostPort(host_header);
  if (hp) host = hp->host;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  // Only one trailing dot is dropped; "name.local.." keeps a dot and matches no entry.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;

  // A literal that parses is decided by IsPrivate alone and is never compared against names.
  if (const auto addr = Addr::Parse(host)) return IsPrivate(*addr);

  const std::string lower = base::ToLowerASCII(host);
  if (lower == "localhost") return true;
  for (const std::string& entry : names) {
    const std::string name = base::ToLowerASCII(entry);
    // Skipping empty entries keeps ".local", ".lan" and ".home.arpa" on their own from being
    // accepted.
    if (name.empty()) continue;
    if (lower == name || lower == name + ".local" || lower == name + ".lan" ||
        lower == name + ".home.arpa") {
      return true;
    }
  }
  return false;
}

}  // namespace emberslate::netutil
