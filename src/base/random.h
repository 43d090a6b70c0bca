// Random identifiers and secrets from the system's cryptographic random source (OpenSSL's
// RAND_bytes). A failure of the source stops the process: there is no sensible fallback for a
// secret. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace emberslate::base {

// `n` random bytes.
std::string RandomBytes(size_t n);

// 2n lower-case hexadecimal characters made from n random bytes.
std::string RandomHex(size_t n);

// A new random id: 12 lower-case hexadecimal characters (6 random bytes).
std::string NewID();

// `n` random bytes as URL-safe base64 without padding.
std::string RandomToken(size_t n);

// URL-safe base64 without padding of `bytes`.
std::string Base64URL(std::string_view bytes);

// Standard base64 with padding of `bytes`, as data URLs and signatures carry it.
std::string Base64(std::string_view bytes);

// A uniformly distributed integer in [0, n) (n > 0), without modulo bias.
uint64_t RandomBelow(uint64_t n);

}  // namespace emberslate::base
