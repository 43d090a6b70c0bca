/*
 * Builds the served forms of web files: each WebFile holds views of its plain, gzip and Brotli
 * bytes with a tag per form, and WebFiles maps names to them. Embedded tables hand in views of
 * bytes the program keeps. Files built at run time own their bytes through a shared Owned block
 * that copies share.
 */
#include "server/web_files.h"

#include "base/digest.h"
#include "http/compress.h"

namespace emberslate::server {

namespace {

// The tag is the first 16 hex digits of the bytes' SHA-256 in double quotes, so each form of a
// file gets its own tag.
WebBody tagged(std::string_view bytes) {
  return {.bytes = bytes, .etag = "\"" + base::Sha256Hex(bytes).substr(0, 16) + "\""};
}

}  // namespace

WebFile::WebFile(std::string_view identity, std::string_view gzip, std::string_view br,
                 std::shared_ptr<const Owned> owned)
    : identity_(tagged(identity)), owned_(std::move(owned)) {
  // An empty form stays default, and Coded and HasCodings treat empty bytes as absent.
  if (!gzip.empty()) gzip_ = tagged(gzip);
  if (!br.empty()) br_ = tagged(br);
}

WebFile WebFile::Static(std::string_view identity, std::string_view gzip, std::string_view br) {
  return WebFile(identity, gzip, br, nullptr);
}

WebFile WebFile::New(std::string_view name, std::string bytes) {
  http::Precompressed forms = http::Precompress(name, bytes);
  auto owned = std::make_shared<const Owned>(Owned{
      .identity = std::move(bytes), .gzip = std::move(forms.gzip), .br = std::move(forms.br)});
  // Moving the shared pointer leaves the strings where they are, so the views taken above stay
  // valid.
  return WebFile(owned->identity, owned->gzip, owned->br, owned);
}

const WebBody* WebFile::Coded(std::string_view coding) const {
  // Any coding other than gzip or br gives null.
  const WebBody* body = coding == "gzip" ? &gzip_ : coding == "br" ? &br_ : nullptr;
  return body && !body->bytes.empty() ? body : nullptr;
}

WebFiles WebFiles::FromTable(std::span<const Embedded> table) {
  WebFiles files;
  for (const Embedded& f : table) {
    // emplace keeps the first entry when the table repeats a name.
    files.files_.emplace(std::string(f.name), WebFile::Static(f.identity, f.gzip, f.br));
  }
  return files;
}

WebFiles WebFiles::ForTest(const std::map<std::string, std::string_view>& files) {
  WebFiles out;
  for (const auto& [name, bytes] : files)
    out.files_.emplace(name, WebFile::New(name, std::string(bytes)));
  return out;
}

std::optional<std::string_view> WebFiles::ReadForTest(std::string_view name) const {
  const WebFile* file = Find(name);
  if (!file) return std::nullopt;
  return file->Identity().bytes;
}

const WebFile* WebFiles::Find(std::string_view name) const {
  const auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace emberslate::server
