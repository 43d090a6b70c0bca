// Where the program looks for updates. A Mac build always asks the product's update server and
// trusts only the built-in release key. On other hosts (the simulated Mac) three environment
// variables can point it at a test server instead: EMBERSLATE_UPDATE_MANIFEST (the manifest's
// address; downloads may then come from any host), EMBERSLATE_UPDATE_KEY (the Base64 public key
// used instead of the built-in one) and EMBERSLATE_UPDATE_CA (a PEM file of authorities trusted
// for these requests besides the system's).
#pragma once

#include "base/error.h"
#include "update/checker.h"

namespace emberslate::app {

inline constexpr const char* kUpdateManifestEnv = "EMBERSLATE_UPDATE_MANIFEST";
inline constexpr const char* kUpdateKeyEnv = "EMBERSLATE_UPDATE_KEY";
inline constexpr const char* kUpdateCAEnv = "EMBERSLATE_UPDATE_CA";

struct UpdateSource {
  update::Checker::Options checker;
  update::AnyHost any_host = update::AnyHost::kNo;
};

// This host's update source. Fails with "EMBERSLATE_UPDATE_KEY: bad release key" when that
// variable does not hold a key.
base::Result<UpdateSource> HostUpdateSource();

}  // namespace emberslate::app
