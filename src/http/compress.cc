/*
 * Prepares gzip and Brotli copies of a file for serving, both at their strongest settings, and
 * keeps each copy only when it saves enough. An empty string stands for both a failed compression
 * and one not worth keeping. Files smaller than kCompressFrom are not compressed at all.
 */
#include "http/compress.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>

namespace emberslate::http {

// Compresses in a single Z_FINISH call into a buffer of deflateBound size, which is large enough
// for the whole output in one go.
std::string Gzip(std::string_view bytes) {
  z_stream z{};
  // 15 + 16: the largest window, in a gzip wrapper (whose header zlib leaves without a time).
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return "";
  }
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // The stream is freed before rc is checked, so it is released whether or not compression
  // succeeded.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return "";
  out.resize(z.total_out);
  return out;
}

std::string Brotli(std::string_view bytes, bool text) {
  // size goes into the encoder as the room available and comes back as the bytes it wrote.
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // A maximum of 0 means the input is too large to bound, so no attempt is made.
  if (size == 0) return "";
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return "";
  }
  out.resize(size);
  return out;
}

bool IsTextFile(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kText = {".html",        ".js",  ".css", ".json",
                                                            ".webmanifest", ".svg", ".txt"};
  // Only the part after the last dot counts: "app.min.JS" gives ".JS", which is lower-cased in
  // ASCII to ".js". A name with no dot is never treated as text.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return std::find(kText.begin(), kText.end(), ext) != kText.end();
}

Precompressed Precompress(std::string_view name, std::string_view bytes) {
  if (bytes.size() < kCompressFrom) return {};
  const bool text = IsTextFile(name);
  // A text file keeps any copy smaller than itself. Any other file must save a tenth: a 1000-byte
  // image needs a copy under 900 bytes.
  const size_t keep_below = text ? bytes.size() : bytes.size() - bytes.size() / 10;
  Precompressed out{.gzip = Gzip(bytes), .br = Brotli(bytes, text)};
  if (out.gzip.size() >= keep_below) out.gzip.clear();
  if (out.br.size() >= keep_below) out.br.clear();
  return out;
}

}  // namespace emberslate::http
