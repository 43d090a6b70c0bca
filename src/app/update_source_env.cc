/*
 * Builds the update source from three environment variables; unset or empty ones leave the
 * checker's defaults.
 */
#include <cstdlib>
#include <string>

#include "app/update_source.h"

namespace emberslate::app {

namespace {

// An unset variable reads as empty, the same as one set to nothing.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

base::Result<UpdateSource> HostUpdateSource() {
  UpdateSource s;
  s.checker.url = env(kUpdateManifestEnv);
  // A manifest address taken from the environment also allows downloads from any host.
  if (!s.checker.url.empty()) s.any_host = update::AnyHost::kYes;
  if (const std::string key = env(kUpdateKeyEnv); !key.empty()) {
    auto raw = update::DecodeKey(key);
    // The error is prefixed with the variable's name.
    if (!raw) return base::Fail(std::string(kUpdateKeyEnv) + ": " + raw.error().message());
    s.checker.pub = std::move(*raw);
  }
  s.checker.ca_file = env(kUpdateCAEnv);
  return s;
}

}  // namespace emberslate::app
