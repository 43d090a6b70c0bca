/*
 * Random bytes from OpenSSL's RAND_bytes and the encodings built on them: hex ids, unpadded
 * URL-safe base64 tokens, padded standard base64, and unbiased integers below a bound. Every
 * random function here draws through RandomBytes, so a failing source aborts the process whichever
 * one asked.
 */
#include "base/random.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/text.h"

namespace emberslate::base {

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  // An empty request skips the call. RAND_bytes gives 1 on success; anything else prints OpenSSL's
  // queued error and aborts.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fprintf(stderr, "emberslate: the system's random source failed: %s\n",
                 ERR_error_string(ERR_get_error(), nullptr));
    std::abort();
  }
  return out;
}

std::string RandomHex(size_t n) { return HexEncode(RandomBytes(n)); }

// Six bytes give 12 hex characters, 48 random bits.
std::string NewID() { return RandomHex(6); }

std::string Base64URL(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // ceil(4n/3) characters, e.g. 2 bytes give (8+2)/3 = 3.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes packed into 24 bits, cut into four 6-bit indices from the top.
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte gives 2 characters and two give 3, with no '=' padding. For example "f"
  // (0x66) gives indices 25 and 32, which is "Zg".
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = p[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL, hence the +1. n
  // excludes the NUL, so the resize drops it: 2 bytes reserve 5, and n is 4.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string RandomToken(size_t n) { return Base64URL(RandomBytes(n)); }

uint64_t RandomBelow(uint64_t n) {
  // Rejection sampling: values in the incomplete last block of size n would favour small results.
  const uint64_t limit =
      std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % n;
  for (;;) {
    uint64_t v;
    const std::string b = RandomBytes(sizeof v);
    // Host byte order; any order is equally uniform.
    std::memcpy(&v, b.data(), sizeof v);
    if (v < limit) return v % n;
  }
}

}  // namespace emberslate::base
