/*
 * Checks the Epic importer from three sides. A fixture home is read both directly and through the
 * host-source seam, and the two results must agree. A table of single manifests pins the parse,
 * skip and link rules. A temporary folder pins file selection, size limits and the first-wins
 * rule.
 */
#include "importer/epic/epic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "importer/sources.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::importer::epic {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture root supplied to the build as a macro; the manifests sit at the launcher's path below
// it.
const std::string kFixtureHome = ES_FIXTURE_HOME;
const std::string kFixtureManifests =
    kFixtureHome + "/Library/Application Support/Epic/EpicGamesLauncher/Data/Manifests";

// The expected item of an accepted manifest; `launch_key` is the already-escaped key, and the
// scheme, path and query are added here as ManifestItem does.
Item game(const std::string& app_name, const std::string& name, const std::string& launch_key,
          const std::string& icon) {
  return {.id = MakeID("epic", app_name),
          .name = name,
          .kind = "game",
          .source = "epic",
          .platform = "Epic",
          .action = {.type = "url",
                     .target = "com.epicgames.launcher://apps/" + launch_key +
                               "?action=launch&silent=true"},
          .icon_path = icon};
}

TEST(EpicTest, FixtureManifests) {
  auto items = ImportEpic(kFixtureManifests);
  ASSERT_OK(items);
  // Skipped: an unfinished install, an engine plugin, and a second manifest of Falcon7 whose file
  // sorts after the first.
  EXPECT_THAT(*items,
              ElementsAre(game("Falcon7", "Emberfall",
                               "a1b2c3d4e5f6%3A9f8e7d6c5b4a39281706f5e4d3c2b1a0%3AFalcon7",
                               "/Users/Shared/Epic Games/Emberfall/Emberfall.app/Contents/MacOS/"
                               "Emberfall"),
                          game("Marigold", "Marigold Tactics", "Marigold", "")));
}

// HostSources given only a home folder must find the same manifests folder below it, so its "epic"
// source yields exactly what ImportEpic does.
TEST(EpicTest, FixtureHomeThroughTheSeam) {
  auto sources = HostSources(platform::HostEnv{.home = kFixtureHome}, BuiltInImporters());
  auto items = sources.at("epic")();
  ASSERT_OK(items);
  auto direct = ImportEpic(kFixtureManifests);
  ASSERT_OK(direct);
  EXPECT_EQ(*items, *direct);
}

TEST(EpicTest, OneManifest) {
  struct Case {
    std::string json;
    // An empty key marks a case where parsing fails or the manifest is skipped; the test does not
    // tell the two apart.
    std::string launch_key;  // "" when the manifest is skipped
    std::string icon = "";
  };
  const Case cases[] = {
      {R"({"AppName":"Owl","DisplayName":"Owl Run"})", "Owl"},
      {R"({"appname":"Owl","DISPLAYNAME":"Owl Run","bisincompleteinstall":false})", "Owl"},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","CatalogNamespace":"ns","CatalogItemId":"ci"})",
       "ns%3Aci%3AOwl"},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","CatalogNamespace":"ns"})", "Owl"},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","CatalogItemId":"ci"})", "Owl"},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","AppCategories":[]})", "Owl"},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","AppCategories":null})", "Owl"},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","AppCategories":["public","GAMES"]})", "Owl"},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","AppCategories":["plugins","engine"]})", ""},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","AppCategories":["gamesx"]})", ""},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","bIsIncompleteInstall":true})", ""},
      {R"({"AppName":"","DisplayName":"Owl Run"})", ""},
      {R"({"AppName":"Owl","DisplayName":""})", ""},
      {R"({"DisplayName":"Owl Run"})", ""},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","InstallLocation":"/G/Owl",)"
       R"("LaunchExecutable":"Owl.app/Contents/MacOS/Owl"})",
       "Owl", "/G/Owl/Owl.app/Contents/MacOS/Owl"},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","InstallLocation":"/G/Owl"})", "Owl"},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","LaunchExecutable":"Owl"})", "Owl"},
      // Outside text stays inside its part of the link.
      {R"({"AppName":"Owl?action=uninstall&x=/../#","DisplayName":"Owl Run",)"
       R"("CatalogNamespace":"n s","CatalogItemId":"a:b"})",
       "n%20s%3Aa%3Ab%3AOwl%3Faction%3Duninstall%26x%3D%2F..%2F%23"},
      {R"({"AppName":"Eule-ä_1.~","DisplayName":"Eule"})", "Eule-%C3%A4_1.~"},
      // Wrong types and documents that are no manifest.
      {R"({"AppName":7,"DisplayName":"Owl Run"})", ""},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","bIsIncompleteInstall":"no"})", ""},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","AppCategories":"games"})", ""},
      {R"({"AppName":"Owl","DisplayName":"Owl Run","AppCategories":[1]})", ""},
      {R"(["AppName","Owl"])", ""},
      {R"(null)", ""},
      {R"({"AppName":"Owl","DisplayName":"Owl Run")", ""},
      {"", ""},
      {std::string("{\"AppName\":\"O\xff\",\"DisplayName\":\"x\"}"), ""},
  };
  // A failed parse is treated like a skip, so malformed JSON, wrong member types and invalid UTF-8
  // all land in the empty-key cases.
  for (const Case& c : cases) {
    const auto m = ParseManifest(c.json);
    const std::optional<Item> item = m ? ManifestItem(*m) : std::nullopt;
    if (c.launch_key.empty()) {
      EXPECT_FALSE(item.has_value()) << c.json;
      continue;
    }
    ASSERT_TRUE(item.has_value()) << c.json;
    // Comparing the whole item also checks the id, kind, source, platform and icon path, not just
    // the link.
    EXPECT_EQ(*item, game(m->app_name, m->display_name, c.launch_key, c.icon)) << c.json;
    // Even escaped keys with '%', ':' or non-ASCII bytes must give an action that passes
    // validation.
    EXPECT_OK(item->action.Validate());
  }
}

TEST(EpicTest, ManifestFolder) {
  emberslate::testing::TempDir dir;
  const auto write = [&](const std::string& name, std::string_view data) {
    ASSERT_OK(base::WriteFile(dir.Path(name), data));
  };
  const auto manifest = [](const std::string& app, const std::string& name) {
    return R"({"AppName":")" + app + R"(","DisplayName":")" + name + R"("})";
  };
  // Same app name in two files: "a.item" sorts before "b.item", so "Beta From a" is kept.
  write("b.item", manifest("Beta", "Beta"));
  write("a.item", manifest("Beta", "Beta From a"));
  write("c.item", "not json at all");
  // Neither the ".bak" file nor the upper-case suffix ends in ".item", so both are never read.
  write("d.item.bak", manifest("Delta", "Backup"));
  write("e.ITEM", manifest("Echo", "Capital Suffix"));
  // A file named only ".item" is listed, and '.' sorts before letters, so it comes first.
  write(".item", manifest("Dot", "Only Suffix"));
  // A folder and a FIFO carry the suffix but are not regular files; the expected names show both
  // are skipped.
  ASSERT_OK(base::MakeDirs(dir.Path("f.item")));
  ASSERT_EQ(::mkfifo(dir.Path("g.item").c_str(), 0600), 0);
  // Spaces are JSON whitespace, so the padding leaves a valid manifest; only the size decides. One
  // byte over kMaxManifestFile is skipped, while exactly the limit is read.
  std::string big = manifest("Huge", "Huge");
  big.resize(kMaxManifestFile + 1, ' ');
  write("h.item", big);
  big.resize(kMaxManifestFile);
  write("i.item", big);
  // A skipped manifest does not claim its app name.
  write("j.item",
        R"({"AppName":"Kilo","DisplayName":"Kilo Unfinished","bIsIncompleteInstall":true})");
  write("k.item", manifest("Kilo", "Kilo"));

  auto items = ImportEpic(dir.path());
  ASSERT_OK(items);
  std::vector<std::string> names;
  for (const Item& item : *items) names.push_back(item.name);
  // Order follows the sorted file names: ".item", "a.item", "i.item", then "k.item"; "j.item" is
  // skipped as unfinished, so "Kilo" comes from "k.item".
  EXPECT_THAT(names, ElementsAre("Only Suffix", "Beta From a", "Huge", "Kilo"));

  // A folder that does not exist is not an error: it succeeds with no items.
  auto none = ImportEpic(dir.Path("missing"));
  ASSERT_OK(none);
  EXPECT_THAT(*none, IsEmpty());
}

}  // namespace
}  // namespace emberslate::importer::epic
