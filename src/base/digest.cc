/*
 * Hashes byte strings with OpenSSL's one-shot SHA-1 and SHA-256 functions, giving either raw
 * digest bytes or their hexadecimal text.
 */
#include "base/digest.h"

#include <openssl/sha.h>

#include "base/text.h"

namespace emberslate::base {

std::string Sha1Hex(std::string_view data) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

std::string Sha256(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  // Returns all 32 raw bytes, which may include NULs, so callers must not treat the result as
  // text.
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256(data)); }

}  // namespace emberslate::base
