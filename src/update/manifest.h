// What the update server publishes and what makes it trustworthy: the release manifest and its
// file entries, the order of version texts, the addresses downloads may come from, and the
// Ed25519 signature that ties a file entry to the release key. Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace emberslate::update {

// The product's web site: the only host (with "www.") downloads may come from.
inline constexpr const char* kWebSiteDomain = "emberslate.app";
inline constexpr const char* kManifestURL = "https://emberslate.app/download/latest.json";
inline constexpr const char* kDownloadPage = "https://emberslate.app/download";
// The public half of the release key, standard Base64 of its 32 bytes. The private half never
// enters the repository; scripts/sign-release signs with it.
inline constexpr const char* kReleaseKey = "a/8Ndg0TJM1T8gKrZSrpNfcpm2CN/1V6E1W9lRUxhjo=";

// The manifest is read up to this many bytes; a download may be at most kMaxDownload bytes.
inline constexpr size_t kMaxManifestBytes = 1 << 20;
inline constexpr int64_t kMaxDownloadBytes = int64_t{150} << 20;

// One downloadable file of a release.
struct File {
  std::string name;    // the name to save under; only its last path element counts
  std::string kind;    // "dmg" on the Mac
  std::string arch;    // empty: any
  int64_t size = 0;    // shown, not enforced
  std::string sha256;  // hex, either case
  std::string url;
  std::string sig;  // standard Base64 of a 64-byte Ed25519 signature; left out when empty
};

struct Manifest {
  std::string product;
  std::string version;  // required
  std::string date;
  std::string notes;
  std::vector<File> files;
};

// Keys in declared order; `sig` left out when empty.
base::Json ToJson(const File& f);
base::Json ToJson(const Manifest& m);
// The repository's JSON reading rules (unknown members ignored, names matched without regard to
// case, null as empty); a member of the wrong type fails naming it.
base::Result<File> FileFromJson(const base::Json& j);
base::Result<Manifest> ManifestFromJson(const base::Json& j);

// -1, 0 or +1: "v1.2.3" = "1.2.3", "1.2.10" > "1.2.9", "1.3" = "1.3.0", "1.2.3" > "1.2.3-beta",
// "1.2.3-beta" < "1.2.3-rc", "1.2.3+build" < "1.2.3", "1.2.3.4" counts as 1.2.0.
int CompareVersions(std::string_view a, std::string_view b);

// Whether downloads may come from `url`: https on kWebSiteDomain or "www." and it, any port.
bool AllowedURL(std::string_view url);

// The 32 raw bytes of a standard-Base64 public key; fails with "bad release key" otherwise.
base::Result<std::string> DecodeKey(std::string_view base64);

// Checks `f.sig` against `pub` (32 raw bytes). Fails with "no release key in this build",
// "missing or malformed signature" or "signature does not match the EmberSlate release key".
base::Result<void> VerifySig(std::string_view pub, std::string_view version, const File& f);

namespace internal {

// The bytes an entry's signature covers (what VerifySig checks; declared for the tests that
// sign entries).
std::string signedMessage(std::string_view version, const File& f);

}  // namespace internal

}  // namespace emberslate::update
