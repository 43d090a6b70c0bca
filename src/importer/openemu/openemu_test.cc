/*
 * Tests the OpenEmu import against game libraries built in temporary folders, with a table of file
 * names for cleanROMName first. ImportOpenEmuTest gives each library a folder of its own and one
 * bundle path shared by every import, and `want` turns a platform, a name and a path below roms/
 * into the whole Item the import should give. Later tests check that each game's action becomes an
 * open of its ROM in the bundle, that absent or wrong libraries give no games and no error, that
 * links to folders are not walked, that a relative library gives absolute paths, and a large and a
 * fixture library.
 */
#include "importer/openemu/openemu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/os.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::importer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each row checks one rule of cleanROMName. Only the last extension goes ("archive.tar.gz" gives
// "archive.tar"). A tag ends at its first closing mark of either kind ("Mixed [closer)" gives
// "Mixed"). No space is left where tags stood ("Nested ((Beta) [a])" gives "Nested)"). An opener
// with no closer is kept as text. Tabs, underscores and spaces outside ASCII all count as white
// space. A name of nothing but underscores cleans to "".
TEST(CleanROMNameTest, Table) {
  struct Case {
    std::string file;
    std::string want;
  } cases[] = {
      {"Super Mario World (USA) [!].sfc", "Super Mario World"},
      {"(Proto).nes", "(Proto)"},
      {"Sonic_the_Hedgehog.md", "Sonic the Hedgehog"},
      {"Tetris (Europe) (En,Fr,De).gb", "Tetris"},
      {"Moon Quest (Track 1).bin", "Moon Quest"},
      {"archive.tar.gz", "archive.tar"},
      {"No Extension", "No Extension"},
      {"Game.", "Game"},
      {"  Spaced   Out  _Game_ (v1.1).a26", "Spaced Out Game"},
      {"Tab\tSeparated_(Rev A).sfc", "Tab Separated"},
      {"Caf\u00e9\u3000Racer\u00a0(J) [b1].n64", "Caf\u00e9 Racer"},
      {"Broken \xff (Tag \xff).gba", "Broken \xff"},
      {"Nested ((Beta) [a]).nes", "Nested)"},  // a tag ends at its first closing mark
      {"Mixed [closer).nes", "Mixed"},
      {"Unclosed (USA.nes", "Unclosed (USA"},
      {"(A)_(B).x", "(A) (B)"},  // nothing but tags and a separator
      {"[!]  [b1].x", "[!] [b1]"},
      {"___.nes", ""},
      {".nes", ""},
      {"", ""},
  };
  // The file name goes into the failure message, so a failing row can be told apart from the
  // others in the loop.
  for (const Case& c : cases) EXPECT_EQ(internal::cleanROMName(c.file), c.want) << c.file;
}

// One game as the import should give it: its platform, name and the ROM below roms/.
struct WantGame {
  std::string platform;
  std::string name;
  // The path below roms/, with its system folder first. `want` puts the library in front of it to
  // make both the id and the launch argument.
  std::string rom;
};

// Holds the bundle path shared by every case, and the helpers that build libraries and expected
// items.
class ImportOpenEmuTest : public ::testing::Test {
 protected:
  // A game library in a folder of its own, with `files` (below roms/) holding a few bytes each.
  static std::string makeLibrary(const emberslate::testing::TempDir& dir,
                                 const std::vector<std::string>& files) {
    // The library folder's name holds a space, so every expected ROM path holds one too.
    const std::string library = dir.Path("Game Library");
    // roms/ is made even when `files` is empty, so an empty list gives a library with an empty
    // roms folder rather than a missing one.
    EXPECT_OK(base::MakeDirs(library + "/roms"));
    for (const auto& f : files) {
      const std::string path = library + "/roms/" + f;
      // Files sit one to four folders below roms/, so their parent folders are made first.
      EXPECT_OK(base::MakeDirs(base::DirName(path)));
      // The contents are a few placeholder bytes, because the import reads only folder listings.
      EXPECT_OK(base::WriteFile(path, "rom"));
    }
    return library;
  }

  // The item a game should be, from the fixed template of OpenEmu games.
  Item want(const std::string& library, const WantGame& w) const {
    // The id is MakeID over the full ROM path, the same string the launch argument holds. Two ROMs
    // therefore get the same id only if their paths are the same.
    const std::string rom = library + "/roms/" + w.rom;
    return Item{
        .id = MakeID("openemu", rom),
        .name = w.name,
        .kind = "game",
        .source = "openemu",
        .platform = w.platform,
        .action = {.type = "launch", .target = bundle_, .args = rom},
        .icon_path = bundle_,
        .icon_image = false,
    };
  }

  // For tests that check only which games came and in what order, not every field.
  std::vector<std::string> names(const std::vector<Item>& items) const {
    std::vector<std::string> out;
    for (const Item& item : items) out.push_back(item.name);
    return out;
  }

  emberslate::testing::TempDir apps_;
  // Declared after apps_ because it calls apps_.Path in its initialiser. Members are built in
  // declaration order, so swapping the two lines would use apps_ before it exists.
  const std::string bundle_ = apps_.Path("OpenEmu.app");
};

// Each case is a whole library checked against the full expected list in order. A sheet hides its
// tracks whatever the case of their extension (".BIN"), but only in its own folder, so
// "Sub/Extra.bin" stays. Copies on one system collapse without regard to case, and the one kept
// here is "TETRIS (Japan) (Rev 1)". Files three folders below the system folder are not found.
// "___.nes" cleans to "", so its game is named by the whole file name. Names ending in a space, a
// quote or a wide space give no game.
TEST_F(ImportOpenEmuTest, Libraries) {
  struct Case {
    std::string what;
    std::vector<std::string> files;  // below roms/
    // Sorted by lower-cased name, as the import orders them, so "Extra" comes before "Game" and
    // "Stray" here even though Extra's folder is the deepest.
    std::vector<WantGame> want;      // in the import's order
  } cases[] = {
      {"a cue sheet hides its tracks",
       {"PS/Game.cue", "PS/Game (Track 1).bin", "PS/Game (Track 2).BIN"},
       {{"PS", "Game", "PS/Game.cue"}}},
      {"a track without a sheet is the game", {"PS/Game.bin"}, {{"PS", "Game", "PS/Game.bin"}}},
      {"a playlist hides every kind of companion",
       {"PS/Disc.M3U", "PS/Disc (Disc 1).ecm", "PS/Disc (Disc 2).img", "PS/Disc.sub", "PS/Disc.wav",
        "PS/Other.iso"},
       {{"PS", "Disc", "PS/Disc.M3U"}, {"PS", "Other", "PS/Other.iso"}}},
      {"a sheet hides companions in its own folder only",
       {"PS/Disc/Game.cue", "PS/Disc/Game.bin", "PS/Stray.bin", "PS/Disc/Sub/Extra.bin"},
       {{"PS", "Extra", "PS/Disc/Sub/Extra.bin"},
        {"PS", "Game", "PS/Disc/Game.cue"},
        {"PS", "Stray", "PS/Stray.bin"}}},
      {"regional copies on one system collapse; the first listed stays",
       {"GB/Tetris (USA).gb", "GB/Tetris (Europe).gb", "GB/TETRIS (Japan) (Rev 1).gb"},
       {{"GB", "TETRIS", "GB/TETRIS (Japan) (Rev 1).gb"}}},
      {"copies on two systems stay two",
       {"GB/Tetris (USA).gb", "GBC/Tetris (USA).gb"},
       {{"GB", "Tetris", "GB/Tetris (USA).gb"}, {"GBC", "Tetris", "GBC/Tetris (USA).gb"}}},
      {"saves, notes and pictures are not games",
       {"GB/Zelda.gb", "GB/Zelda.sav", "GB/Zelda.SRM", "GB/Zelda.state", "GB/box.jpg",
        "GB/box.JPEG", "GB/shot.png", "GB/notes.txt", "GB/x.nfo", "GB/manual.pdf", "GB/db.xml",
        "GB/a.dat", "GB/a.ini", "GB/a.cfg", "GB/a.db"},
       {{"GB", "Zelda", "GB/Zelda.gb"}}},
      {"two folders below the system, not three",
       {"NES/a/Mid.nes", "NES/a/b/Deep.nes", "NES/a/b/c/Deeper.nes"},
       {{"NES", "Deep", "NES/a/b/Deep.nes"}, {"NES", "Mid", "NES/a/Mid.nes"}}},
      {"hidden files and folders, loose files and names without extension",
       {".Trash/Game.nes", "NES/.Game.nes", "NES/.sub/Other.nes", "Loose.nes", "NES/README"},
       {}},
      {"sorted by lower-cased name across systems",
       {"B/zeta.nes", "A/Alpha.nes", "C/beta.nes"},
       {{"A", "Alpha", "A/Alpha.nes"}, {"C", "beta", "C/beta.nes"}, {"B", "zeta", "B/zeta.nes"}}},
      {"odd names",
       {"NES/___.nes", "NES/Caf\xff (USA).nes", "NES/Bob's \"Best\" (USA).nes"},
       {{"NES", "___.nes", "NES/___.nes"},
        {"NES", "Bob's \"Best\"", "NES/Bob's \"Best\" (USA).nes"},
        {"NES", "Caf\xff", "NES/Caf\xff (USA).nes"}}},
      {"names whose end a launch would trim",
       {"NES/Trailing.nes ", "NES/Quoted.nes\"", "NES/Quoted.nes'", "NES/Wide.nes\u3000",
        "NES/Kept.nes"},
       {{"NES", "Kept", "NES/Kept.nes"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so no files from one case reach the next.
    emberslate::testing::TempDir dir;
    const std::string library = makeLibrary(dir, c.files);
    std::vector<Item> expected;
    for (const WantGame& w : c.want) expected.push_back(want(library, w));
    auto got = ImportOpenEmu(library, bundle_);
    ASSERT_OK(got);
    // Compares whole Items, so the kind, source, action, icon path and icon_image flag are all
    // checked, not only names.
    EXPECT_EQ(*got, expected);
  }
}

// What a game's action does on the Mac: OpenEmu opens the ROM as its one document, whatever
// quotes, spaces or letters outside ASCII the file's name holds.
TEST_F(ImportOpenEmuTest, GamesOpenTheirROMInOpenEmu) {
  emberslate::testing::TempDir dir;
  const std::string library =
      makeLibrary(dir, {"NES/Bob's \"Best\" -a Game (USA).nes", "NES/  Spaced  .nes",
                        "NES/~tilde.nes", "SNES/Caf\u00e9 \u00a0Racer.sfc", "SNES/-dash.sfc"});
  auto games = ImportOpenEmu(library, bundle_);
  ASSERT_OK(games);
  // The five cleaned names all differ, so no copies collapse and each file gives one game.
  ASSERT_EQ(games->size(), 5u);
  for (const Item& game : *games) {
    SCOPED_TRACE(game.action.args);
    EXPECT_OK(game.action.Validate());
    // Works out how the Mac would start the game without starting anything. The plan must open the
    // bundle with the ROM as one argument after "-a", whatever spaces, quotes or dashes the name
    // holds.
    auto plan = platform::internal::macLaunchPlan(game.action.target, game.action.args,
                                                  platform::StatFile, dir.path());
    ASSERT_OK(plan);
    EXPECT_EQ(plan->kind, platform::LaunchPlan::Kind::kOpen);
    EXPECT_THAT(plan->args, ElementsAre("-a", bundle_, game.action.args));
    // The argument still names an existing file, so no character of the file name was lost or
    // changed on its way into the action.
    EXPECT_TRUE(base::Exists(game.action.args));
  }
}

TEST_F(ImportOpenEmuTest, NothingToImport) {
  emberslate::testing::TempDir dir;
  const std::string empty = makeLibrary(dir, {});
  // A plain file that stands where a library folder would be.
  ASSERT_OK(base::WriteFile(dir.Path("roms-file"), "x"));
  for (const std::string& library :
       {empty, dir.Path("missing"), dir.Path("roms-file"), std::string()}) {
    auto got = ImportOpenEmu(library, bundle_);
    ASSERT_OK(got);
    EXPECT_THAT(*got, IsEmpty()) << library;
  }
}

TEST_F(ImportOpenEmuTest, LinksAreNotFollowedIntoFolders) {
  emberslate::testing::TempDir dir;
  emberslate::testing::TempDir outside;
  ASSERT_OK(base::WriteFile(outside.Path("Outside.nes"), "rom"));
  const std::string library = makeLibrary(dir, {"NES/Inside.nes"});
  // A loop back to the library, a system folder elsewhere, and a link to a ROM file.
  ASSERT_EQ(::symlink(library.c_str(), (library + "/roms/NES/loop").c_str()), 0);
  // A system folder that is only a link. Its "Outside.nes" must not be found.
  ASSERT_EQ(::symlink(outside.path().c_str(), (library + "/roms/Linked").c_str()), 0);
  // A link to a file, unlike the links to folders, counts as a ROM.
  ASSERT_EQ(
      ::symlink(outside.Path("Outside.nes").c_str(), (library + "/roms/NES/Alias.nes").c_str()), 0);
  auto got = ImportOpenEmu(library, bundle_);
  ASSERT_OK(got);
  // Only the file link and the real ROM give games, in name order.
  EXPECT_THAT(names(*got), ElementsAre("Alias", "Inside"));
}

TEST_F(ImportOpenEmuTest, ARelativeLibraryGivesAbsoluteROMPaths) {
  emberslate::testing::TempDir dir;
  makeLibrary(dir, {"NES/Game.nes"});
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Relative to the working folder, with a trailing slash that must not show up as a doubled slash
  // in the ROM path.
  auto got = ImportOpenEmu("Game Library/", bundle_);
  // The working folder is restored before any ASSERT, because a failing ASSERT returns at once and
  // would leave the process in the temporary folder.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_OK(got);
  ASSERT_EQ(got->size(), 1u);
  // The working folder as the system names it, links resolved.
  char* real = ::realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string want = std::string(real) + "/Game Library/roms/NES/Game.nes";
  ::free(real);
  EXPECT_EQ(got->at(0).action.args, want);
}

// Many systems, folders and files, in a library much larger than a real one: the import keeps
// every game and gives each once.
TEST_F(ImportOpenEmuTest, ALargeLibrary) {
  emberslate::testing::TempDir dir;
  std::vector<std::string> files;
  for (int s = 0; s < 8; ++s) {
    for (int g = 0; g < 250; ++g) {
      const std::string game = "S" + std::to_string(s) + "/Game " + std::to_string(g);
      files.push_back(game + " (USA).rom");
      files.push_back(game + " (Europe).rom");
      files.push_back(game + " (USA).sav");
    }
  }
  const std::string library = makeLibrary(dir, files);
  auto got = ImportOpenEmu(library, bundle_);
  ASSERT_OK(got);
  EXPECT_EQ(got->size(), 8u * 250u);
  std::set<std::string> ids;
  for (const Item& item : *got) ids.insert(item.id);
  // A set of ids as large as the list means no two games share an id.
  EXPECT_EQ(ids.size(), got->size());
}

TEST(ImportOpenEmuFixtureTest, TheMadeUpHomesGameLibrary) {
  // ES_FIXTURE_HOME is a macro the build defines. The library and bundle paths below follow it.
  const std::string home = ES_FIXTURE_HOME;
  const std::string library = home + "/Library/Application Support/OpenEmu/Game Library";
  const std::string bundle = home + "/Applications/OpenEmu.app";
  auto got = ImportOpenEmu(library, bundle);
  ASSERT_OK(got);
  struct Game {
    std::string name, platform, rom;
  };
  // In the import's order. "(Proto)" comes first because "(" sorts before letters, and it keeps
  // its name because it is nothing but a tag. "Deep Cut" is found two folders below its system.
  const std::vector<Game> want = {
      {"(Proto)", "Nintendo (NES)", "Nintendo (NES)/(Proto).nes"},
      {"Deep Cut", "Nintendo (NES)", "Nintendo (NES)/Collections/Volume 1/Deep Cut (USA).nes"},
      {"Homebrew Demo", "Game Boy", "Game Boy/Homebrew Demo.bin"},
      {"Moon Quest", "Sony PlayStation", "Sony PlayStation/Moon Quest/Moon Quest.cue"},
      {"Sonic the Hedgehog", "Sega Genesis", "Sega Genesis/Sonic_the_Hedgehog.md"},
      {"Super Mario World", "Super Nintendo (SNES)",
       "Super Nintendo (SNES)/Super Mario World (USA) (Rev 1).sfc"},
      {"Tetris", "Game Boy", "Game Boy/Tetris (Europe).gb"},
      {"Tetris", "Game Boy Color", "Game Boy Color/Tetris (World).gb"},
  };
  ASSERT_EQ(got->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const Item& item = got->at(i);
    EXPECT_EQ(item.name, want[i].name);
    EXPECT_EQ(item.platform, want[i].platform);
    EXPECT_EQ(item.action.args, library + "/roms/" + want[i].rom);
    EXPECT_EQ(item.action.target, bundle);
    // The id must come from the ROM path exactly as the action holds it.
    EXPECT_EQ(item.id, MakeID("openemu", item.action.args));
  }
}

}  // namespace
}  // namespace emberslate::importer
