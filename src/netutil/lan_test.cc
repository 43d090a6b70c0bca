/*
 * Checks how local network addresses are filtered, ranked and listed, using hand-built interface
 * listers instead of the system's. FakeInterfaces always hands back one fixed list or one fixed
 * error. SwitchingInterfaces lets a test flip between success and failure between reads. The tests
 * feed these listers to LANAddrs, ReadLANAddrs and ReadBindAddrs and compare the order, rank,
 * virtual flag and error text. One test reads the real system lister, and the last parses a
 * comma-separated "name=ip/prefix" text into interfaces.
 */
#include "netutil/lan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace emberslate::netutil {
namespace {

// A machine described by hand.
class FakeInterfaces final : public InterfaceLister {
 public:
  explicit FakeInterfaces(std::vector<Interface> list) : list_(std::move(list)) {}
  // Builds a lister with an empty list whose every read fails, so tests can tell an unreadable
  // list from an empty one.
  static FakeInterfaces Failing() {
    FakeInterfaces f({});
    f.fail_ = true;
    return f;
  }
  base::Result<std::vector<Interface>> Interfaces() const override {
    // The message is fixed so tests can check that the reading variants pass it on word for word.
    if (fail_) return base::Fail("getifaddrs: Operation not permitted");
    return list_;
  }

 private:
  std::vector<Interface> list_;
  bool fail_ = false;
};

// Builds an interface that is up and not flagged loopback, with addresses written "ip/prefix" as
// the system lister gives them.
Interface up(std::string name, std::vector<std::string> addrs) {
  return Interface{.name = std::move(name), .up = true, .addrs = std::move(addrs)};
}

// The verdict comes from the name alone: "utun3" and "tap-windows" count as virtual while "tap0"
// and "wg0" do not, "bridge0" and "awdl0" are treated as real, and the empty name is not virtual.
TEST(LanTest, IsVirtualName) {
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"en0", false},
      {"en1", false},
      {"bridge0", false},
      {"awdl0", false},
      {"utun3", true},
      {"vboxnet0", true},
      {"docker0", true},
      {"vEthernet (WSL)", true},
      {"VMware Network Adapter VMnet8", true},
      {"tailscale0", true},
      {"ZeroTier One", true},
      {"Hyper-V", true},
      {"tap-windows", true},
      {"tap0", false},
      {"wg0", false},
      {"Bluetooth PAN", true},
      {"Npcap Loopback Adapter", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsVirtualName(c.name), c.want) << c.name;
}

TEST(LanTest, Rank) {
  struct Case {
    std::string addr, iface;
    int rank;
    bool is_virtual;
  } cases[] = {
      {"192.168.1.5", "en0", 10, false},        {"192.168.56.1", "en0", 60, false},
      {"192.168.56.1", "vboxnet0", 160, true},  {"192.168.5.6", "en0", 10, false},
      {"10.8.0.2", "utun4", 120, true},         {"10.0.0.2", "en0", 20, false},
      {"172.20.1.1", "en0", 30, false},         {"172.32.0.1", "en0", 50, false},
      {"169.254.7.7", "en0", 90, false},        {"8.8.8.8", "en0", 50, false},
      {"::ffff:192.168.1.5", "en0", 10, false}, {"fd12::3", "en0", 50, false},
  };
  for (const auto& c : cases) {
    // Parse is dereferenced unchecked because every case address is well formed.
    const auto r = Rank(*Addr::Parse(c.addr), c.iface);
    EXPECT_EQ(r.rank, c.rank) << c.addr << " on " << c.iface;
    EXPECT_EQ(r.is_virtual, c.is_virtual) << c.addr << " on " << c.iface;
  }
}

// Besides loopback, the link-local fe80:: addresses and fd12::3 are left out even though fd12::3
// has a rank of 50. The remaining three come back sorted by rank, so en0, though listed last,
// comes first.
TEST(LanTest, ListsHomeAddressesBestFirst) {
  const FakeInterfaces mac({
      up("lo0", {"127.0.0.1/8", "::1/128"}),
      up("vboxnet0", {"192.168.56.1/24"}),
      up("utun3", {"10.8.0.2/24", "fe80::abcd/64"}),
      up("en0", {"fe80::1/64", "192.168.1.5/24", "fd12::3/64"}),
  });
  // lo0 is up but not flagged loopback here: its addresses must still never be listed.
  const std::vector<LANAddr> want = {
      {.ip = "192.168.1.5", .interface = "en0", .is_virtual = false, .rank = 10},
      {.ip = "10.8.0.2", .interface = "utun3", .is_virtual = true, .rank = 120},
      {.ip = "192.168.56.1", .interface = "vboxnet0", .is_virtual = true, .rank = 160},
  };
  EXPECT_EQ(LANAddrs(mac), want);
  EXPECT_EQ(ReadBindAddrs(mac),
            (std::vector<std::string>{"127.0.0.1", "192.168.1.5", "10.8.0.2", "192.168.56.1"}));
  // The JSON names the flag "virtual" and leaves out the rank.
  EXPECT_EQ(base::EncodeCompact(ToJson(want[1])),
            R"({"ip":"10.8.0.2","interface":"utun3","virtual":true})");
}

TEST(LanTest, SkipsDownLoopbackPublicAndMalformed) {
  Interface down = up("en5", {"192.168.9.9/24"});
  down.up = false;
  Interface loop = up("lo0", {"10.1.1.1/8"});
  loop.loopback = true;
  const FakeInterfaces mac({
      down,
      loop,
      up("en0", {"8.8.8.8/24", "172.32.0.1/16", "100.64.0.1/10", "garbage", "192.168.2.2",
                 "192.168.3.3/33", "192.168.4.4/-1", "192.168.5.5/ 24", "::ffff:192.168.7.7/120",
                 "192.168.8.8/24"}),
  });
  const auto got = LANAddrs(mac);
  std::vector<std::string> ips;
  for (const auto& a : got) ips.push_back(a.ip);
  EXPECT_EQ(ips, (std::vector<std::string>{"192.168.7.7", "192.168.8.8"}));
}

TEST(LanTest, EqualRanksKeepTheSystemOrder) {
  const FakeInterfaces mac({
      up("en1", {"192.168.20.2/24", "10.0.0.9/8"}),
      up("en0", {"192.168.1.5/24"}),
  });
  std::vector<std::string> order;
  for (const auto& a : LANAddrs(mac)) order.push_back(a.interface + " " + a.ip);
  EXPECT_EQ(order,
            (std::vector<std::string>{"en1 192.168.20.2", "en0 192.168.1.5", "en1 10.0.0.9"}));
}

// A 169.254 self-assigned address is listed at rank 90 but kept out of the bind list, which then
// holds only 127.0.0.1.
TEST(LanTest, SelfAssignedAddressIsListedButNotBound) {
  const FakeInterfaces mac({up("en0", {"169.254.10.20/16"})});
  const auto got = LANAddrs(mac);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ip, "169.254.10.20");
  EXPECT_EQ(got[0].rank, 90);
  EXPECT_EQ(ReadBindAddrs(mac), std::vector<std::string>{"127.0.0.1"});
}

// LANAddrs turns a failed read into an empty list rather than an error.
TEST(LanTest, UnreadableInterfaceListMeansNoAddresses) {
  const FakeInterfaces broken = FakeInterfaces::Failing();
  EXPECT_TRUE(LANAddrs(broken).empty());
}

TEST(LanTest, TheReadingVariantsTellAnUnreadableListFromAnEmptyOne) {
  const FakeInterfaces broken = FakeInterfaces::Failing();
  const auto lan = ReadLANAddrs(broken);
  ASSERT_FALSE(lan);
  EXPECT_EQ(lan.error().message(), "getifaddrs: Operation not permitted");
  const auto bind = ReadBindAddrs(broken);
  ASSERT_FALSE(bind);
  EXPECT_EQ(bind.error().message(), "getifaddrs: Operation not permitted");

  // When the read succeeds, ReadLANAddrs equals LANAddrs, and a bind list with no usable LAN
  // address still holds loopback.
  const FakeInterfaces bare({up("en0", {"169.254.10.20/16"})});
  const auto bare_lan = ReadLANAddrs(bare);
  ASSERT_TRUE(bare_lan);
  EXPECT_EQ(*bare_lan, LANAddrs(bare));
  const auto bare_bind = ReadBindAddrs(bare);
  ASSERT_TRUE(bare_bind);
  EXPECT_EQ(*bare_bind, std::vector<std::string>{"127.0.0.1"});
}

// A lister whose reads succeed or fail as the test says.
class SwitchingInterfaces final : public InterfaceLister {
 public:
  base::Result<std::vector<Interface>> Interfaces() const override {
    if (fail) return base::Fail("getifaddrs: Too many open files");
    return list;
  }
  std::vector<Interface> list;
  bool fail = false;
};

// The wrapper passes a failure through until it has read once, then answers failures with the last
// list it read. Any successful read, an empty one included, replaces what it keeps.
TEST(LanTest, RememberingInterfacesAnswerAFailureWithTheLastList) {
  auto inner = std::make_shared<SwitchingInterfaces>();
  const RememberingInterfaces shown(inner);

  inner->fail = true;  // nothing read yet: the failure stands
  ASSERT_FALSE(shown.Interfaces());

  inner->fail = false;
  inner->list = {up("en0", {"192.168.1.5/24"})};
  EXPECT_EQ(LANAddrs(shown).size(), 1u);

  inner->fail = true;
  ASSERT_EQ(LANAddrs(shown).size(), 1u);
  EXPECT_EQ(LANAddrs(shown)[0].ip, "192.168.1.5");

  // A list read again replaces the remembered one, even an empty one.
  inner->fail = false;
  inner->list = {};
  EXPECT_TRUE(LANAddrs(shown).empty());
  inner->fail = true;
  EXPECT_TRUE(LANAddrs(shown).empty());
}

TEST(LanTest, SystemInterfacesGiveParsableAddresses) {
  // Whatever this machine has, the lister's text must be what LANAddrs expects, and the loopback
  // interface (present on every host this runs on) must be flagged.
  const auto list = SystemInterfaces().Interfaces();
  ASSERT_TRUE(list.has_value()) << list.error().message();
  bool saw_loopback = false;
  for (const auto& iface : *list) {
    saw_loopback |= iface.loopback && iface.up;
    for (const auto& a : iface.addrs) {
      // The address part ends at the last slash, and only that part must parse.
      const size_t slash = a.rfind('/');
      ASSERT_NE(slash, std::string::npos) << a;
      EXPECT_TRUE(Addr::Parse(a.substr(0, slash)).has_value()) << a;
    }
  }
  EXPECT_TRUE(saw_loopback);
  const auto bind = ReadBindAddrs(SystemInterfaces());
  ASSERT_TRUE(bind) << bind.error().message();
  ASSERT_FALSE(bind->empty());
  // Loopback leads the bind list on a real host too.
  EXPECT_EQ((*bind)[0], "127.0.0.1");
}

TEST(LanTest, ParseInterfaceList) {
  // Spaces around an entry are trimmed and the trailing comma's empty entry is skipped. Entries
  // with the same name merge into one interface in entry order, so two interfaces result. Each
  // parsed interface is up and not loopback.
  auto list = ParseInterfaceList(" en0=192.168.77.20/24, utun3=10.8.0.2/24,en0=fd12::3/64,");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "en0");
  EXPECT_EQ((*list)[0].addrs, (std::vector<std::string>{"192.168.77.20/24", "fd12::3/64"}));
  EXPECT_TRUE((*list)[0].up);
  EXPECT_FALSE((*list)[0].loopback);
  const ListedInterfaces listed(*list);
  // en0's fd12::3 drops out here just as it does for a system list.
  EXPECT_EQ(LANAddrs(listed),
            (std::vector<LANAddr>{
                {.ip = "192.168.77.20", .interface = "en0", .is_virtual = false, .rank = 10},
                {.ip = "10.8.0.2", .interface = "utun3", .is_virtual = true, .rank = 120}}));
  ASSERT_TRUE(ParseInterfaceList(""));
  EXPECT_TRUE(ParseInterfaceList("")->empty());

  // The bad entries cover a missing "=", an empty name, a missing prefix, a three-part IPv4
  // address, prefixes past 32 or 128, and a non-numeric or negative prefix.
  for (const char* bad : {"en0", "=1.2.3.4/24", "en0=1.2.3.4", "en0=1.2.3/24", "en0=1.2.3.4/33",
                          "en0=fd12::3/129", "en0=1.2.3.4/x", "en0=1.2.3.4/-1"}) {
    // A valid entry comes first, so one bad entry fails the whole text, and the message quotes
    // only the bad entry.
    auto r = ParseInterfaceList(std::string("lo1=10.0.0.1/8,") + bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), fmt::format("bad interface entry \"{}\"", bad)) << bad;
  }
}

}  // namespace
}  // namespace emberslate::netutil
