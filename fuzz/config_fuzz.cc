// The configuration loader: the bytes of a config.json of any version, upgraded and completed in
// memory exactly as the store does before it writes anything. Beyond not crashing: whatever loads
// is of the current version with a usable active profile, and writing it out gives a file that
// loads back to the same configuration with nothing left to upgrade or complete.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "check.h"
#include "config/config.h"
#include "config/migrate.h"

namespace {

namespace config = emberslate::config;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto loaded = config::Load(bytes);
  if (!loaded) {
    FUZZ_CHECK(!loaded.error().message().empty());
    return 0;
  }
  const config::Config& c = loaded->config;
  FUZZ_CHECK(c.version == config::kCurrentVersion, std::to_string(c.version));
  FUZZ_CHECK(c.CloneForTest() == c);
  if (!c.profiles.empty()) {
    bool active = false;
    for (const auto& p : c.profiles) active = active || p.id == c.active_profile;
    FUZZ_CHECK(active, c.active_profile);
  }

  const std::string file = config::Encode(c);
  const auto again = config::Load(file);
  FUZZ_CHECK(again.has_value(), file + "\n" + again.error().message());
  FUZZ_CHECK(!again->changed, file);
  FUZZ_CHECK(again->config == c, file);
  FUZZ_CHECK(config::Encode(again->config) == file, file);
  return 0;
}
