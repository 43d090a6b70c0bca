// Content codings of bodies sent as they were prepared once (the embedded web files): gzip and
// Brotli at their strongest settings, which cost time only when the forms are made.
//
// Standalone on purpose (zlib and libbrotlienc, nothing of this project): the build's embedding
// tool compiles this file too, so the forms made at build time and those made at start-up follow
// one rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace emberslate::http {

// Files smaller than this are sent as they are: a coding saves a few bytes at most, and costs the
// receiver a decoder and every cache a Vary entry.
inline constexpr size_t kCompressFrom = 256;

// `bytes` in gzip format at level 9 (deterministic: no time stamp, no file name), or "" when zlib
// failed (out of memory).
std::string Gzip(std::string_view bytes);

// `bytes` in Brotli format at quality 11; `text` tunes the encoder for UTF-8. "" when the encoder
// failed (out of memory).
std::string Brotli(std::string_view bytes, bool text);

// Whether a file named `name` ("app.js", "icons/icon-192.png") is text by its extension.
bool IsTextFile(std::string_view name);

// The forms of a file worth sending instead of its bytes; "" where there is none.
struct Precompressed {
  std::string gzip;
  std::string br;
};

// The gzip and Brotli forms of the file `name` holding `bytes`: none for a file under
// kCompressFrom, and a form only when it is smaller than `bytes`; for a file that is not text
// (usually compressed already, like a PNG) only when it saves at least a tenth.
Precompressed Precompress(std::string_view name, std::string_view bytes);

}  // namespace emberslate::http
