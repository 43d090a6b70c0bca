/*
 * Tests WalkMacApps on bundles built in a temp dir: which entries count as bundles, how deep the
 * walk goes, which names are skipped, which folder wins on duplicate names, the sort order, and
 * folders that are empty, missing or plain files. The last two tests run over a fixture home,
 * ES_FIXTURE_HOME, first directly and then through HostSources with the built-in importers.
 */
#include "importer/macapps/macapps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/files.h"
#include "importer/openemu/openemu.h"
#include "importer/sources.h"
#include "platform/folders.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::importer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A bundle is a folder; the walk reads only its name, but give it the file a real one has.
void makeAppBundle(const std::string& path) {
  ASSERT_OK(base::MakeDirs(path + "/Contents"));
  ASSERT_OK(
      base::WriteFile(path + "/Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>"));
}

std::vector<std::string> appNamesOf(const std::vector<Item>& items) {
  std::vector<std::string> names;
  for (const Item& item : items) names.push_back(item.name);
  return names;
}

std::vector<std::string> appPathsOf(const std::vector<Item>& items) {
  std::vector<std::string> paths;
  for (const Item& item : items) paths.push_back(item.action.target);
  return paths;
}

// The three folders stand in for the system, Apple and user application folders; none exists until
// a test creates a bundle in it.
class WalkMacAppsTest : public ::testing::Test {
 protected:
  emberslate::testing::TempDir dir_;
  const std::string system_ = dir_.Path("Applications");
  const std::string apple_ = dir_.Path("System/Applications");
  const std::string user_ = dir_.Path("home/Applications");
};

// Deep Tool sits two folders down and is not found. Hidden bundles, bundles in hidden folders, the
// text file and the symlinked folder are all passed over, which shows that a link to a folder is
// not walked into.
TEST_F(WalkMacAppsTest, FindsBundlesAndTheirFolderOneLevelDown) {
  makeAppBundle(system_ + "/Safari.app");
  makeAppBundle(system_ + "/Utilities/Terminal.app");
  makeAppBundle(system_ + "/Suite/Tools/Deep Tool.app");  // two folders deep
  makeAppBundle(system_ + "/Suite/Suite Editor.app");
  makeAppBundle(system_ + "/Utilities/.Secret.app");
  makeAppBundle(system_ + "/.Hidden.app");
  makeAppBundle(system_ + "/.Folder/Inside.app");
  makeAppBundle(system_ + "/Shouting.APP");
  makeAppBundle(system_ + "/Backup.app.old/Old.app");  // not a bundle name, so a folder to look in
  ASSERT_OK(base::WriteFile(system_ + "/Read Me.txt", "notes"));
  ASSERT_OK(base::MakeDirs(dir_.Path("elsewhere")));
  makeAppBundle(dir_.Path("elsewhere/Linked Away.app"));
  ASSERT_EQ(::symlink(dir_.Path("elsewhere").c_str(), (system_ + "/Link").c_str()), 0);

  const auto items = WalkMacApps({system_});
  EXPECT_THAT(appNamesOf(items),
              ElementsAre("Old", "Safari", "Shouting", "Suite Editor", "Terminal"));
  // Targets keep the name as found on disk, so "Shouting.APP" keeps its upper-case extension.
  EXPECT_THAT(appPathsOf(items),
              ElementsAre(system_ + "/Backup.app.old/Old.app", system_ + "/Safari.app",
                          system_ + "/Shouting.APP", system_ + "/Suite/Suite Editor.app",
                          system_ + "/Utilities/Terminal.app"));
}

TEST_F(WalkMacAppsTest, ItemsOpenTheirBundle) {
  makeAppBundle(system_ + "/Utilities/Terminal.app");
  const auto items = WalkMacApps({system_});
  ASSERT_EQ(items.size(), 1u);
  const std::string path = system_ + "/Utilities/Terminal.app";
  const Item want{
      .id = MakeID("startmenu", path),
      .name = "Terminal",
      .kind = "app",
      .source = "startmenu",
      .platform = "",
      .action = {.type = "launch", .target = path},
      .icon_path = path,
      .icon_image = false,
      .favorite = false,
  };
  EXPECT_EQ(items[0], want);
  // The "st" prefix comes from the "startmenu" source, and the action must pass its own
  // validation.
  EXPECT_EQ(items[0].id.substr(0, 2), "st");
  EXPECT_OK(items[0].action.Validate());
}

// "Help Viewer" and "Install macOS" are kept because the pattern needs "helper" and "installer".
// "Bootcamp" is kept because it needs "boot camp" with a space. A byte that is not UTF-8 does not
// stop a match.
TEST_F(WalkMacAppsTest, SkipsHelpersUninstallersAndTheirKind) {
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {"Foo Uninstaller", false},
      {"UNINSTALL Bar", false},
      {"Bar Updater", false},
      {"CrashReporter", false},
      {"Crash Reporter", false},
      {"Crash  Reporter", true},  // one optional space, no more
      {"Chrome Helper (GPU)", false},
      {"Helper", false},
      {"Install Assistant Installer", false},
      {"Migration Assistant", false},
      {"Boot Camp Assistant", false},
      {"Help Viewer", true},
      {"Updates", true},
      {"Install macOS", true},
      {"Bootcamp", true},
      {"Caf\xff Updater", false},  // not UTF-8 around the word
      {"Caf\xff", true},
  };
  for (const Case& c : cases) makeAppBundle(system_ + "/" + c.name + ".app");
  const auto items = WalkMacApps({system_});
  for (const Case& c : cases) {
    const bool found = std::any_of(items.begin(), items.end(),
                                   [&](const Item& item) { return item.name == c.name; });
    EXPECT_EQ(found, c.kept) << c.name;
  }
}

TEST_F(WalkMacAppsTest, TheFirstFolderWinsAndMissingFoldersArePassedOver) {
  makeAppBundle(system_ + "/Safari.app");
  makeAppBundle(system_ +
                "/\xc3\x9c"
                "ber.app");  // Über
  makeAppBundle(apple_ + "/Calculator.app");
  makeAppBundle(apple_ + "/Utilities/safari.app");
  makeAppBundle(user_ + "/SAFARI.app");
  makeAppBundle(user_ + "/calculator.app");
  makeAppBundle(user_ +
                "/\xc3\xbc"
                "ber.app");  // über
  makeAppBundle(user_ + "/Mine.app");
  makeAppBundle(user_ + "/Foo Uninstaller.app");

  // The missing first folder is skipped. "safari" and "SAFARI" lose to the earlier "Safari",
  // "calculator" loses to the earlier "Calculator", and the user's lower-case "über" loses to the
  // system's "Über", so folding covers that letter too. The uninstaller is dropped.
  const auto items = WalkMacApps({dir_.Path("missing"), system_, apple_, user_});
  EXPECT_THAT(appPathsOf(items),
              ElementsAre(apple_ + "/Calculator.app", user_ + "/Mine.app", system_ + "/Safari.app",
                          system_ + "/\xc3\x9c"
                                    "ber.app"));
}

TEST_F(WalkMacAppsTest, SortsByLowerCasedName) {
  for (const char* name : {"zeta", "Alpha", "beta",
                           "\xc3\x89"
                           "cran",
                           "Delta"}) {
    makeAppBundle(system_ + "/" + name + ".app");
  }
  // "Écran" sorts last because its first byte is above every ASCII letter.
  EXPECT_THAT(appNamesOf(WalkMacApps({system_})), ElementsAre("Alpha", "beta", "Delta", "zeta",
                                                              "\xc3\x89"
                                                              "cran"));
}

TEST_F(WalkMacAppsTest, NothingToFind) {
  ASSERT_OK(base::MakeDirs(system_));
  ASSERT_OK(base::WriteFile(dir_.Path("file"), "not a folder"));
  EXPECT_THAT(WalkMacApps({}), IsEmpty());
  // An empty list, an empty folder, a missing path and a plain file all give no items.
  EXPECT_THAT(WalkMacApps({system_, dir_.Path("missing"), dir_.Path("file")}), IsEmpty());
}

TEST(WalkMacAppsFixtureTest, TheMadeUpHomesApplications) {
  const std::string apps = std::string(ES_FIXTURE_HOME) + "/Applications";
  const auto items = WalkMacApps({apps});
  EXPECT_THAT(appNamesOf(items),
              ElementsAre("Calculator", "OpenEmu", "Safari", "Suite Editor", "Terminal"));
  // Terminal is last in name order and is found in the Utilities folder one level down.
  EXPECT_EQ(items.at(4).action.target, apps + "/Utilities/Terminal.app");
}

// The two folder importers as the program plugs them in, over the made-up home: what the program
// imports when HOME points there.
TEST(FolderSourcesTest, ImportTheMadeUpHome) {
  const std::string home = ES_FIXTURE_HOME;
  // HostSources maps each source name to a callable that runs that importer for the given home.
  auto sources = HostSources(platform::HostEnv{.home = home}, BuiltInImporters());

  auto apps = sources.at("startmenu")();
  ASSERT_OK(apps);
  // Only items under the fixture home are checked, because the host's own application folders may
  // be walked too.
  std::vector<std::string> mine;  // this host may have applications of its own
  for (const Item& item : *apps) {
    if (item.action.target.starts_with(home + "/")) mine.push_back(item.name);
  }
  EXPECT_THAT(mine, ElementsAre("Calculator", "OpenEmu", "Safari", "Suite Editor", "Terminal"));

  auto games = sources.at("openemu")();
  ASSERT_OK(games);
  // The two "Tetris" entries both survive because the OpenEmu dedupe key is the system plus the
  // name, so they must come from different systems. "(Proto)" shows that a name made only of tags
  // is kept with them.
  EXPECT_THAT(appNamesOf(*games),
              ElementsAreArray<std::string>({"(Proto)", "Deep Cut", "Homebrew Demo", "Moon Quest",
                                             "Sonic the Hedgehog", "Super Mario World", "Tetris",
                                             "Tetris"}));
  // When the host has no OpenEmu bundle of its own, every game must launch the fixture home's
  // bundle.
  if (!base::Exists("/Applications/OpenEmu.app")) {
    for (const Item& game : *games) {
      EXPECT_EQ(game.action.target, home + "/Applications/OpenEmu.app") << game.name;
    }
  }
}

}  // namespace
}  // namespace emberslate::importer
