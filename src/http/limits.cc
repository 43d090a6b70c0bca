/*
 * Derives the connection caps from the open-file limit and keeps the ConnectionTable that admits,
 * re-phases and evicts connections. The table holds three maps: entries_ by id, by_address_ as the
 * set of ids per address, and listeners_ with each listener's reserve and live count. attach and
 * detach keep the three in step. clock_ increases by one at each stamp, so among entries the
 * smallest `since` is the one longest in its phase. Admit evicts until both caps have room, and
 * puts every eviction back when it cannot make room.
 */
#include "http/limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace emberslate::http {

namespace {
constexpr uint64_t kMaxConnections = 8192;
constexpr uint64_t kMaxPerAddress = 256;
}  // namespace

ConnectionLimits ConnectionLimitsFor(uint64_t open_file_limit) {
  // An unlimited soft limit still has to fit the kernel's own table.
  const uint64_t files = std::min<uint64_t>(open_file_limit, 1 << 20);
  // With 256 files: reserve max(64, 64) = 64, global min(8192, 192) = 192, and per address max(8,
  // 48) = 48.
  const uint64_t reserve = std::max<uint64_t>(64, files / 4);
  // Past a few thousand connections the program is being attacked, not used: a home network's
  // phones hold a handful each. Bounding the caps keeps memory bounded on a Mac whose limit is
  // high, and one address's flood evicting its own stalled connections instead of growing.
  const uint64_t global =
      std::min<uint64_t>(kMaxConnections, files > reserve + 16 ? files - reserve : 16);
  return {.max_connections = static_cast<size_t>(global),
          .max_per_address = static_cast<size_t>(
              std::min<uint64_t>(kMaxPerAddress, std::max<uint64_t>(8, global / 4)))};
}

ConnectionLimits DefaultConnectionLimits() {
  rlimit r{};
  // If getrlimit fails, the caps for a limit of 256 are used.
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return ConnectionLimitsFor(256);
  return ConnectionLimitsFor(r.rlim_cur == RLIM_INFINITY ? UINT64_MAX : r.rlim_cur);
}

ConnectionTable::Id ConnectionTable::AddListener(size_t reserved) {
  // Listener ids and connection ids come from the same counter, so the two never share a value.
  const Id id = next_id_++;
  listeners_[id] = Listener{.reserved = reserved};
  return id;
}

void ConnectionTable::ReleaseListener(Id listener) {
  auto it = listeners_.find(listener);
  if (it == listeners_.end()) return;
  // A released listener that still has connections stays in the map with no reserve, so detach can
  // count it down; detach erases it when the last one goes.
  it->second.reserved = 0;
  it->second.released = true;
  if (it->second.count == 0) listeners_.erase(it);
}

size_t ConnectionTable::sharedUsed() const {
  size_t used = 0;
  // Only connections past a listener's reserve count as shared. A listener with reserve 2 and 3
  // connections uses 1 shared place.
  for (const auto& [id, l] : listeners_) used += l.count > l.reserved ? l.count - l.reserved : 0;
  return used;
}

size_t ConnectionTable::sharedCap() const {
  size_t reserved = 0;
  for (const auto& [id, l] : listeners_) reserved += l.reserved;
  // Limits of 4 with reserves 0 and 2 leave 2 shared places; reserves above the cap leave none.
  return limits_.max_connections > reserved ? limits_.max_connections - reserved : 0;
}

bool ConnectionTable::usesShared(Id listener) const {
  auto it = listeners_.find(listener);
  // With reserve 2 and count 2, the next connection draws on the shared pool. An unknown listener
  // is treated as having no reserve.
  return it == listeners_.end() || it->second.count >= it->second.reserved;
}

bool ConnectionTable::freesShared(const Entry& e) const {
  auto it = listeners_.find(e.listener);
  // Strictly above the reserve: at count == reserved, removing a connection frees room in the
  // reserve, which no other listener may use.
  return it == listeners_.end() || it->second.count > it->second.reserved;
}

std::optional<ConnectionTable::Id> ConnectionTable::oldestEvictable(const std::string& address,
                                                                    bool must_free_shared) const {
  auto a = by_address_.find(address);
  if (a == by_address_.end()) return std::nullopt;
  std::optional<Id> best;
  uint64_t best_since = 0;
  for (Id id : a->second) {
    const Entry& e = entries_.at(id);
    if (e.phase == Phase::kBusy || (must_free_shared && !freesShared(e))) continue;
    if (!best || e.since < best_since) {
      best = id;
      best_since = e.since;
    }
  }
  return best;
}

// Unknown ids are ignored, so a second removal after an eviction does nothing. An address whose
// set empties is dropped from by_address_.
void ConnectionTable::detach(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  const Entry& e = it->second;
  if (auto a = by_address_.find(e.address); a != by_address_.end()) {
    a->second.erase(id);
    if (a->second.empty()) by_address_.erase(a);
  }
  if (auto l = listeners_.find(e.listener); l != listeners_.end()) {
    --l->second.count;
    if (l->second.released && l->second.count == 0) listeners_.erase(l);
  }
  entries_.erase(it);
}

void ConnectionTable::attach(Id id, Entry e) {
  by_address_[e.address].insert(id);
  // Only listeners still in the map are counted; the entry is stored either way.
  if (auto l = listeners_.find(e.listener); l != listeners_.end()) ++l->second.count;
  entries_.emplace(id, std::move(e));
}

ConnectionTable::Admission ConnectionTable::Admit(Id listener, const std::string& address) {
  const auto address_full = [&] {
    auto a = by_address_.find(address);
    return a != by_address_.end() && a->second.size() >= limits_.max_per_address;
  };
  // A listener still inside its reserve is never held back by a full shared pool.
  const auto global_full = [&] { return usesShared(listener) && sharedUsed() >= sharedCap(); };

  Admission out;
  // Copies of the evicted entries, stamps included, so a refusal can put them back exactly as they
  // were.
  std::vector<std::pair<Id, Entry>> taken;
  while (address_full() || global_full()) {
    std::optional<Id> victim;
    // For the per-address cap, any evictable connection of the newcomer's own address may go,
    // since only those make room there.
    if (address_full()) {
      victim = oldestEvictable(address, false);
    } else {
      victim = oldestEvictable(address, true);
      // Otherwise the heaviest address with something to give way pays for the newcomer.
      if (!victim) {
        size_t most = 0;
        // Address sizes count busy connections too. An address is taken only if it is strictly
        // larger than the best so far and has an evictable connection, so among equal sizes the
        // first in map order wins.
        for (const auto& [addr, ids] : by_address_) {
          if (ids.size() <= most) continue;
          if (auto v = oldestEvictable(addr, true)) {
            victim = v;
            most = ids.size();
          }
        }
      }
    }
    if (!victim) {
      for (auto& [id, e] : taken) attach(id, std::move(e));
      return out;
    }
    taken.emplace_back(*victim, entries_.at(*victim));
    detach(*victim);
  }
  for (const auto& [id, e] : taken) out.evicted.push_back(id);
  out.admitted = true;
  // The newcomer enters stalled with the newest stamp, so it is the last of its address to be
  // evicted.
  out.id = next_id_++;
  attach(
      out.id,
      Entry{.listener = listener, .address = address, .phase = Phase::kStalled, .since = clock_++});
  return out;
}

bool ConnectionTable::SetPhase(Id id, Phase phase) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  // Reporting the phase a connection is already in keeps its stamp, so it does not look younger.
  if (it->second.phase != phase) {
    it->second.phase = phase;
    it->second.since = clock_++;
  }
  return true;
}

void ConnectionTable::Remove(Id id) { detach(id); }

// Ignores addresses, listeners and reserves: any stalled or idle connection may go.
std::optional<ConnectionTable::Id> ConnectionTable::EvictOldest() {
  std::optional<Id> best;
  uint64_t best_since = 0;
  for (const auto& [id, e] : entries_) {
    if (e.phase == Phase::kBusy) continue;
    if (!best || e.since < best_since) {
      best = id;
      best_since = e.since;
    }
  }
  if (best) detach(*best);
  return best;
}

size_t ConnectionTable::CountFromForTest(const std::string& address) const {
  auto a = by_address_.find(address);
  return a == by_address_.end() ? 0 : a->second.size();
}

}  // namespace emberslate::http
