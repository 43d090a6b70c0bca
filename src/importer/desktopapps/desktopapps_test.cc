#include "importer/desktopapps/desktopapps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "importer/sources.h"
#include "platform/linux/desktop_apps.h"
#include "platform/linux/icons.h"
#include "platform/macsim/png.h"
#include "testing/scoped_env.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::importer {
namespace {

namespace linux_desktop = platform::linux_desktop;

// The desktop of this test program: a user data folder and one system data folder, with the
// entries the test expects and nothing of the machine's. GLib reads the XDG variables once, at its
// first use in the process, so the folders are made and pointed at once, before that, and kept
// until the process ends.
class TestDesktop {
 public:
  static const TestDesktop& Get() {
    static const TestDesktop* desktop = new TestDesktop();
    return *desktop;
  }

  std::string UserEntry(const std::string& name) const {
    return dir_.Path("data-home/applications/" + name);
  }
  std::string SystemEntry(const std::string& name) const {
    return dir_.Path("data-dirs/applications/" + name);
  }
  std::string Picture() const { return dir_.Path("pictures/editor.png"); }
  const std::string& problem() const { return problem_; }

 private:
  TestDesktop() {
    problem_ = make();
    env_.Set("XDG_DATA_HOME", dir_.Path("data-home"));
    env_.Set("XDG_DATA_DIRS", dir_.Path("data-dirs"));
    env_.Set("XDG_CONFIG_HOME", dir_.Path("config"));
    env_.Set("XDG_CONFIG_DIRS", dir_.Path("config-dirs"));
    env_.Unset("XDG_CURRENT_DESKTOP");
  }

  std::string make() {
    auto png = platform::macsim::SolidPNG(8, 0xff0000);
    if (!png) return png.error().message();
    const auto entry = [](const std::string& name, const std::string& more) {
      return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + more;
    };
    const std::pair<std::string, std::string> files[] = {
        {"pictures/editor.png", *png},
        // An icon name outside any theme, found in the pixmaps folder.
        {"data-dirs/pixmaps/ember-browser.png", *png},
        {"data-home/applications/editor.desktop", entry("Text Editor", "Icon=" + Picture() + "\n")},
        // Shadowed by the user's entry of the same id.
        {"data-dirs/applications/editor.desktop", entry("Old Editor", "Icon=ember-browser\n")},
        {"data-dirs/applications/org.example.Browser.desktop",
         entry("browser", "Icon=ember-browser\n")},
        {"data-dirs/applications/calculator.desktop", entry("Calculator", "")},
        {"data-dirs/applications/helper.desktop",
         entry("Hidden Helper", "Icon=ember-browser\nNoDisplay=true\n")},
        // An entry in a subfolder has the folder in its id.
        {"data-home/applications/vendor/tool.desktop",
         entry("Vendor Tool", "Icon=ember-browser\n")},
    };
    for (const auto& [path, text] : files) {
      if (auto r = base::MakeDirs(base::DirName(dir_.Path(path))); !r) return r.error().message();
      if (auto r = base::WriteFile(dir_.Path(path), text); !r) return r.error().message();
    }
    // gdk-pixbuf tells a picture's format by its MIME type, which the data folders' MIME database
    // gives: the system's, without the system's desktop entries.
    constexpr const char* kSystemMime = "/usr/share/mime";
    if (!base::Exists(std::string(kSystemMime) + "/mime.cache")) {
      return std::string(kSystemMime) + " has no MIME database: install shared-mime-info";
    }
    if (::symlink(kSystemMime, dir_.Path("data-dirs/mime").c_str()) != 0) {
      return "cannot link the system's MIME database into " + dir_.Path("data-dirs");
    }
    return "";
  }

  emberslate::testing::TempDir dir_;
  emberslate::testing::ScopedEnv env_;
  std::string problem_;
};

class DesktopAppsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(desktop_.problem(), ""); }

  const TestDesktop& desktop_ = TestDesktop::Get();
};

Item app(const std::string& id, const std::string& name, const std::string& icon_path) {
  return Item{.id = MakeID("startmenu", id),
              .name = name,
              .kind = "app",
              .source = "startmenu",
              .action = {.type = "launch", .target = id},
              .icon_path = icon_path};
}

TEST_F(DesktopAppsTest, OneItemPerVisibleEntry) {
  const std::vector<Item> want = {
      app("org.example.Browser.desktop", "browser",
          desktop_.SystemEntry("org.example.Browser.desktop")),
      app("calculator.desktop", "Calculator", ""),  // no Icon=: nothing to ask for
      app("editor.desktop", "Text Editor", desktop_.UserEntry("editor.desktop")),
      app("vendor-tool.desktop", "Vendor Tool", desktop_.UserEntry("vendor/tool.desktop")),
  };
  const std::vector<Item> got = ImportDesktopApps();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << want[i].name;
}

TEST_F(DesktopAppsTest, TheApplicationsSourceOfTheLinuxDesktopReadsThem) {
  auto sources =
      HostSources(platform::HostEnv{}, BuiltInImporters(), platform::PlatformKind::kLinuxDesktop);
  auto items = sources.at("startmenu")();
  ASSERT_OK(items);
  std::vector<std::string> names;
  for (const Item& item : *items) names.push_back(item.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"browser", "Calculator", "Text Editor", "Vendor Tool"}));
}

// What an item carries is what the Linux launcher and icon lookup take: its target names the
// entry it came from, and its picture's file draws.
TEST_F(DesktopAppsTest, TargetsAndPicturesAreWhatTheDesktopTakes) {
  const linux_desktop::Icons icons({.theme = "hicolor"});
  for (const Item& item : ImportDesktopApps()) {
    const auto entry = linux_desktop::DesktopAppByID(item.action.target);
    ASSERT_TRUE(entry) << item.name;
    EXPECT_EQ(entry->name, item.name);
    if (item.icon_path.empty()) {
      EXPECT_EQ(entry->icon, "") << item.name;
      continue;
    }
    SCOPED_TRACE(item.name);
    EXPECT_EQ(entry->file, item.icon_path);
    EXPECT_OK(icons.IconPNG(item.icon_path, 32));
  }
}

TEST(DesktopAppItemTest, FromAnEntry) {
  struct Case {
    const char* name;
    linux_desktop::DesktopApp app;
    std::string icon_path;
  } cases[] = {
      {"icon name",
       {.id = "firefox.desktop",
        .name = "Firefox",
        .icon = "firefox",
        .exec = "firefox %u",
        .file = "/usr/share/applications/firefox.desktop"},
       "/usr/share/applications/firefox.desktop"},
      {"icon file",
       {.id = "kde-kate.desktop",
        .name = "Kate",
        .icon = "/opt/kate/kate.png",
        .exec = "kate",
        .file = "/home/ann/.local/share/applications/kde/kate.desktop"},
       "/home/ann/.local/share/applications/kde/kate.desktop"},
      {"no icon",
       {.id = "xterm.desktop",
        .name = "XTerm",
        .exec = "xterm",
        .file = "/usr/share/applications/xterm.desktop"},
       ""},
  };
  for (const Case& c : cases) {
    const Item item = DesktopAppItem(c.app);
    EXPECT_EQ(item.id, MakeID("startmenu", c.app.id)) << c.name;
    EXPECT_EQ(item.name, c.app.name) << c.name;
    EXPECT_EQ(item.kind, "app") << c.name;
    EXPECT_EQ(item.source, "startmenu") << c.name;
    EXPECT_EQ(item.platform, "") << c.name;
    EXPECT_EQ(item.action, (actions::Action{.type = "launch", .target = c.app.id})) << c.name;
    EXPECT_TRUE(item.action.Validate()) << c.name;
    EXPECT_EQ(item.icon_path, c.icon_path) << c.name;
    EXPECT_FALSE(item.icon_image) << c.name;
  }
}

}  // namespace
}  // namespace emberslate::importer
