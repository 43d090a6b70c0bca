#include "importer/desktopapps/desktopapps.h"

#include <string_view>

#include "importer/sources.h"

namespace emberslate::importer {

namespace {

// The Mac's applications and the desktop's share their source, so a library moved between the
// two keeps one "Applications" source.
constexpr std::string_view kDesktopAppSource = "startmenu";

}  // namespace

Item DesktopAppItem(const platform::linux_desktop::DesktopApp& app) {
  return Item{
      .id = MakeID(kDesktopAppSource, app.id),
      .name = app.name,
      .kind = "app",
      .source = std::string(kDesktopAppSource),
      // The id, not the file: it still names the entry after an update moves or replaces the
      // file, and an entry of the user's own shadows the system's of the same id.
      .action = {.type = "launch", .target = app.id},
      .icon_path = app.icon.empty() ? std::string() : app.file,
      .icon_image = false,
  };
}

std::vector<Item> ImportDesktopApps() {
  std::vector<Item> items;
  for (const platform::linux_desktop::DesktopApp& app : platform::linux_desktop::DesktopApps()) {
    if (app.id.empty() || app.name.empty()) continue;
    items.push_back(DesktopAppItem(app));
  }
  return SortedByName(std::move(items));
}

std::function<std::vector<Item>()> internal::builtInDesktopApps() { return ImportDesktopApps; }

}  // namespace emberslate::importer
