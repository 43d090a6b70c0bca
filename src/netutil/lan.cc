#include "netutil/lan.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

#include "base/json.h"
#include "base/text.h"

namespace emberslate::netutil {
namespace {

// Matched as substrings of the lower-cased name, so "tun" hits "utun3" as well as any other name
// containing it.
constexpr std::string_view kVirtualFragments[] = {
    "vethernet", "virtualbox", "vmware",  "hyper-v", "wsl",       "docker", "vbox", "loopback",
    "tailscale", "zerotier",   "hamachi", "npcap",   "bluetooth", "vpn",    "tap-", "tun",
};

// "address/prefix-length" as the lister gives it; the address alone when the text is well formed.
std::optional<Addr> parseCIDR(std::string_view text) {
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view bits_text = text.substr(slash + 1);
  // At most three digits keeps from_chars far from int overflow and still allows 128.
  if (bits_text.empty() || bits_text.size() > 3) return std::nullopt;
  int bits = 0;
  const auto [end, ec] =
      std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  // from_chars must consume every digit, so "24x" is refused; it accepts a leading minus, so "-1"
  // gets here and the range check below refuses it.
  if (ec != std::errc() || end != bits_text.data() + bits_text.size()) return std::nullopt;
  auto addr = Addr::Parse(text.substr(0, slash));
  // Zoned addresses are refused, so ReadLANAddrs skips an "fe80::1%en0/64" entry.
  if (!addr || !addr->zone().empty()) return std::nullopt;
  if (bits < 0 || bits > (addr->Is4() ? 32 : 128)) return std::nullopt;
  // Only the address is returned; the prefix is checked and then discarded.
  return addr;
}

// Returns -1 for a missing mask or a non-IP family; Interfaces then falls back to the full width.
int prefixLength(const sockaddr* mask) {
  if (mask == nullptr) return -1;
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes =
        reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  } else {
    return -1;
  }
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += std::popcount(bytes[i]);
  return bits;
}

}  // namespace

base::Json ToJson(const LANAddr& a) {
  base::Json j = base::Json::object();
  j["ip"] = a.ip;
  j["interface"] = a.interface;
  j["virtual"] = a.is_virtual;
  return j;
}

base::Result<std::vector<Interface>> SystemInterfaces::Interfaces() const {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return base::Fail(base::Errorf("getifaddrs: {}", std::strerror(errno)));
  }
  // Frees the getifaddrs list on every return; names and addresses are copied into std::string
  // before it goes.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<Interface> out;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    // getifaddrs gives one entry per address; the interface is the run of entries with its name.
    auto found = std::find_if(out.begin(), out.end(),
                              [&](const Interface& i) { return i.name == it->ifa_name; });
    // Flags come from the first entry seen for a name; later entries with that name only add
    // addresses.
    if (found == out.end()) {
      out.push_back(Interface{.name = it->ifa_name,
                              .up = (it->ifa_flags & IFF_UP) != 0,
                              .loopback = (it->ifa_flags & IFF_LOOPBACK) != 0});
      found = out.end() - 1;
    }
    const sockaddr* sa = it->ifa_addr;
    // An entry without an address still creates its interface record, because the lookup above
    // runs first.
    if (sa == nullptr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    int full = 0;
    if (sa->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
      full = 32;
    } else if (sa->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
      full = 128;
    } else {
      continue;  // link-layer entries carry no IP address
    }
    const int bits = prefixLength(it->ifa_netmask);
    found->addrs.push_back(std::string(buf) + "/" + std::to_string(bits < 0 ? full : bits));
  }
  return out;
}

bool IsVirtualName(std::string_view name) {
  const std::string lower = base::ToLowerASCII(name);
  return std::any_of(std::begin(kVirtualFragments), std::end(kVirtualFragments),
                     [&](std::string_view f) { return lower.find(f) != std::string::npos; });
}

Ranking Rank(const Addr& addr, std::string_view interface_name) {
  const Addr a = addr.Unmap();
  // 50 covers public and IPv6 addresses, which match none of the IPv4 prefixes below because In
  // refuses a family mismatch.
  int rank = 50;
  if (a.In(Addr::V4(192, 168, 0, 0), 16)) {
    rank = a.ToString().starts_with("192.168.56.") ? 60 : 10;
  } else if (a.In(Addr::V4(10, 0, 0, 0), 8)) {
    rank = 20;
  } else if (a.In(Addr::V4(172, 16, 0, 0), 12)) {
    rank = 30;
  } else if (a.In(Addr::V4(169, 254, 0, 0), 16)) {
    rank = 90;
  }
  Ranking out{.rank = rank};
  if (IsVirtualName(interface_name)) {
    // A virtual name pushes even the best address behind any non-virtual one, since 10+100=110 is
    // more than 90.
    out.rank += 100;
    out.is_virtual = true;
  }
  return out;
}

void SortCandidates(std::vector<LANAddr>& addrs) {
  // stable_sort keeps the lister's order among equal ranks, so two 192.168 addresses stay in
  // system order.
  std::stable_sort(addrs.begin(), addrs.end(),
                   [](const LANAddr& a, const LANAddr& b) { return a.rank < b.rank; });
}

base::Result<std::vector<LANAddr>> ReadLANAddrs(const InterfaceLister& lister) {
  std::vector<LANAddr> out;
  const auto interfaces = lister.Interfaces();
  if (!interfaces) return base::Fail(interfaces.error());
  for (const Interface& iface : *interfaces) {
    if (!iface.up || iface.loopback) continue;
    for (const std::string& text : iface.addrs) {
      const auto parsed = parseCIDR(text);
      if (!parsed) continue;
      // Unmapping lets an ::ffff: address listed on an interface count as IPv4.
      const Addr addr = parsed->Unmap();
      // IsPrivate includes loopback, so the IsLoopback test is what drops a 127.x address on an
      // interface that is not flagged as loopback.
      if (!addr.Is4() || !IsPrivate(addr) || addr.IsLoopback()) continue;
      const Ranking r = Rank(addr, iface.name);
      out.push_back(LANAddr{.ip = addr.ToString(),
                            .interface = iface.name,
                            .is_virtual = r.is_virtual,
                            .rank = r.rank});
    }
  }
  SortCandidates(out);
  return out;
}

std::vector<LANAddr> LANAddrs(const InterfaceLister& lister) {
  auto addrs = ReadLANAddrs(lister);
  if (!addrs) return {};
  return std::move(*addrs);
}

base::Result<std::vector<std::string>> ReadBindAddrs(const InterfaceLister& lister) {
  auto lan = ReadLANAddrs(lister);
  if (!lan) return base::Fail(lan.error());
  std::vector<std::string> out = {"127.0.0.1"};
  for (const LANAddr& a : *lan) {
    // Link-local addresses are left out of binding but stay in ReadLANAddrs' list.
    if (!a.ip.starts_with("169.254.")) out.push_back(a.ip);
  }
  return out;
}

base::Result<std::vector<Interface>> ParseInterfaceList(std::string_view text) {
  std::vector<Interface> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view entry = base::TrimSpace(text.substr(0, comma));
    // Consumes the entry and its comma; a trailing comma leaves empty text and ends the loop, and
    // empty entries between commas are skipped.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (entry.empty()) continue;
    const auto bad = [&] { return base::Fail(base::Errorf("bad interface entry \"{}\"", entry)); };
    const size_t eq = entry.find('=');
    const size_t slash = entry.rfind('/');
    // The last '/' is the prefix separator, since no address text holds a slash; slash < eq
    // refuses "a/b=c".
    if (eq == std::string_view::npos || eq == 0 || slash == std::string_view::npos || slash < eq) {
      return bad();
    }
    const std::string name(base::TrimSpace(entry.substr(0, eq)));
    // The address is not trimmed, so spaces around '=' or before '/' make inet_pton fail and the
    // entry is refused.
    const std::string ip(entry.substr(eq + 1, slash - eq - 1));
    const std::string_view prefix = entry.substr(slash + 1);
    // Scratch space sized for the larger family; only inet_pton's return value is used.
    unsigned char buf[sizeof(in6_addr)];
    const bool v4 = ::inet_pton(AF_INET, ip.c_str(), buf) == 1;
    if (!v4 && ::inet_pton(AF_INET6, ip.c_str(), buf) != 1) return bad();
    int bits = -1;
    const auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
    if (name.empty() || ec != std::errc() || end != prefix.data() + prefix.size() || bits < 0 ||
        bits > (v4 ? 32 : 128)) {
      return bad();
    }
    auto found =
        std::find_if(out.begin(), out.end(), [&](const Interface& i) { return i.name == name; });
    if (found == out.end()) {
      // Listed interfaces are always up and never loopback, so ReadLANAddrs does not skip them on
      // flags.
      out.push_back(Interface{.name = name, .up = true, .loopback = false});
      found = out.end() - 1;
    }
    // The prefix is written back from the parsed number, so "/024" is stored as "/24".
    found->addrs.push_back(ip + "/" + std::to_string(bits));
  }
  return out;
}

base::Result<std::vector<Interface>> RememberingInterfaces::Interfaces() const {
  // The inner read runs before the lock, so a slow system call never holds the mutex; only the
  // cache update and read are guarded.
  auto list = inner_->Interfaces();
  base::MutexLock lock(&mu_);
  if (list) {
    // Each success replaces the cache, so a later failure returns the newest good list.
    last_ = *list;
  } else if (last_) {
    return *last_;
  }
  // Reached on success, or on failure with nothing cached, which passes the inner error through.
  return list;
}

}  // namespace emberslate::netutil
