/*
 * Decodes whole gzip or Brotli streams in 16384-byte chunks, appending each chunk's output, and
 * answers nothing unless the stream ended and used all its input.
 */
#include "testing/decompress.h"

#include <brotli/decode.h>
#include <zlib.h>

namespace emberslate::testing {

std::optional<std::string> Gunzip(std::string_view gz) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;  // gzip wrapper only
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  // The loop stops on any code but Z_OK. A truncated input ends with Z_BUF_ERROR, and only
  // Z_STREAM_END with no input left counts as whole.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof(buf);
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof(buf) - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

std::optional<std::string> Unbrotli(std::string_view br) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  size_t in_left = br.size();
  const auto* in = reinterpret_cast<const uint8_t*>(br.data());
  std::string out;
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The loop starts as if more output were needed so the first call runs; it ends on success, on
  // error, or on needing more input, which a truncated stream hits.
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[16384];
    size_t out_left = sizeof(buf);
    uint8_t* next = buf;
    rc = BrotliDecoderDecompressStream(s, &in_left, &in, &out_left, &next, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof(buf) - out_left);
  }
  BrotliDecoderDestroyInstance(s);
  // Trailing bytes after a complete stream leave in_left above zero and are rejected.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return std::nullopt;
  return out;
}

}  // namespace emberslate::testing
