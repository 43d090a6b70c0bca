#include "update/manifest.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "update/curl_api.h"

namespace emberslate::update {

namespace {

constexpr std::string_view kSignaturePrefix = "emberslate-update-v1\n";
constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

// The value of one Base64 digit of the standard alphabet, or -1.
int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard padded Base64, read strictly: whole groups of four, only the alphabet, "=" only as the
// padding of the last group, and the unused low bits of the last digit zero. Every byte string
// then has exactly one accepted spelling, so a key or a signature cannot be written two ways.
bool decodeBase64(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = 0;
      if (k < 4 - static_cast<size_t>(pad)) {
        d = base64Digit(text[i + k]);
        if (d < 0) return false;
      }
      group = group << 6 | static_cast<uint32_t>(d);
    }
    if (pad == 2 && (group & 0xFFFF) != 0) return false;
    if (pad == 1 && (group & 0xFF) != 0) return false;
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return true;
}

// One dotted piece of a version: a decimal number, or 0 when it is anything else (empty, a sign,
// letters, a number too large).
uint64_t versionNumber(std::string_view piece) {
  if (piece.empty()) return 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return n;
}

struct Version {
  std::array<uint64_t, 3> numbers{};
  std::string_view tag;
};

Version parseVersion(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  std::string_view core = text;
  if (const size_t cut = text.find_first_of("-+"); cut != std::string_view::npos) {
    core = text.substr(0, cut);
    v.tag = text.substr(cut + 1);
  }
  // The third piece keeps whatever dots follow, so "1.2.3.4" is 1.2 with an unreadable third.
  for (size_t i = 0; i < 3 && !core.empty(); ++i) {
    const size_t dot = i < 2 ? core.find('.') : std::string_view::npos;
    v.numbers[i] = versionNumber(core.substr(0, dot));
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return v;
}

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

}  // namespace

base::Json ToJson(const File& f) {
  base::Json j = base::Json::object();
  j["name"] = f.name;
  j["kind"] = f.kind;
  j["arch"] = f.arch;
  j["size"] = f.size;
  j["sha256"] = f.sha256;
  j["url"] = f.url;
  if (!f.sig.empty()) j["sig"] = f.sig;
  return j;
}

base::Json ToJson(const Manifest& m) {
  base::Json j = base::Json::object();
  j["product"] = m.product;
  j["version"] = m.version;
  j["date"] = m.date;
  j["notes"] = m.notes;
  j["files"] = base::ToJson(m.files);
  return j;
}

// Found by the list reader of base/json.h, which names each entry's path.
base::Result<void> FromJson(const base::Json& value, const std::string& path, File& out) {
  base::ObjectReader r(value, path);
  r.Read("name", out.name)
      .Read("kind", out.kind)
      .Read("arch", out.arch)
      .Read("size", out.size)
      .Read("sha256", out.sha256)
      .Read("url", out.url)
      .Read("sig", out.sig);
  return r.Finish();
}

base::Result<File> FileFromJson(const base::Json& j) {
  File f;
  if (auto r = FromJson(j, "", f); !r) return base::Fail(r.error());
  return f;
}

base::Result<Manifest> ManifestFromJson(const base::Json& j) {
  Manifest m;
  base::ObjectReader r(j, "");
  r.Read("product", m.product)
      .Read("version", m.version)
      .Read("date", m.date)
      .Read("notes", m.notes)
      .Read("files", m.files);
  if (auto done = r.Finish(); !done) return base::Fail(done.error());
  return m;
}

int CompareVersions(std::string_view a, std::string_view b) {
  const Version va = parseVersion(a);
  const Version vb = parseVersion(b);
  for (size_t i = 0; i < va.numbers.size(); ++i) {
    if (va.numbers[i] != vb.numbers[i]) return va.numbers[i] < vb.numbers[i] ? -1 : 1;
  }
  if (va.tag == vb.tag) return 0;
  // A release is newer than any of its pre-releases.
  if (va.tag.empty()) return 1;
  if (vb.tag.empty()) return -1;
  return va.tag < vb.tag ? -1 : 1;
}

bool AllowedURL(std::string_view url) {
  // The check parses with the same parser that later fetches the address, so the two cannot
  // disagree about which host an odd address names.
  const auto api = LoadCurl();
  if (!api) return false;
  const CurlApi& c = **api;
  std::unique_ptr<CURLU, decltype(c.url_cleanup)> u(c.url(), c.url_cleanup);
  if (!u) return false;
  const std::string text(url);
  if (c.url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;

  auto part = [&](CURLUPart which, std::string& out) {
    char* value = nullptr;
    if (c.url_get(u.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return false;
    out = value;
    c.free(value);
    return true;
  };
  std::string scheme, host;
  if (!part(CURLUPART_SCHEME, scheme) || !part(CURLUPART_HOST, host)) return false;
  if (!base::EqualFoldASCII(scheme, "https")) return false;
  host = base::ToLowerASCII(host);
  return host == kWebSiteDomain || host == std::string("www.") + kWebSiteDomain;
}

std::string internal::signedMessage(std::string_view version, const File& f) {
  std::string m(kSignaturePrefix);
  m.append(version).append("\n");
  m.append(f.name).append("\n");
  m.append(base::ToLowerASCII(f.sha256)).append("\n");
  m.append(f.url);
  return m;
}

base::Result<std::string> DecodeKey(std::string_view base64) {
  std::string raw;
  if (!decodeBase64(base64, raw) || raw.size() != kPublicKeyBytes) {
    return base::Fail("bad release key");
  }
  return raw;
}

base::Result<void> VerifySig(std::string_view pub, std::string_view version, const File& f) {
  if (pub.size() != kPublicKeyBytes) return base::Fail("no release key in this build");
  std::string sig;
  if (!decodeBase64(f.sig, sig) || sig.size() != kSignatureBytes) {
    return base::Fail("missing or malformed signature");
  }
  auto mismatch = [] {
    // A refusal leaves OpenSSL's reasons on this thread's queue, where a later TLS handshake on
    // the same thread would find them.
    ERR_clear_error();
    return base::Fail("signature does not match the EmberSlate release key");
  };
  std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub.data()), pub.size()));
  if (!key) return mismatch();
  std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return mismatch();
  }
  const std::string message = internal::signedMessage(version, f);
  const int ok =
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (ok != 1) return mismatch();
  return {};
}

}  // namespace emberslate::update
