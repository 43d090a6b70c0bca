#include "http/limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace emberslate::http {
namespace {

using ::testing::ElementsAreArray;

TEST(ConnectionLimitsTest, DerivedFromTheOpenFileLimit) {
  struct Case {
    uint64_t files;
    size_t global, per_address;
  } cases[] = {
      {256, 192, 48},     {1024, 768, 192},
      {64, 16, 8},         // too small to keep the reserve: a floor, not nothing
      {10240, 7680, 256},  // a Mac's OPEN_MAX: one address is bounded on its own
      {20000, 8192, 256}, {UINT64_MAX, 8192, 256},
  };
  for (const auto& c : cases) {
    const ConnectionLimits l = ConnectionLimitsFor(c.files);
    EXPECT_EQ(l.max_connections, c.global) << c.files;
    EXPECT_EQ(l.max_per_address, c.per_address) << c.files;
  }
  EXPECT_GT(DefaultConnectionLimits().max_connections, 0u);
}

// Each case fills the table with connections (in order, so the first is the oldest), moves them
// to their phase, then admits one more and looks at what gave way.
TEST(ConnectionTableTest, WhoGivesWay) {
  struct Conn {
    std::string label;
    int listener;  // index into the case's reserves
    std::string address;
    Phase phase;
  };
  struct Case {
    std::string name;
    ConnectionLimits limits;
    std::vector<size_t> reserves;  // one listener each
    std::vector<Conn> open;
    int listener;
    std::string address;
    bool admitted;
    std::vector<std::string> evicted;
  };
  constexpr Phase S = Phase::kStalled, I = Phase::kIdle, B = Phase::kBusy;
  const Case cases[] = {
      {"room left", {4, 2}, {0}, {{"a1", 0, "A", S}}, 0, "A", true, {}},
      {"address full: its oldest evictable goes",
       {10, 2},
       {0},
       {{"a1", 0, "A", S}, {"a2", 0, "A", I}},
       0,
       "A",
       true,
       {"a1"}},
      {"address full: busy ones are skipped",
       {10, 2},
       {0},
       {{"a1", 0, "A", B}, {"a2", 0, "A", S}},
       0,
       "A",
       true,
       {"a2"}},
      {"address full of busy ones: refused, nothing evicted",
       {10, 2},
       {0},
       {{"a1", 0, "A", B}, {"a2", 0, "A", B}},
       0,
       "A",
       false,
       {}},
      {"address full: another address's idle ones do not help",
       {10, 1},
       {0},
       {{"b1", 0, "B", I}, {"a1", 0, "A", B}},
       0,
       "A",
       false,
       {}},
      {"global full: the newcomer's own address gives way first",
       {3, 3},
       {0},
       {{"b1", 0, "B", S}, {"b2", 0, "B", S}, {"a1", 0, "A", I}},
       0,
       "A",
       true,
       {"a1"}},
      {"global full: else the heaviest address",
       {3, 3},
       {0},
       {{"c1", 0, "C", S}, {"b1", 0, "B", S}, {"b2", 0, "B", I}},
       0,
       "A",
       true,
       {"b1"}},
      {"global full: the heaviest address with something to evict",
       {4, 4},
       {0},
       {{"b1", 0, "B", B}, {"b2", 0, "B", B}, {"b3", 0, "B", B}, {"c1", 0, "C", I}},
       0,
       "A",
       true,
       {"c1"}},
      {"global full of busy ones: refused",
       {2, 2},
       {0},
       {{"b1", 0, "B", B}, {"c1", 0, "C", B}},
       0,
       "A",
       false,
       {}},
      // a1 opened first but went idle after a2 had started its header.
      {"oldest means longest in its phase",
       {10, 2},
       {0},
       {{"a1", 0, "A", I}, {"a2", 0, "A", S}},
       0,
       "A",
       true,
       {"a2"}},
      // Listener 1 keeps 2 connections for itself: the shared pool is 2.
      {"a reserve keeps room while others fill the rest",
       {4, 4},
       {0, 2},
       {{"b1", 0, "B", B}, {"b2", 0, "B", B}},
       1,
       "L",
       true,
       {}},
      {"others cannot use the reserve",
       {4, 4},
       {0, 2},
       {{"b1", 0, "B", B}, {"b2", 0, "B", B}},
       0,
       "C",
       false,
       {}},
      {"past its reserve a listener shares like the others",
       {4, 4},
       {0, 2},
       {{"l1", 1, "L", B}, {"l2", 1, "L", B}, {"b1", 0, "B", B}, {"b2", 0, "B", I}},
       1,
       "L",
       true,
       {"b2"}},
      {"evicting inside a reserve frees nothing shared",
       {3, 3},
       {0, 1},
       {{"l1", 1, "L", I}, {"b1", 0, "B", B}, {"b2", 0, "B", B}},
       0,
       "C",
       false,
       {}},
  };
  for (const auto& c : cases) {
    ConnectionTable table(c.limits);
    std::vector<ConnectionTable::Id> listeners;
    for (size_t r : c.reserves) listeners.push_back(table.AddListener(r));
    std::map<ConnectionTable::Id, std::string> labels;
    std::vector<ConnectionTable::Id> ids;
    for (const auto& o : c.open) {
      auto a = table.Admit(listeners[o.listener], o.address);
      ASSERT_TRUE(a.admitted && a.evicted.empty()) << c.name << ": setting up " << o.label;
      labels[a.id] = o.label;
      ids.push_back(a.id);
    }
    // Phases are set in the order of opening, so "since" follows the same order.
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_TRUE(table.SetPhase(ids[i], c.open[i].phase));
    const size_t before = table.CountForTest();
    auto a = table.Admit(listeners[c.listener], c.address);
    EXPECT_EQ(a.admitted, c.admitted) << c.name;
    std::vector<std::string> evicted;
    for (auto id : a.evicted) evicted.push_back(labels[id]);
    EXPECT_THAT(evicted, ElementsAreArray(c.evicted)) << c.name;
    EXPECT_EQ(table.CountForTest(), before - a.evicted.size() + (a.admitted ? 1 : 0)) << c.name;
    // An evicted connection is out: its next phase change tells its owner to close.
    for (auto id : a.evicted) EXPECT_FALSE(table.SetPhase(id, Phase::kBusy)) << c.name;
  }
}

TEST(ConnectionTableTest, RemovingAndReleasing) {
  ConnectionTable table({.max_connections = 2, .max_per_address = 2});
  const auto reserved = table.AddListener(1);
  const auto plain = table.AddListener(0);
  // The reserve leaves one shared place.
  auto a1 = table.Admit(plain, "A");
  ASSERT_TRUE(a1.admitted);
  ASSERT_TRUE(table.SetPhase(a1.id, Phase::kBusy));
  EXPECT_FALSE(table.Admit(plain, "B").admitted);
  // Once the reserved listener stops, its place is shared again.
  table.ReleaseListener(reserved);
  auto b1 = table.Admit(plain, "B");
  EXPECT_TRUE(b1.admitted);
  EXPECT_EQ(table.CountFromForTest("B"), 1u);
  table.Remove(b1.id);
  table.Remove(b1.id);  // a second removal (after an eviction, say) changes nothing
  EXPECT_EQ(table.CountFromForTest("B"), 0u);
  EXPECT_EQ(table.CountForTest(), 1u);
  // Out of descriptors: only stalled or idle connections can go, oldest first.
  EXPECT_FALSE(table.EvictOldest());
  auto c1 = table.Admit(plain, "C");
  ASSERT_TRUE(c1.admitted);
  EXPECT_EQ(table.EvictOldest(), c1.id);
  EXPECT_EQ(table.CountForTest(), 1u);
}

}  // namespace
}  // namespace emberslate::http
