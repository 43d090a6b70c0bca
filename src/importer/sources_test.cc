#include "importer/sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::importer {
namespace {

using ::testing::HasSubstr;

class SourcesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(base::MakeDirs(home_)); }

  // Puts every launcher's files where the Mac keeps them.
  void InstallLaunchers() {
    ASSERT_OK(base::MakeDirs(support_ + "/Steam/steamapps"));
    ASSERT_OK(base::MakeDirs(support_ + "/Epic/EpicGamesLauncher/Data/Manifests"));
    ASSERT_OK(base::MakeDirs(support_ + "/OpenEmu/Game Library"));
    ASSERT_OK(base::MakeDirs(home_ + "/Applications/OpenEmu.app"));
  }

  emberslate::testing::TempDir dir_;
  const std::string home_ = dir_.Path("home");
  const std::string support_ = home_ + "/Library/Application Support";
  const platform::HostEnv env_{.home = home_};
};

TEST_F(SourcesTest, MissingLaunchersAreNamed) {
  auto sources = HostSources(env_, {});
  EXPECT_ERROR(sources.at("steam")(), "Steam isn\u2019t installed on this computer");
  EXPECT_ERROR(sources.at("epic")(), "Epic Games Launcher isn\u2019t installed on this computer");
  if (!base::Exists("/Applications/OpenEmu.app")) {
    EXPECT_ERROR(sources.at("openemu")(),
                 "OpenEmu isn\u2019t installed (looked in /Applications and ~/Applications)");
  }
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
    seen["startmenu"] = dirs.back();
    return item("startmenu");
  };
  InstallLaunchers();
  auto sources = HostSources(env_, fns);
  for (const char* name : {"steam", "epic", "openemu", "startmenu"}) {
    auto r = sources.at(name)();
    ASSERT_OK(r);
    EXPECT_EQ(r->front().source, name);
  }
  EXPECT_EQ(seen["steam"], support_ + "/Steam");
  EXPECT_EQ(seen["epic"], support_ + "/Epic/EpicGamesLauncher/Data/Manifests");
  EXPECT_THAT(seen["openemu"], HasSubstr(support_ + "/OpenEmu/Game Library|"));
  EXPECT_EQ(seen["startmenu"], home_ + "/Applications");
}

TEST_F(SourcesTest, LaunchBoxIsFoundInTheHomeFolderOnlyWithItsPlatforms) {
  EXPECT_EQ(FindLaunchBox(env_), "");
  ASSERT_OK(base::MakeDirs(home_ + "/LaunchBox/Data"));
  EXPECT_EQ(FindLaunchBox(env_), "");  // a folder of that name is not enough
  ASSERT_OK(base::MakeDirs(home_ + "/LaunchBox/Data/Platforms"));
  EXPECT_EQ(FindLaunchBox(env_), home_ + "/LaunchBox");
  EXPECT_EQ(FindLaunchBox(platform::HostEnv{}), "");  // no home folder known
}

}  // namespace
}  // namespace emberslate::importer
