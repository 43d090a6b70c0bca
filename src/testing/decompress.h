// Decoders of the content codings the server sends (gzip, Brotli), for tests that check a
// compressed body against the bytes it stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace emberslate::testing {

// The bytes a whole gzip stream stands for; nothing when `gz` is not one (or has bytes after it).
std::optional<std::string> Gunzip(std::string_view gz);

// The bytes a whole Brotli stream stands for; nothing when `br` is not one.
std::optional<std::string> Unbrotli(std::string_view br);

}  // namespace emberslate::testing
