// The keys of TLS session tickets, so a phone that comes back (after Wi-Fi sleep, a tab switch, a
// new connection for the next request) resumes its session instead of paying a full handshake.
// The keys exist only in memory, are random, and rotate: tickets are sealed with the newest key;
// the one before still opens them (asking the client to take a new ticket), older ones are gone.
// Safe from any thread.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace emberslate::http {

class TicketKeys {
 public:
  using Clock = std::chrono::steady_clock;

  struct Key {
    std::array<unsigned char, 16> name;
    std::array<unsigned char, 32> aes;
    std::array<unsigned char, 32> hmac;
    Clock::time_point made;
  };

  // A key seals tickets for `rotate_every`, then opens them for as long again.
  explicit TicketKeys(std::chrono::seconds rotate_every = std::chrono::hours(1))
      : rotate_every_(rotate_every) {}

  // The key that seals a new ticket at `now`, made anew when the newest is too old; nothing when
  // no random key could be made.
  std::optional<Key> Current(Clock::time_point now);
  // The key named `name` if it still opens tickets at `now`; `renew` tells whether the client
  // should get a ticket under the newest key.
  struct Found {
    Key key;
    bool renew = false;
  };
  std::optional<Found> Find(const unsigned char* name, Clock::time_point now);

  // Seals and opens the tickets of `ctx` with these keys, which must outlive it; a ticket lives
  // as long as a key seals, so any ticket a client still holds can be opened.
  void Install(SSL_CTX* ctx);

 private:
  void dropExpiredLocked(Clock::time_point now) REQUIRES(mu_);

  const std::chrono::seconds rotate_every_;
  base::Mutex mu_;
  std::vector<Key> keys_ GUARDED_BY(mu_);  // newest first, at most two
};

}  // namespace emberslate::http
