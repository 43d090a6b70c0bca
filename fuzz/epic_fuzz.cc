// One Epic Games Launcher manifest as any bytes. Beyond not crashing: an item that comes out of a
// decoded manifest carries the fixed parts of an Epic game, an id from its app name, and a link
// whose path and query no manifest can change.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "importer/epic/epic.h"

namespace importer = emberslate::importer;
namespace epic = emberslate::importer::epic;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto manifest = epic::ParseManifest(bytes);
  if (!manifest) return 0;
  const std::optional<importer::Item> item = epic::ManifestItem(*manifest);
  if (!item) return 0;

  FUZZ_CHECK(!manifest->incomplete_install);
  FUZZ_CHECK(!item->name.empty() && item->name == manifest->display_name);
  FUZZ_CHECK(item->id == importer::MakeID("epic", manifest->app_name), item->id);
  FUZZ_CHECK(item->kind == "game" && item->source == "epic" && item->platform == "Epic");
  FUZZ_CHECK(!item->icon_image);
  FUZZ_CHECK(item->icon_path.empty() ==
                 (manifest->install_location.empty() || manifest->launch_executable.empty()),
             item->icon_path);

  const std::string& target = item->action.target;
  const std::string head = std::string(epic::kLauncherScheme) + "://apps/";
  const std::string tail = "?action=launch&silent=true";
  FUZZ_CHECK(item->action.type == "url");
  FUZZ_CHECK(target.starts_with(head) && target.ends_with(tail), target);
  const std::string_view key =
      std::string_view(target).substr(head.size(), target.size() - head.size() - tail.size());
  FUZZ_CHECK(!key.empty(), target);
  for (const char c : key) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
    FUZZ_CHECK(plain, target);
  }
  const auto valid = item->action.Validate();
  FUZZ_CHECK(valid.has_value(), valid ? "" : valid.error().message());
  return 0;
}
