/*
 * Tests the host sources against a home folder made up under a temporary folder, so each test
 * decides which launchers' folders exist. The tests cover the failure texts of missing launchers,
 * kNotAvailable for empty importer slots, and the folder each importer is handed. They also cover
 * which sources each platform kind offers, Steam on the Linux desktop through stubs and through
 * the built-in importers, and finding a LaunchBox folder.
 */
#include "importer/sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "base/files.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::importer {
namespace {

using ::testing::HasSubstr;

class SourcesTest : public ::testing::Test {
 protected:
  // The home folder exists before every test, so each test only adds its launchers' folders below
  // it.
  void SetUp() override { ASSERT_OK(base::MakeDirs(home_)); }

  // Puts every launcher's files where the Mac keeps them.
  void InstallLaunchers() {
    ASSERT_OK(base::MakeDirs(support_ + "/Steam/steamapps"));
    ASSERT_OK(base::MakeDirs(support_ + "/Epic/EpicGamesLauncher/Data/Manifests"));
    ASSERT_OK(base::MakeDirs(support_ + "/OpenEmu/Game Library"));
    // The app goes in the home folder's Applications, since /Applications on the machine is
    // outside the test's control.
    ASSERT_OK(base::MakeDirs(home_ + "/Applications/OpenEmu.app"));
  }

  emberslate::testing::TempDir dir_;
  const std::string home_ = dir_.Path("home");
  const std::string support_ = home_ + "/Library/Application Support";
  // Only the home folder is set, so every launcher's place is looked up beneath it.
  const platform::HostEnv env_{.home = home_};
};

TEST_F(SourcesTest, MissingLaunchersAreNamed) {
  // An empty Importers leaves every slot empty. The launcher checks still run first, so each
  // failure names its launcher.
  auto sources = HostSources(env_, {});
  EXPECT_ERROR(sources.at("steam")(), "Steam isn\u2019t installed on this computer");
  EXPECT_ERROR(sources.at("epic")(), "Epic Games Launcher isn\u2019t installed on this computer");
  // An OpenEmu installed on the machine itself would be found in /Applications, so this failure is
  // checked only without one.
  if (!base::Exists("/Applications/OpenEmu.app")) {
    EXPECT_ERROR(sources.at("openemu")(),
                 "OpenEmu isn\u2019t installed (looked in /Applications and ~/Applications)");
  }
  // With the app present, the library folder is now the missing piece.
  ASSERT_OK(base::MakeDirs(home_ + "/Applications/OpenEmu.app"));
  EXPECT_ERROR(sources.at("openemu")(),
               "OpenEmu has no game library yet \u2014 add some games in OpenEmu first");
}

TEST_F(SourcesTest, InstalledLaunchersWithoutAnImporterAreNotAvailableYet) {
  auto sources = HostSources(env_, {});
  InstallLaunchers();  // after the sources were made: each looks when it runs
  for (const char* name : {"steam", "epic", "openemu", "startmenu"}) {
    auto r = sources.at(name)();
    ASSERT_FALSE(r) << name;
    // Matched by identity with base::Is, not by message text.
    EXPECT_TRUE(base::Is(r.error(), kNotAvailable)) << name << ": " << r.error().message();
  }
}

TEST_F(SourcesTest, ImportersGetTheLaunchersFolders) {
  std::map<std::string, std::string> seen;
  const auto item = [](std::string source) {
    return std::vector<Item>{{.id = "x", .name = "X", .kind = "game", .source = source}};
  };
  Importers fns;
  fns.import_steam = [&](const std::string& root) {
    seen["steam"] = root;
    return base::Result<std::vector<Item>>(item("steam"));
  };
  fns.import_epic = [&](const std::string& d) {
    seen["epic"] = d;
    return base::Result<std::vector<Item>>(item("epic"));
  };
  fns.import_openemu = [&](const std::string& lib, const std::string& app) {
    seen["openemu"] = lib + "|" + app;
    return base::Result<std::vector<Item>>(item("openemu"));
  };
  fns.walk_mac_apps = [&](const std::vector<std::string>& dirs) {
    // The last folder handed over is the home folder's Applications, as the check at the end of
    // this test expects.
    seen["startmenu"] = dirs.back();
    return item("startmenu");
  };
  InstallLaunchers();
  auto sources = HostSources(env_, fns);
  for (const char* name : {"steam", "epic", "openemu", "startmenu"}) {
    auto r = sources.at(name)();
    ASSERT_OK(r);
    // Each result carries its own stub's source, so each name is shown to reach its own importer.
    EXPECT_EQ(r->front().source, name);
  }
  EXPECT_EQ(seen["steam"], support_ + "/Steam");
  EXPECT_EQ(seen["epic"], support_ + "/Epic/EpicGamesLauncher/Data/Manifests");
  // Only the library part is fixed. The app half may be /Applications or the home folder's,
  // depending on the machine.
  EXPECT_THAT(seen["openemu"], HasSubstr(support_ + "/OpenEmu/Game Library|"));
  EXPECT_EQ(seen["startmenu"], home_ + "/Applications");
}

// Map keys come out in sorted order.
std::vector<std::string> namesOf(const std::map<std::string, Import>& sources) {
  std::vector<std::string> names;
  for (const auto& [name, import] : sources) names.push_back(name);
  return names;
}

// Table rows come out in table order.
std::vector<std::string> namesOf(std::span<const SourceInfo> rows) {
  std::vector<std::string> names;
  for (const SourceInfo& row : rows) names.emplace_back(row.name);
  return names;
}

// Each platform offers its own sources; the simulated Mac stands in for the Mac with the Mac's.
TEST_F(SourcesTest, EachPlatformHasItsSources) {
  using platform::PlatformKind;
  const std::vector<std::string> mac = {"startmenu", "steam", "epic", "openemu"};
  struct Case {
    PlatformKind kind;
    std::vector<std::string> names;  // in the settings page's order
    LaunchBoxOffer launchbox;
  } cases[] = {
      {PlatformKind::kMac, mac, LaunchBoxOffer::kYes},
      {PlatformKind::kSimulatedMac, mac, LaunchBoxOffer::kYes},
      {PlatformKind::kLinuxDesktop, {"startmenu", "steam"}, LaunchBoxOffer::kNo},
  };
  for (const Case& c : cases) {
    const std::string_view kind = platform::PlatformName(c.kind);
    const SourceOffer offer = OfferOf(c.kind);
    EXPECT_EQ(namesOf(offer.sources), c.names) << kind;
    EXPECT_EQ(offer.launchbox, c.launchbox) << kind;
    std::vector<std::string> sorted = c.names;
    std::sort(sorted.begin(), sorted.end());
    // Sorted, because HostSources returns a map ordered by name.
    EXPECT_EQ(namesOf(HostSources(env_, {}, c.kind)), sorted) << kind;
  }
  // Leaving out the platform kind gives the Mac's sources.
  EXPECT_EQ(namesOf(HostSources(env_, {})), namesOf(HostSources(env_, {}, PlatformKind::kMac)));
  // The Mac's rows are the page's own vocabulary; the Linux desktop names its applications as its
  // menus do.
  EXPECT_EQ(OfferOf(PlatformKind::kMac).sources.data(), std::data(kSources));
  EXPECT_EQ(OfferOf(PlatformKind::kSimulatedMac).sources.data(), std::data(kSources));
  const SourceOffer linux_offer = OfferOf(PlatformKind::kLinuxDesktop);
  EXPECT_EQ(linux_offer.sources[0].label, "Applications");
  EXPECT_EQ(linux_offer.sources[0].description,
            "Every application in your desktop\u2019s menu, with icons");
  // The Linux desktop's Steam row repeats the Mac's label and description.
  EXPECT_EQ(linux_offer.sources[1].label, Row(Source::kSteam).label);
  EXPECT_EQ(linux_offer.sources[1].description, Row(Source::kSteam).description);
}

// On the Linux desktop the applications are the menus' and Steam lives in its Linux folders; the
// Mac's places count for nothing there.
TEST_F(SourcesTest, TheLinuxDesktopsSourcesLookInItsPlaces) {
  std::vector<std::string> steam_roots;
  int desktop_lists = 0;
  Importers fns;
  fns.import_steam = [&](const std::string& root) {
    steam_roots.push_back(root);
    return base::Result<std::vector<Item>>(std::vector<Item>{});
  };
  fns.list_desktop_apps = [&] {
    ++desktop_lists;
    return std::vector<Item>{{.id = "x", .name = "Files", .kind = "app", .source = "startmenu"}};
  };
  fns.walk_mac_apps = [](const std::vector<std::string>&) {
    ADD_FAILURE() << "the Mac's applications walked on the Linux desktop";
    return std::vector<Item>{};
  };
  InstallLaunchers();  // the Mac's places
  auto sources = HostSources(env_, fns, platform::PlatformKind::kLinuxDesktop);
  // The Mac's Steam folder exists but counts for nothing here.
  EXPECT_ERROR(sources.at("steam")(), "Steam isn\u2019t installed on this computer");
  // With only the folder under .var/app present, Steam is found there.
  ASSERT_OK(
      base::MakeDirs(home_ + "/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps"));
  ASSERT_OK(sources.at("steam")());
  // Once the folder under .local/share also exists, it is the one chosen, as the second root
  // recorded below shows.
  ASSERT_OK(base::MakeDirs(home_ + "/.local/share/Steam/steamapps"));
  ASSERT_OK(sources.at("steam")());
  EXPECT_EQ(steam_roots, (std::vector<std::string>{
                             home_ + "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
                             home_ + "/.local/share/Steam"}));

  auto apps = sources.at("startmenu")();
  ASSERT_OK(apps);
  EXPECT_EQ(apps->front().name, "Files");
  // The list ran once, for the single run of "startmenu".
  EXPECT_EQ(desktop_lists, 1);

  // With no importers plugged in, both Linux sources fail with kNotAvailable.
  auto bare = HostSources(env_, {}, platform::PlatformKind::kLinuxDesktop);
  for (const char* name : {"steam", "startmenu"}) {
    auto r = bare.at(name)();
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(base::Is(r.error(), kNotAvailable)) << name << ": " << r.error().message();
  }
}

// Steam's own files in each of its Linux folders give the same games, started through Steam's
// link handler.
TEST_F(SourcesTest, SteamGamesOnTheLinuxDesktop) {
  // One installed game in the manifest form the built-in Steam importer reads.
  const std::string manifest =
      "\"AppState\"\n{\n\t\"appid\"\t\t\"440\"\n\t\"name\"\t\t\"Signal Fires\"\n"
      "\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"Signal Fires\"\n}\n";
  // Each of the three Linux places is found on its own, in a home folder of its own.
  for (const char* place : {".local/share/Steam", ".steam/steam",
                            ".var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
    SCOPED_TRACE(place);
    emberslate::testing::TempDir home;
    const std::string steamapps = home.Path(place) + "/steamapps";
    ASSERT_OK(base::MakeDirs(steamapps));
    ASSERT_OK(base::WriteFile(steamapps + "/appmanifest_440.acf", manifest));
    auto sources = HostSources(platform::HostEnv{.home = home.path()}, BuiltInImporters(),
                               platform::PlatformKind::kLinuxDesktop);
    auto games = sources.at("steam")();
    ASSERT_OK(games);
    ASSERT_EQ(games->size(), 1u);
    const Item& game = games->front();
    EXPECT_EQ(game.name, "Signal Fires");
    EXPECT_EQ(game.source, "steam");
    EXPECT_EQ(game.action, (actions::Action{.type = "url", .target = "steam://rungameid/440"}));
  }
  emberslate::testing::TempDir empty;
  // A home folder with no Steam folders gives the named failure, not an empty list.
  EXPECT_ERROR(HostSources(platform::HostEnv{.home = empty.path()}, BuiltInImporters(),
                           platform::PlatformKind::kLinuxDesktop)
                   .at("steam")(),
               "Steam isn\u2019t installed on this computer");
}

TEST_F(SourcesTest, LaunchBoxIsFoundInTheHomeFolderOnlyWithItsPlatforms) {
  // No LaunchBox folder exists yet.
  EXPECT_EQ(FindLaunchBox(env_), "");
  ASSERT_OK(base::MakeDirs(home_ + "/LaunchBox/Data"));
  EXPECT_EQ(FindLaunchBox(env_), "");  // a folder of that name is not enough
  ASSERT_OK(base::MakeDirs(home_ + "/LaunchBox/Data/Platforms"));
  // The folder is found once it holds Data/Platforms.
  EXPECT_EQ(FindLaunchBox(env_), home_ + "/LaunchBox");
  // With no home folder, nothing is looked for.
  EXPECT_EQ(FindLaunchBox(platform::HostEnv{}), "");  // no home folder known
}

}  // namespace
}  // namespace emberslate::importer
