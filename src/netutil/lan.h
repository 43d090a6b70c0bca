// Which of the Mac's addresses belong to the home network, in which order they are offered to the
// user, and which of them the phone and landing services listen on. The interface list reaches this
// code through the InterfaceLister seam, so tests can describe any machine. Nothing here keeps
// state between calls except RememberingInterfaces; everything is safe to call from any thread at
// once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/mutex.h"
#include "netutil/addr.h"

namespace emberslate::netutil {

// One usable home-network IPv4 address of the Mac.
struct LANAddr {
  std::string ip;           // dotted decimal, without prefix length
  std::string interface;    // the interface's name as the system reports it (en0, utun3, ...)
  bool is_virtual = false;  // the interface name looks like a virtual, tunnel or VPN adapter
  int rank = 0;             // sort key from Rank; smaller is better; not written to JSON

  friend bool operator==(const LANAddr&, const LANAddr&) = default;
};

// {"ip": ..., "interface": ..., "virtual": ...}
base::Json ToJson(const LANAddr& a);

// One network interface as the system lists it.
struct Interface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // Each address as "address/prefix-length" text ("192.168.1.5/24", "fe80::1/64").
  std::vector<std::string> addrs;
};

// The network-interface list seam.
class InterfaceLister {
 public:
  virtual ~InterfaceLister() = default;
  // The interfaces in the system's order, or the error that kept the list from being read.
  virtual base::Result<std::vector<Interface>> Interfaces() const = 0;
};

// The machine's own interfaces, from getifaddrs.
class SystemInterfaces final : public InterfaceLister {
 public:
  base::Result<std::vector<Interface>> Interfaces() const override;
};

// A fixed list, for a host that stands in for the Mac's network: every interface is up and none is
// the loopback.
class ListedInterfaces final : public InterfaceLister {
 public:
  explicit ListedInterfaces(std::vector<Interface> list) : list_(std::move(list)) {}
  base::Result<std::vector<Interface>> Interfaces() const override { return list_; }

 private:
  const std::vector<Interface> list_;
};

// Reads "en0=192.168.1.20/24,utun3=10.8.0.2/24": comma-separated name=address/prefix entries in
// order; a name given again adds an address to its interface. Fails with "bad interface entry
// \"%s\"" for an entry without a name, an address that is not IPv4 or IPv6, or a prefix length
// out of range.
base::Result<std::vector<Interface>> ParseInterfaceList(std::string_view text);

// A lister that answers a failed read with the last list it read, so what the user is shown (the
// address in the menu, the pairing codes) survives a moment without file descriptors; fails only
// while nothing was ever read. The listeners read the system's list directly: they must tell a
// failure from a change.
class RememberingInterfaces final : public InterfaceLister {
 public:
  explicit RememberingInterfaces(std::shared_ptr<const InterfaceLister> inner)
      : inner_(std::move(inner)) {}
  base::Result<std::vector<Interface>> Interfaces() const override;

 private:
  const std::shared_ptr<const InterfaceLister> inner_;
  mutable base::Mutex mu_;
  mutable std::optional<std::vector<Interface>> last_ GUARDED_BY(mu_);
};

// True when the lower-cased `name` contains one of the fragments of virtual, tunnel and VPN
// adapters ("vethernet", "virtualbox", "vmware", "hyper-v", "wsl", "docker", "vbox", "loopback",
// "tailscale", "zerotier", "hamachi", "npcap", "bluetooth", "vpn", "tap-", "tun"; "tun" also
// covers the Mac's utun interfaces).
bool IsVirtualName(std::string_view name);

struct Ranking {
  int rank = 0;
  bool is_virtual = false;
};

// The sort key of `addr` on the interface `interface_name`: 10 for 192.168.x.x (60 for the
// virtual-machine network 192.168.56.x), 20 for 10.x, 30 for 172.16–31.x, 90 for 169.254.x.x,
// 50 for anything else; 100 more, and the virtual flag, on an interface with a virtual-looking
// name.
Ranking Rank(const Addr& addr, std::string_view interface_name);

// Sorts by ascending rank; equal ranks keep their order.
void SortCandidates(std::vector<LANAddr>& addrs);

// The Mac's usable home-network IPv4 addresses, best first: every private, non-loopback IPv4
// address (169.254.x.x included) of every interface that is up and not a loopback interface.
// IPv6 addresses are never listed. Fails with the lister's error when the list cannot be read.
base::Result<std::vector<LANAddr>> ReadLANAddrs(const InterfaceLister& lister);
// ReadLANAddrs, where an unreadable interface list gives an empty list.
std::vector<LANAddr> LANAddrs(const InterfaceLister& lister);

// The addresses the phone and landing services listen on: "127.0.0.1" first (always), then every
// LANAddrs address outside 169.254.0.0/16, in the same order. Fails with the lister's error.
base::Result<std::vector<std::string>> ReadBindAddrs(const InterfaceLister& lister);

}  // namespace emberslate::netutil
