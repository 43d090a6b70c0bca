#include "http/tickets.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace emberslate::http {

namespace {

int exIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool keyed(EVP_MAC_CTX* hmac, const TicketKeys::Key& key) {
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(
          OSSL_MAC_PARAM_KEY, const_cast<unsigned char*>(key.hmac.data()), key.hmac.size()),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end()};
  return EVP_MAC_CTX_set_params(hmac, params) == 1;
}

// OpenSSL's ticket callback: 1 sealed or opened, 2 opened and to be renewed, 0 not opened (a
// full handshake follows), -1 failure.
int ticketCallback(SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
                   EVP_MAC_CTX* hmac, int seal) {
  auto* keys = static_cast<TicketKeys*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), exIndex()));
  if (keys == nullptr) return -1;
  const auto now = TicketKeys::Clock::now();
  if (seal == 1) {
    const auto current = keys->Current(now);
    if (!current) return 0;  // no ticket this time
    const TicketKeys::Key& key = *current;
    std::memcpy(name, key.name.data(), key.name.size());
    if (RAND_bytes(iv, EVP_MAX_IV_LENGTH) != 1) return -1;
    if (EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.aes.data(), iv) != 1) return -1;
    return keyed(hmac, key) ? 1 : -1;
  }
  const auto found = keys->Find(name, now);
  if (!found) return 0;
  if (EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, found->key.aes.data(), iv) != 1) {
    return -1;
  }
  if (!keyed(hmac, found->key)) return -1;
  // A TLS 1.3 client uses a ticket once (browsers drop it once used), so a resumed connection
  // must hand out its successor; without one the client's next reconnect is a full handshake.
  return found->renew || SSL_version(ssl) >= TLS1_3_VERSION ? 2 : 1;
}

}  // namespace

void TicketKeys::dropExpiredLocked(Clock::time_point now) {
  // A key opens tickets for two periods from when it was made: one sealing, one after.
  std::erase_if(keys_, [&](const Key& k) { return now - k.made >= 2 * rotate_every_; });
}

std::optional<TicketKeys::Key> TicketKeys::Current(Clock::time_point now) {
  base::MutexLock lock(&mu_);
  dropExpiredLocked(now);
  if (keys_.empty() || now - keys_.front().made >= rotate_every_) {
    Key k{.made = now};
    if (RAND_bytes(k.name.data(), k.name.size()) != 1 ||
        RAND_bytes(k.aes.data(), k.aes.size()) != 1 ||
        RAND_bytes(k.hmac.data(), k.hmac.size()) != 1) {
      return std::nullopt;  // nothing safe to seal with: no ticket, a full handshake next time
    }
    keys_.insert(keys_.begin(), k);
    if (keys_.size() > 2) keys_.resize(2);
  }
  return keys_.front();
}

std::optional<TicketKeys::Found> TicketKeys::Find(const unsigned char* name,
                                                  Clock::time_point now) {
  base::MutexLock lock(&mu_);
  dropExpiredLocked(now);
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (std::memcmp(keys_[i].name.data(), name, keys_[i].name.size()) == 0) {
      return Found{.key = keys_[i], .renew = i > 0 || now - keys_[i].made >= rotate_every_};
    }
  }
  return std::nullopt;
}

void TicketKeys::Install(SSL_CTX* ctx) {
  SSL_CTX_set_ex_data(ctx, exIndex(), this);
  SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, ticketCallback);
  SSL_CTX_set_timeout(ctx, static_cast<long>(rotate_every_.count()));
  // Tickets carry the sessions: a server-side cache would only hold memory for them.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
}

}  // namespace emberslate::http
