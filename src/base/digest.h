// SHA-1 and SHA-256 digests (OpenSSL) as lower-case hexadecimal text. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace emberslate::base {

std::string Sha1Hex(std::string_view data);
std::string Sha256Hex(std::string_view data);

// Raw 32-byte SHA-256 digest.
std::string Sha256(std::string_view data);

}  // namespace emberslate::base
