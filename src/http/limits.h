// Connection accounting for a Runtime: how many connections each remote address and all servers
// together may hold open, and which connection gives way when a new one arrives at a full table.
// Pure bookkeeping, no sockets: the runtime asks it what to admit and what to close, and closes.
//
// A connection is stalled (TLS handshake or request header still being read), idle (kept alive
// between requests, or in its lingering close) or busy (a request in progress: body being read,
// handler running, answer being written). Stalled and idle connections may be evicted, oldest
// first (the one longest in its current evictable phase); busy ones never are. So one client's
// flood of half-open connections can delay neither its own fresh requests nor anybody else's.
//
// A listener may hold a reserve: that many connections of the global budget are set aside for it
// alone. Its connections use the reserve first and then the shared remainder like any other; the
// connections of other listeners never use the reserve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace emberslate::http {

struct ConnectionLimits {
  size_t max_connections = 0;  // across all servers of the runtime
  size_t max_per_address = 0;  // from one remote IP address, across all servers
};

// Derived from the process's soft open-file limit at the time of the call: room is kept for the
// program's own files, logs, pipes and listeners (a quarter of the limit, at least 64 files),
// the rest is the global cap, at most 8192; one address may hold a quarter of that (at least 8,
// at most 256). With the usual limit of 256 that is 192 connections, 48 from one address.
ConnectionLimits DefaultConnectionLimits();
// The same from a given soft limit.
ConnectionLimits ConnectionLimitsFor(uint64_t open_file_limit);

enum class Phase { kStalled, kIdle, kBusy };

class ConnectionTable {
 public:
  using Id = uint64_t;

  explicit ConnectionTable(ConnectionLimits limits) : limits_(limits) {}

  // A new listener holding `reserved` connections for itself; gives its identity.
  Id AddListener(size_t reserved);
  // The listener stopped: its reserve is given back. Its remaining connections stay counted
  // until they are removed.
  void ReleaseListener(Id listener);

  struct Admission {
    bool admitted = false;
    Id id = 0;                // the new connection, when admitted
    std::vector<Id> evicted;  // connections to close now; already out of the table
  };
  // A new connection from `address` (an IP address, no port) on `listener`, stalled. Makes room
  // by evicting when a cap is reached; when room cannot be made, nothing is evicted and the new
  // connection is refused.
  Admission Admit(Id listener, const std::string& address);

  // The connection moved to `phase`. False when it is no longer in the table (evicted): the
  // caller must close it rather than go on.
  bool SetPhase(Id id, Phase phase);
  // The connection closed. Unknown ids (already evicted) are ignored.
  void Remove(Id id);
  // The oldest stalled or idle connection of any address, out of the table; for when the process
  // runs out of descriptors.
  std::optional<Id> EvictOldest();

  // The connections in the table, of any address or of `address`.
  size_t CountForTest() const { return entries_.size(); }
  size_t CountFromForTest(const std::string& address) const;

 private:
  struct Entry {
    Id listener;
    std::string address;
    Phase phase;
    uint64_t since;  // order of entering the phase; smaller is older
  };
  struct Listener {
    size_t reserved = 0;
    size_t count = 0;
    bool released = false;
  };

  size_t sharedUsed() const;
  size_t sharedCap() const;
  bool usesShared(Id listener) const;  // one more connection would come from the shared pool
  bool freesShared(const Entry& e) const;
  std::optional<Id> oldestEvictable(const std::string& address, bool must_free_shared) const;
  void detach(Id id);
  void attach(Id id, Entry e);

  ConnectionLimits limits_;
  uint64_t clock_ = 0;
  Id next_id_ = 1;
  std::map<Id, Entry> entries_;
  std::map<std::string, std::set<Id>> by_address_;
  std::map<Id, Listener> listeners_;
};

}  // namespace emberslate::http
