// The update checker: fetches the release manifest from the update server and downloads one file
// of a release after proving that its entry is signed with the release key; the bytes are hashed
// while they stream to disk and must match the signed digest. Installing is the application's
// work. Holds no state between calls; any number of threads may use one Checker at once.
#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "update/manifest.h"

namespace emberslate::update {

// Whether Download checks the file's address with AllowedURL.
enum class AnyHost { kNo, kYes };

// The site could not be reached at all (no connection, no name, a time-out, a refused or broken
// TLS handshake, a connection cut): what such a failed transfer's error Is(), whatever libcurl's
// own text says. An untrusted certificate is not one.
extern const base::Error kUnreachable;

class Checker {
 public:
  struct Options {
    // The manifest's address; empty: kManifestURL.
    std::string url;
    // The release key, 32 raw bytes; empty: kReleaseKey.
    std::string pub;
    // A PEM file of certificate authorities trusted for these requests besides the system's;
    // empty: the system's only.
    std::string ca_file;
    // The time limits of one manifest request and of one download.
    std::chrono::milliseconds fetch_limit = std::chrono::seconds(30);
    std::chrono::milliseconds download_limit = std::chrono::minutes(10);
  };

  explicit Checker(Options options);

  // One GET of the manifest (User-Agent "EmberSlate-Updater"), bounded by `ctx` and fetch_limit.
  // Fails with "update server answered HTTP %d", "bad update manifest: …" (also past
  // kMaxManifestBytes), "update manifest has no version", or the transport's error.
  base::Result<Manifest> Fetch(const base::ContextPtr& ctx) const;

  // Downloads `f` of release `version` into `folder` (made with its parents, mode 0700) and gives
  // the saved file's path (the last element of `f.name`). In order: the address check (unless
  // kYes: "update URL is not on emberslate.app"), the signature (VerifySig's errors), "bad sha256
  // in manifest", "bad file name in manifest", the GET ("download failed: HTTP %d"), the body
  // streamed into "<name>.part" (mode 0600, never through a symbolic link) while hashed, "download
  // too large" past kMaxDownloadBytes, "checksum mismatch (got %x)", and the rename to the plain
  // name. Every failure after the .part file was made removes it, except a failed rename.
  // Cancelling `ctx` (the application stopping) ends the transfer.
  base::Result<std::string> Download(const base::ContextPtr& ctx, std::string_view version,
                                     const std::string& folder, AnyHost any_host,
                                     const File& f) const;

 private:
  Options o_;
};

}  // namespace emberslate::update
