#include "importer/launchbox/launchbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "platform/macsim/macsim.h"
#include "platform/os.h"
#include "platform/process.h"
#include "platform/test_fakes.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::importer::launchbox {
namespace {

namespace fs = std::filesystem;
using platform::FakeTools;

// The shared fixture folder is only ever read in place; a test that deletes or adds files works on
// a copy made by copyFixture.
const std::string kFixture = std::string(ES_FIXTURE_HOME) + "/LaunchBox";
// The fixture's emulator: the SNES games name it, and it has a "Sega Genesis" platform line that
// Sonic picks up.
constexpr const char* kEmu = "0b6c1f0e-5a8e-4c1e-9d55-2f3a71c0e8a1";
constexpr const char* kMario = "7d3c2a10-98e4-4b1f-a2c6-1e5f0b9d4c01";
constexpr const char* kStreetFighter = "2e8f6b44-3c1d-4f7a-8b90-6a2d5e1c7f02";
// A game the fixture marks hidden; Load leaves it out of the model, so FindGame and LaunchGame do
// not find it.
constexpr const char* kHidden = "c4a9e7d2-5b3f-4e81-9f06-8d7c2b1a0e03";
constexpr const char* kSonic = "e1f0d9c8-7b6a-4543-8210-fedcba987604";
// A game with no emulator that runs its own script, so it can still start when Emulators.xml is
// missing.
constexpr const char* kTool = "f5e4d3c2-b1a0-4987-8654-3210fedcba05";
// Relative to the root; removing this file makes the Runner skip the plug-in and start games
// directly.
const std::string kCLIPath = "ThirdParty/CLI_Launcher/CLI_Launcher.exe";

void put(const std::string& path, std::string_view bytes) {
  ASSERT_OK(base::MakeDirs(base::DirName(path)));
  ASSERT_OK(base::WriteFile(path, bytes, 0755));
}

// The id, title and `more` are pasted in raw, so a caller must escape any '&' or '<' in them;
// `more` lands inside the Game element after the title.
std::string gameXML(const std::string& id, const std::string& title, const std::string& more = "") {
  return "<Game><ID>" + id + "</ID><Title>" + title + "</Title>" + more + "</Game>";
}

// Wraps `body` in the LaunchBox root element, which is where the readers look for Game and
// Emulator elements.
std::string lbXML(const std::string& body) {
  return "<?xml version=\"1.0\" standalone=\"yes\"?>\n<LaunchBox>" + body + "</LaunchBox>";
}

// A copy of the fixture's LaunchBox folder that a test may change.
std::string copyFixture(const testing::TempDir& tmp) {
  const std::string root = tmp.Path("LaunchBox");
  fs::copy(kFixture, root, fs::copy_options::recursive);
  return root;
}

// Titles of the items in order, for comparisons and readable failure messages.
std::vector<std::string> names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& i : items) out.push_back(i.name);
  return out;
}

// Every field of each item is checked against the fixture. Games with no matching picture get an
// empty icon_path and icon_image false.
TEST(LaunchBoxLoad, FixtureGivesOneItemPerVisibleGameWithItsBoxFront) {
  LaunchBox lb(kFixture);
  auto items = lb.Load();
  ASSERT_OK(items);
  struct Want {
    const char* id;
    const char* title;
    const char* platform;
    bool favorite;
    const char* picture;  // below Images/, or "" for none
  };
  // Files in name order (Sega Genesis before Super Nintendo), games in element order.
  const std::vector<Want> want = {
      {kSonic, "Sonic the Hedgehog", "Sega Genesis", false,
       "Sega Genesis/Box - Front/North America/Sonic the Hedgehog-01.png"},
      {kTool, "Homebrew Tool", "Sega Genesis", true, ""},
      {kMario, "Super Mario World", "Super Nintendo Entertainment System", true,
       "Super Nintendo Entertainment System/Box - Front/Super Mario World-01.png"},
      {kStreetFighter, "Street Fighter II: The World Warrior",
       "Super Nintendo Entertainment System", false,
       "Super Nintendo Entertainment System/Box - Front/Street Fighter II_ The World "
       "Warrior-01.jpg"},
  };
  // On a count mismatch this prints the loaded titles, so it is clear which game appeared or went
  // missing.
  ASSERT_EQ(items->size(), want.size()) << ::testing::PrintToString(names(*items));
  for (size_t i = 0; i < want.size(); ++i) {
    const Item& it = (*items)[i];
    SCOPED_TRACE(want[i].title);
    EXPECT_EQ(it.id, MakeID("launchbox", want[i].id));
    EXPECT_EQ(it.name, want[i].title);
    EXPECT_EQ(it.kind, "game");
    EXPECT_EQ(it.source, "launchbox");
    EXPECT_EQ(it.platform, want[i].platform);
    EXPECT_EQ(it.action.type, "launchbox");
    EXPECT_EQ(it.action.target, want[i].id);
    EXPECT_OK(it.action.Validate());
    EXPECT_EQ(it.favorite, want[i].favorite);
    // An empty `picture` means the game has no box front; otherwise the expected path is the
    // root's Images folder plus the relative path.
    const std::string picture = *want[i].picture == '\0'
                                    ? std::string()
                                    : kFixture + "/Images/" + std::string(want[i].picture);
    EXPECT_EQ(it.icon_path, picture);
    EXPECT_EQ(it.icon_image, !picture.empty());
    ASSERT_NE(lb.FindGame(want[i].id), nullptr);
    EXPECT_EQ(lb.FindGame(want[i].id)->title, want[i].title);
  }
  // A hidden game is not just left out of the items; the model does not hold it at all.
  EXPECT_EQ(lb.FindGame(kHidden), nullptr);
  ASSERT_NE(lb.FindEmulator(kEmu), nullptr);
  // The lookup ignores letter case, so "SEGA GENESIS" finds the settings stored for "Sega
  // Genesis". A platform with no row gives null.
  ASSERT_NE(lb.FindEmulatorPlatform(kEmu, "SEGA GENESIS"), nullptr);
  EXPECT_EQ(lb.FindEmulatorPlatform(kEmu, "Sega Genesis")->command_line,
            "--system md --fullscreen");
  EXPECT_EQ(lb.FindEmulatorPlatform(kEmu, "Nintendo 64"), nullptr);
}

// The roots refused are the empty path, a missing folder, one with no Data folder and one whose
// Data folder lacks Platforms. Each error ends with that root verbatim.
TEST(LaunchBoxLoad, FolderWithoutPlatformsIsRefused) {
  testing::TempDir tmp;
  put(tmp.Path("nodata/readme.txt"), "x");
  put(tmp.Path("noplatforms/Data/Emulators.xml"), lbXML(""));
  put(tmp.Path("platformsfile/Data/Platforms"), "not a folder either");
  for (const std::string& root :
       {std::string(), tmp.Path("missing"), tmp.Path("nodata"), tmp.Path("noplatforms")}) {
    LaunchBox lb(root);
    EXPECT_ERROR(lb.Load(), "no LaunchBox Data\\Platforms folder found in " + root);
  }
  // A root that was once loaded forgets its games when it no longer loads.
  const std::string root = copyFixture(tmp);
  // This part shows that a second Load rebuilds the model from scratch rather than adding to what
  // the first Load kept.
  LaunchBox lb(root);
  ASSERT_OK(lb.Load());
  // After the Sega Genesis file is removed, the reload returns only the SNES games, and Sonic can
  // no longer be found.
  fs::remove_all(root + "/Data/Platforms/Sega Genesis.xml");
  auto items = lb.Load();
  ASSERT_OK(items);
  EXPECT_EQ(names(*items), (std::vector<std::string>{"Super Mario World",
                                                     "Street Fighter II: The World Warrior"}));
  EXPECT_EQ(lb.FindGame(kSonic), nullptr);
}

// Each broken file lies beside a good one: it is skipped whole and the good file's games stay.
TEST(LaunchBoxLoad, UnreadableFilesAreSkippedAndCostNothingElse) {
  // This good file is written as B.xml beside each broken A.xml; its one game must load in every
  // case.
  const std::string good = lbXML(gameXML("good", "Good Game", "<Platform>P</Platform>"));
  std::string deep;
  std::string closeDeep;
  // 200000 opened elements. Without the closing tags this is unreadable; with them it is
  // well-formed, has no Game elements, and yields nothing and logs nothing.
  for (int i = 0; i < 200000; ++i) {
    deep += "<a>";
    closeDeep += "</a>";
  }
  std::string huge = "<LaunchBox>" + gameXML("big1", "Big One");
  // 24 << 20 is 25165824 bytes of comment between two games; the file must still load both games,
  // in order.
  huge += "<!-- " + std::string(24 << 20, 'x') + " -->";
  huge += gameXML("big2", "Big Two") + "</LaunchBox>";
  // A byte order mark, then each byte followed by a zero. That makes little-endian UTF-16 only
  // because lbXML's output here is all ASCII.
  std::string utf16 = "\xff\xfe";
  for (char c : lbXML(gameXML("u16", "Wide Game"))) {
    utf16 += c;
    utf16 += '\0';
  }
  // `skipped` means Load logs exactly one line, for A.xml; `loaded` lists the titles A.xml
  // contributes ahead of B.xml's game.
  struct Case {
    const char* name;
    std::string bytes;
    bool skipped;
    std::vector<std::string> loaded;  // titles of the file that load
  } cases[] = {
      {"truncated", lbXML(gameXML("t1", "Whole") + gameXML("t2", "Cut")).substr(0, 90), true, {}},
      {"binary", std::string("\x00\x01\xff\xfe<\x89PNG\r\n\x1a", 12), true, {}},
      {"flag not a truth value",
       lbXML(gameXML("f1", "Fine") + gameXML("f2", "Odd", "<Favorite>maybe</Favorite>")),
       true,
       {}},
      {"title not UTF-8", lbXML(gameXML("f1", "Fine") + gameXML("n2", "Caf\xe9")), true, {}},
      {"deeply nested", deep, true, {}},
      {"deeply nested and closed", deep + "x" + closeDeep, false, {}},
      {"empty", "", true, {}},
      {"no games", lbXML("<Emulator><ID>x</ID></Emulator>"), false, {}},
      {"huge but sound", huge, false, {"Big One", "Big Two"}},
      {"UTF-16 with byte order mark", utf16, false, {"Wide Game"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    // A.xml sorts before B.xml, which is why A's titles come before "Good Game" in `want`.
    put(tmp.Path("Data/Platforms/A.xml"), c.bytes);
    put(tmp.Path("Data/Platforms/B.xml"), good);
    // Not an .xml file, so it is not read; otherwise "Good Game" would appear twice.
    put(tmp.Path("Data/Platforms/C.txt"), good);  // not a platform file
    std::vector<std::string> logged;
    LaunchBox lb(tmp.path());
    auto items = lb.Load([&logged](std::string_view m) { logged.emplace_back(m); });
    ASSERT_OK(items);
    std::vector<std::string> want = c.loaded;
    want.push_back("Good Game");
    EXPECT_EQ(names(*items), want);
    EXPECT_EQ(logged.size(), c.skipped ? 1u : 0u) << ::testing::PrintToString(logged);
    // t1 and f1 are well-formed games in files that fail later on, so their absence shows a file
    // is dropped whole, not up to the fault.
    EXPECT_EQ(lb.FindGame("t1"), nullptr);
    EXPECT_EQ(lb.FindGame("f1"), nullptr);
  }
}

TEST(LaunchBoxLoad, BrokenEmulatorsFileLeavesGamesThatCannotStartDirectly) {
  // Two ways to lose the emulators: a truncated Emulators.xml and no file at all. Load succeeds
  // either way.
  for (const std::string& emulators : {std::string("<LaunchBox><Emulator>"), std::string()}) {
    testing::TempDir tmp;
    const std::string root = copyFixture(tmp);
    if (emulators.empty()) {
      fs::remove(root + "/Data/Emulators.xml");
    } else {
      put(root + "/Data/Emulators.xml", emulators);
    }
    LaunchBox lb(root);
    auto items = lb.Load();
    ASSERT_OK(items);
    // All four visible games still load, because games do not depend on their emulator being
    // known.
    EXPECT_EQ(items->size(), 4u);
    // Mario needs the emulator with ID kEmu, which no longer exists in the model, so no direct
    // command can be made for it.
    EXPECT_ERROR(DirectCommand(lb, *lb.FindGame(kMario)),
                 std::string("emulator ") + kEmu + " not found in Emulators.xml");
    EXPECT_OK(DirectCommand(lb, *lb.FindGame(kTool)));  // its own program needs no emulator
  }
}

// Flags trim spaces and ignore letter case, so " true " and "TRUE" are true and "False" is false.
// A missing or empty element is false; anything other than true/false/1/0 makes the whole file
// fail.
TEST(LaunchBoxRead, FlagsAndTexts) {
  struct Case {
    const char* hide;          // the Hide element's text; null: no element
    std::optional<bool> want;  // nullopt: the file is unreadable
  } cases[] = {
      {nullptr, false}, {"", false},           {"false", false},    {"0", false},
      {"False", false}, {" true ", true},      {"true", true},      {"1", true},
      {"TRUE", true},   {"yes", std::nullopt}, {"2", std::nullopt}, {"t", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hide ? c.hide : "(none)");
    const std::string more = c.hide ? std::string("<Hide>") + c.hide + "</Hide>" : "";
    // The title uses an XML entity that must come back decoded; the unknown <Other/> element is
    // ignored.
    auto file = ReadPlatformFile(lbXML(gameXML("1", "A &amp; B", more) + "<Other/>"));
    if (!c.want) {
      EXPECT_ERROR(file, std::string("flag Hide: not a truth value \"") + c.hide + "\"");
      continue;
    }
    ASSERT_OK(file);
    ASSERT_EQ(file->games.size(), 1u);
    EXPECT_EQ(file->games[0].hide, *c.want);
    EXPECT_EQ(file->games[0].title, "A & B");
  }
  // This covers several rules at once: a backslash in a path is kept as written, an empty
  // <NoSpace/> reads as false, CDATA keeps quotes and '<' literally, and a Game element in this
  // file is ignored.
  auto emus = ReadEmulatorsFile(
      lbXML("<Emulator><ID>e</ID><ApplicationPath>a\\b</ApplicationPath><NoQuotes>1</NoQuotes>"
            "<NoSpace/></Emulator><EmulatorPlatform><Emulator>e</Emulator><Platform>P</Platform>"
            "<CommandLine><![CDATA[-x \"<y>\"]]></CommandLine><Default>true</Default>"
            "</EmulatorPlatform><Game><ID>ignored</ID></Game>"));
  ASSERT_OK(emus);
  // Designated initializers leave every unnamed field at its default, so this also proves that
  // title and command_line stayed empty.
  EXPECT_EQ(emus->emulators,
            (std::vector<Emulator>{{.id = "e", .app_path = "a\\b", .no_quotes = true}}));
  EXPECT_EQ(
      emus->platforms,
      (std::vector<EmulatorPlatform>{
          {.emulator = "e", .platform = "P", .command_line = "-x \"<y>\"", .is_default = true}}));
  EXPECT_ERROR(ReadEmulatorsFile(lbXML("<Emulator><NoSpace>no</NoSpace></Emulator>")),
               "flag NoSpace: not a truth value \"no\"");
}

// Pairs whose keys must match or differ. Roman and Arabic numerals, letter case, accents and
// punctuation all fold away, but a trailing extra number does not.
TEST(LaunchBoxArt, KeysAndIndex) {
  struct KeyCase {
    const char* a;
    const char* b;
    bool same;
  } keys[] = {
      {"Street Fighter II", "Street Fighter 2", true},
      {"Street Fighter II", "street fighter ii", true},
      {"Pokémon: Red", "Pokemon Red", true},
      {"Super Mario World", "Super Mario World 2", false},
  };
  for (const KeyCase& k : keys) {
    EXPECT_EQ(internal::artKey(k.a) == internal::artKey(k.b), k.same) << k.a << " / " << k.b;
    // Keys never hold spaces, so file names with "_" or "-" can meet titles written with spaces.
    EXPECT_EQ(internal::artKey(k.a).find(' '), std::string::npos);
  }

  testing::TempDir tmp;
  const std::string f = tmp.Path("Box - Front");
  const std::vector<std::string> files = {
      "Super Mario World-01.png",
      "Super Mario World-02.png",
      "Street_Fighter II.jpg",
      "Aladdin-001.JPEG",
      "Zelda.gif",
      "Zelda.txt",
      "a/Metroid-01.jpg",
      "b/Metroid.png",
      "Metroid.png",
      "F-Zero.png",
      "Contra-1.png",
      "Contra-99.png",
  };
  // Each picture holds one byte; only the names matter. Nested names like "a/Metroid-01.jpg"
  // create sub-folders.
  for (const std::string& name : files) put(f + "/" + name, "x");
  // A link from the folder into itself; following it would walk the same files again without end.
  fs::create_directory_symlink(f, f + "/loop");  // must not be followed
  const auto index = internal::indexArt(f);
  struct Case {
    const char* title;
    const char* file;  // "" when none
  } cases[] = {
      {"Super Mario World", "Super Mario World-01.png"},
      {"Street Fighter II", "Street_Fighter II.jpg"},
      {"Street Fighter 2", "Street_Fighter II.jpg"},
      {"Aladdin 001", "Aladdin-001.JPEG"},  // three digits are part of the name
      {"Aladdin", ""},
      {"Zelda", ""},
      {"Metroid", "Metroid.png"},  // "Metroid.png" sorts before the folders a and b
      {"F-Zero", "F-Zero.png"},
      {"Contra 1", "Contra-1.png"},
      {"Contra", "Contra-99.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto it = index.find(internal::artKey(c.title));
    if (*c.file == '\0') {
      EXPECT_EQ(it, index.end());
    } else {
      ASSERT_NE(it, index.end());
      EXPECT_EQ(it->second, f + "/" + c.file);
    }
  }
  // Seven keys: Super Mario World (both alternatives share one), Street Fighter, Aladdin 001,
  // Metroid, F-Zero, Contra 1 and Contra. The .gif and .txt files count for nothing.
  EXPECT_EQ(index.size(), 7u);
  EXPECT_TRUE(internal::indexArt(tmp.Path("missing")).empty());
}

// The platform name "../Outside" must give no picture. This holds even though root/Outside/Box -
// Front/Secret.png and Images/Outside/Box - Front/Secret.png both exist.
TEST(LaunchBoxArt, PlatformNamesThatLeaveImagesFindNoPictures) {
  testing::TempDir tmp;
  put(tmp.Path("Data/Platforms/P.xml"),
      lbXML(gameXML("1", "Secret", "<Platform>../Outside</Platform>")));
  put(tmp.Path("Outside/Box - Front/Secret.png"), "x");
  put(tmp.Path("Images/Outside/Box - Front/Secret.png"), "x");
  LaunchBox lb(tmp.path());
  auto items = lb.Load();
  ASSERT_OK(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].icon_path, "");
}

TEST(LaunchBoxDirect, CommandLines) {
  // A made-up root for the expected values. Real results are read from a temp folder and have that
  // folder's path swapped for this one before they are compared.
  const std::string root = "/Users/me/LaunchBox";
  const std::string rom = root + "/Games/snes/smw.sfc";
  struct Case {
    const char* name;
    Emulator emu;
    std::string platform_line;  // the emulator's line for platform "SNES"
    Game game;
    std::string error;
    Command want;
  } cases[] = {
      {"quoted ROM after a space",
       {.id = "e", .app_path = "Emulators\\snes9x\\snes9x", .command_line = "-f"},
       "",
       {.platform = "SNES", .app_path = "Games\\snes\\smw.sfc", .emulator = "e"},
       "",
       {root + "/Emulators/snes9x/snes9x", {"-f", rom}, root + "/Emulators/snes9x"}},
      {"no space glues the ROM to the line",
       {.id = "e", .app_path = "/Apps/emu", .command_line = "-f", .no_space = true},
       "",
       {.platform = "SNES", .app_path = "Games\\snes\\smw.sfc", .emulator = "e"},
       "",
       {"/Apps/emu", {"-f" + rom}, "/Apps"}},
      {"empty line gives the ROM alone",
       {.id = "e", .app_path = "/Apps/emu", .no_space = true},
       "",
       {.platform = "SNES", .app_path = "Games\\snes\\smw.sfc", .emulator = "e"},
       "",
       {"/Apps/emu", {rom}, "/Apps"}},
      {"no quotes keeps a path with spaces one argument",
       {.id = "e", .app_path = "/Apps/emu", .command_line = "-L core.so", .no_quotes = true},
       "",
       {.platform = "SNES", .app_path = "/Roms/Super Mario World (USA).sfc", .emulator = "e"},
       "",
       {"/Apps/emu", {"-L", "core.so", "/Roms/Super Mario World (USA).sfc"}, "/Apps"}},
      {"platform line replaces the emulator's",
       {.id = "e", .app_path = "/Apps/emu", .command_line = "-f"},
       "--snes  -x",
       {.platform = "snes", .app_path = "/r.sfc", .emulator = "e"},
       "",
       {"/Apps/emu", {"--snes", "-x", "/r.sfc"}, "/Apps"}},
      {"game line replaces both",
       {.id = "e", .app_path = "/Apps/emu", .command_line = "-f"},
       "--snes",
       {.platform = "SNES",
        .app_path = "/r.sfc",
        .command_line = "-g 'two words'",
        .emulator = "e"},
       "",
       {"/Apps/emu", {"-g", "two words", "/r.sfc"}, "/Apps"}},
      {"shell characters stay literal",
       {.id = "e", .app_path = "/Apps/emu", .command_line = "-f"},
       "",
       {.platform = "SNES",
        .app_path = "/Roms/a; rm -rf ~ `id` $(x) \"q\" \\.sfc",
        .emulator = "e"},
       "",
       {"/Apps/emu", {"-f", "/Roms/a; rm -rf ~ `id` $(x) \"q\" \\.sfc"}, "/Apps"}},
      {"drive-letter and network paths are kept",
       {.id = "e", .app_path = "C:\\Emu\\emu.exe"},
       "",
       {.platform = "SNES", .app_path = "\\\\nas\\roms\\r.sfc", .emulator = "e"},
       "",
       {"C:\\Emu\\emu.exe", {"\\\\nas\\roms\\r.sfc"}, "."}},
      {"missing emulator",
       {.id = "e", .app_path = "/Apps/emu"},
       "",
       {.platform = "SNES", .app_path = "/r.sfc", .emulator = "other"},
       "emulator other not found in Emulators.xml",
       {}},
      {"own program with its own line",
       {},
       "",
       {.app_path = "Games\\Native\\tool.sh", .command_line = "--level \"Green Hill\" $(x)"},
       "",
       {root + "/Games/Native/tool.sh", {"--level", "Green Hill", "$(x)"}, root + "/Games/Native"}},
      {"own program without a path",
       {},
       "",
       {.command_line = "-x"},
       "game has no application path",
       {}},
  };
  // Each case writes its own Emulators.xml and platform file, because the model is filled only by
  // Load and not by hand.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    // The model reads its emulators from files: write them, load, then read paths against `root`.
    auto esc = [](const std::string& s) {
      std::string out;
      for (char ch : s)
        out += ch == '&' ? std::string("&amp;") : ch == '<' ? "&lt;" : std::string(1, ch);
      return out;
    };
    std::string body = "<Emulator><ID>" + c.emu.id + "</ID><ApplicationPath>" +
                       esc(c.emu.app_path) + "</ApplicationPath><CommandLine>" +
                       c.emu.command_line + "</CommandLine><NoQuotes>" +
                       (c.emu.no_quotes ? "true" : "false") + "</NoQuotes><NoSpace>" +
                       (c.emu.no_space ? "true" : "false") + "</NoSpace></Emulator>";
    // There is always one platform row, for emulator "e" on "SNES". An empty line there leaves the
    // emulator's own line in force. The game's platform "snes" in one case still matches it, since
    // platforms ignore letter case.
    body += "<EmulatorPlatform><Emulator>e</Emulator><Platform>SNES</Platform><CommandLine>" +
            c.platform_line + "</CommandLine></EmulatorPlatform>";
    put(tmp.Path("Data/Emulators.xml"), lbXML(body));
    put(tmp.Path("Data/Platforms/P.xml"),
        lbXML("<Game><ID>g</ID><Title>G</Title><Platform>" + c.game.platform +
              "</Platform><ApplicationPath>" + esc(c.game.app_path) +
              "</ApplicationPath><CommandLine>" + esc(c.game.command_line) +
              "</CommandLine><Emulator>" + c.game.emulator + "</Emulator></Game>"));
    LaunchBox loaded(tmp.path());
    ASSERT_OK(loaded.Load());
    const Game* g = loaded.FindGame("g");
    ASSERT_NE(g, nullptr);
    // Paths resolve against the folder the model was loaded from; compare with `root` swapped in.
    auto got = DirectCommand(loaded, *g);
    // Error cases check only the message, because no command is produced.
    if (!c.error.empty()) {
      EXPECT_ERROR(got, c.error);
      continue;
    }
    ASSERT_OK(got);
    // Replaces the first occurrence of the temp path with `root`. A drive-letter or absolute path
    // has no temp path in it and stays unchanged.
    auto swap = [&](std::string s) {
      if (s.find(tmp.path()) != std::string::npos)
        s.replace(s.find(tmp.path()), tmp.path().size(), root);
      return s;
    };
    Command seen{.program = swap(got->program), .dir = swap(got->dir)};
    for (const std::string& a : got->args) seen.args.push_back(swap(a));
    EXPECT_EQ(seen.program, c.want.program);
    EXPECT_EQ(seen.args, c.want.args);
    EXPECT_EQ(seen.dir, c.want.dir);
  }
}

// Round trip through quoteArgs and SplitArgs. The rows include an empty list, one empty argument,
// shell syntax, lone quotes and backslashes, a trailing backslash, tab and newline, and UTF-8.
TEST(LaunchBoxDirect, QuotedArgumentsSplitBackExactly) {
  const std::vector<std::vector<std::string>> rows = {
      {},
      {""},
      {"a b", "c"},
      {"; rm -rf /", "`id`", "$(touch x)", "$HOME", "~"},
      {"\"", "\\", "\\\"", "'", "it's", "a\\"},
      {"tab\there", "line\nfeed", "caf\xc3\xa9"},
  };
  for (const auto& args : rows) {
    EXPECT_EQ(platform::SplitArgs(internal::quoteArgs(args)), args) << internal::quoteArgs(args);
  }
}

// The platform with recording fakes behind it: what the runner starts, with which arguments.
class LaunchTest : public ::testing::Test {
 protected:
  // A simulated Mac whose shell and open tools record into tools_, and whose program starts record
  // into programs_, so nothing really runs.
  LaunchTest()
      : sim_(platform::macsim::NewMac({})),
        tools_(std::make_shared<FakeTools>()),
        programs_(std::make_shared<FakeTools>()),
        os_(platform::OSOptions{
            .tools = tools_, .native = sim_.native, .runner = programs_, .home = "/Users/me"}) {}

  // Loads `root` through Open, logging into log_ and announcing each launch into launched_. It
  // returns null after recording a failure; the cast relies on Open building a Runner.
  std::shared_ptr<Runner> open(const std::string& root) {
    auto load = Open(
        root, os_, [this](std::string_view m) { log_.emplace_back(m); },
        [this](const LaunchBoxGame& g) {
          launched_.push_back(g.id + " " + g.title + " [" + g.platform + "]");
        });
    EXPECT_OK(load);
    if (!load) return nullptr;
    EXPECT_EQ(load->items.size(), 4u);
    return std::static_pointer_cast<Runner>(load->runner);
  }

  testing::TempDir tmp_;
  platform::macsim::Mac sim_;
  std::shared_ptr<FakeTools> tools_;
  std::shared_ptr<FakeTools> programs_;
  platform::OS os_;
  std::vector<std::string> log_;
  std::vector<std::string> launched_;
};

// Without the plug-in file, every launch is a direct start.
TEST_F(LaunchTest, DirectStartsPassArgumentListsUntouched) {
  const std::string root = copyFixture(tmp_);
  fs::remove(root + "/" + kCLIPath);
  auto runner = open(root);
  ASSERT_NE(runner, nullptr);
  const std::string emu = root + "/Emulators/Stand-in SNES/emulator.sh";
  struct Case {
    const char* id;
    std::string want;
  } cases[] = {
      {kMario, emu + " [-f] [" + root + "/Games/snes/Super Mario World (USA).sfc] in " + root +
                   "/Emulators/Stand-in SNES"},
      {kStreetFighter, emu + " [-f] [" + root +
                           "/Games/snes/Street Fighter II; $(touch pwned) `id`.sfc] in " + root +
                           "/Emulators/Stand-in SNES"},
      {kSonic, emu + " [--system] [md] [--fullscreen] [" + root +
                   "/Games/genesis/Sonic the Hedgehog.md] in " + root + "/Emulators/Stand-in SNES"},
      {kTool, root + "/Games/Native/tool.sh [--level] [Green Hill] [--name] [O'Neil; `x`] in " +
                  root + "/Games/Native"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Cleared before each launch, so each case sees only its own start.
    programs_->starts.clear();
    ASSERT_OK(runner->LaunchGame(c.id));
    EXPECT_EQ(programs_->StartLines(), std::vector<std::string>{c.want});
  }
  // No RunWait happened, so the Runner did not try the plug-in or wait for anything.
  EXPECT_TRUE(programs_->runs.empty());  // no launcher plug-in, no waiting
  EXPECT_TRUE(tools_->runs.empty());     // nothing through a shell or open
  EXPECT_EQ(launched_.size(), 4u);
  EXPECT_EQ(launched_[0],
            std::string(kMario) + " Super Mario World [Super Nintendo Entertainment System]");
}

// Each failure must come back as the error, and none of them may reach on_launch.
TEST_F(LaunchTest, FailuresAreReportedAndNothingIsAnnounced) {
  const std::string root = copyFixture(tmp_);
  fs::remove(root + "/" + kCLIPath);
  auto runner = open(root);
  ASSERT_NE(runner, nullptr);
  EXPECT_ERROR(runner->LaunchGame(kHidden),
               "that game is no longer in LaunchBox \u2014 re-import the library");
  EXPECT_ERROR(runner->LaunchGame("no-such-id"),
               "that game is no longer in LaunchBox \u2014 re-import the library");
  // From here on, every program start fails with this error, and LaunchGame passes it through
  // unchanged.
  programs_->start_error = base::Error("start /x: Permission denied");
  EXPECT_ERROR(runner->LaunchGame(kMario), "start /x: Permission denied");
  // The emulator file is gone; the error names the missing path instead of trying to start it.
  fs::remove(root + "/Emulators/Stand-in SNES/emulator.sh");
  EXPECT_ERROR(runner->LaunchGame(kMario), root + "/Emulators/Stand-in SNES/emulator.sh not found");
  EXPECT_TRUE(launched_.empty());

  // The options hold no LaunchBox model, so LaunchGame refuses before it looks up any ID.
  Runner unset(RunnerOptions{.ops = std::make_shared<OSProcesses>(os_)});
  EXPECT_ERROR(unset.LaunchGame(kMario),
               "LaunchBox is not set up \u2014 choose its folder in EmberSlate settings");
}

// Process operations as scripted by the test, recording the calls.
class FakeOps : public ProcessOps {
 public:
  // Records the program and its quoted arguments. Starting BigBox.exe fails when bigbox_starts is
  // false; every other start succeeds.
  base::Result<void> Launch(const Command& c) override {
    calls.push_back("launch " + c.program + " " + internal::quoteArgs(c.args));
    if (c.program.ends_with("BigBox.exe") && !bigbox_starts) return base::Fail("cannot start");
    return {};
  }
  // Answers the same scripted value, whichever names it is asked about.
  bool ProcessRunning(const std::vector<std::string>& names) override {
    calls.push_back("running? " + internal::quoteArgs(names));
    return running;
  }
  base::Result<int> RunWait(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) override {
    // Records only the program's last folder name. For example,
    // root/ThirdParty/CLI_Launcher/CLI_Launcher.exe becomes "/CLI_Launcher". The timeout is
    // recorded in milliseconds.
    calls.push_back("wait " + base::DirName(program).substr(base::DirName(program).rfind('/')) +
                    " " + internal::quoteArgs(args) + " " + std::to_string(timeout.count()));
    // Each call uses the next scripted exit code. Once the codes run out, the call fails with
    // kDeadlineExceeded, as if the plug-in had timed out.
    const size_t i = waits++;
    if (i < codes.size()) return codes[i];
    return base::Fail(base::kDeadlineExceeded);
  }
  bool running = false;
  bool bigbox_starts = true;
  std::vector<int> codes;
  size_t waits = 0;
  std::vector<std::string> calls;
};

// `waits` is how many plug-in runs happen before success or giving up. `direct` says whether the
// Runner then fell back to starting the emulator itself.
TEST(LaunchBoxRunner, LauncherPluginAttempts) {
  struct Case {
    const char* name;
    bool bigbox_file;
    bool running;
    bool bigbox_starts;
    std::vector<int> codes;  // the plug-in's exit codes; past them it times out
    int waits;               // plug-in runs
    bool direct;             // the emulator was started
  } cases[] = {
      {"plug-in succeeds at once", false, false, true, {0}, 1, false},
      {"plug-in fails on its only attempt", false, false, true, {2}, 1, true},
      {"plug-in times out on its only attempt", false, false, true, {}, 1, true},
      {"Big Box already running", true, true, true, {5}, 1, true},
      {"Big Box started: seven attempts", true, false, true, {1, 1, 1, 1, 1, 1, 1}, 7, true},
      {"Big Box started: third attempt wins", true, false, true, {1, 1, 0}, 3, false},
      {"Big Box would not start", true, false, false, {1}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const std::string root = copyFixture(tmp);
    // BigBox.exe is written only in some cases. Without it the Runner never asks which processes
    // run and makes a single attempt.
    if (c.bigbox_file) put(root + "/BigBox.exe", "#!/bin/sh\n");
    auto lb = std::make_shared<LaunchBox>(root);
    ASSERT_OK(lb->Load());
    auto ops = std::make_shared<FakeOps>();
    ops->running = c.running;
    ops->bigbox_starts = c.bigbox_starts;
    ops->codes = c.codes;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::string> log, launched;
    Runner runner({.lb = lb,
                   .ops = ops,
                   .sleep = [&sleeps](std::chrono::milliseconds d) { sleeps.push_back(d); },
                   .on_launch = [&launched](const LaunchBoxGame& g) { launched.push_back(g.id); },
                   .logf = [&log](std::string_view m) { log.emplace_back(m); }});
    // LaunchGame succeeds whether the plug-in or the fallback started the game, and the game is
    // announced exactly once.
    ASSERT_OK(runner.LaunchGame(kMario));
    EXPECT_EQ(launched, std::vector<std::string>{kMario});
    EXPECT_EQ(ops->waits, static_cast<size_t>(c.waits));
    // The pause comes only between attempts. Seven attempts give six pauses of 12 s each, and a
    // single attempt gives none.
    EXPECT_EQ(sleeps.size(), static_cast<size_t>(c.waits - 1));
    for (auto d : sleeps) EXPECT_EQ(d, std::chrono::seconds(12));
    std::vector<std::string> want;
    if (c.bigbox_file) {
      // The check for running processes names both executables. Big Box is launched only when
      // neither runs.
      want.push_back("running? \"BigBox.exe\" \"LaunchBox.exe\"");
      if (!c.running) want.push_back("launch " + root + "/BigBox.exe ");
    }
    // The log's denominator: 7 only when Big Box was actually started; otherwise 1. Even a failed
    // Big Box start makes one attempt.
    const int attempts = c.bigbox_file && !c.running && c.bigbox_starts ? 7 : 1;
    for (int i = 0; i < c.waits; ++i) {
      // 4000 is kCLIAttemptTimeout, 4 s, given in milliseconds.
      want.push_back("wait /CLI_Launcher \"launch_by_id\" \"" + std::string(kMario) + "\" 4000");
    }
    if (c.direct) {
      // The fallback start comes after every plug-in attempt has failed. The emulator's "-f" line
      // is quoted with the ROM, as quoteArgs writes it.
      want.push_back("launch " + root + "/Emulators/Stand-in SNES/emulator.sh \"-f\" \"" + root +
                     "/Games/snes/Super Mario World (USA).sfc\"");
    }
    EXPECT_EQ(ops->calls, want);
    // One log line per failed attempt, then the fallback.
    std::vector<std::string> want_log;
    if (c.bigbox_file && !c.running)
      want_log.push_back("Big Box not running; starting it before CLI_Launcher");
    for (int i = 0; i < c.waits; ++i) {
      // Logging stops at the first exit code 0. A timed-out attempt logs code=-1 together with the
      // deadline error's message.
      if (static_cast<size_t>(i) < c.codes.size() && c.codes[i] == 0) break;
      const bool timed_out = static_cast<size_t>(i) >= c.codes.size();
      want_log.push_back(
          "CLI_Launcher attempt " + std::to_string(i + 1) + "/" + std::to_string(attempts) +
          " for Super Mario World: code=" + (timed_out ? "-1" : std::to_string(c.codes[i])) +
          " err=" + (timed_out ? base::kDeadlineExceeded.message() : "<nil>"));
    }
    if (c.direct)
      want_log.push_back(
          "CLI_Launcher failed for Super Mario World; falling back to direct launch");
    EXPECT_EQ(log, want_log);
  }
}

// The fixture's stand-ins run for real: the plug-in records its arguments and answers as told,
// and the stand-in emulator records what the fallback started it with.
class RealLaunchTest : public ::testing::Test {
 protected:
  RealLaunchTest()
      : sim_(platform::macsim::NewMac({})),
        os_(platform::OSOptions{.tools = sim_.tools,
                                .native = sim_.native,
                                .runner = std::make_shared<platform::ProcessRunner>()}) {
    ::setenv("EMBERSLATE_TEST_RECORD", record().c_str(), 1);
  }
  // Both variables are cleared, so a later test in the same process does not inherit a record file
  // or a forced exit code.
  ~RealLaunchTest() override {
    ::unsetenv("EMBERSLATE_TEST_RECORD");
    ::unsetenv("EMBERSLATE_TEST_CLI_EXIT");
  }

  std::string record() const { return tmp_.Path("record.txt"); }
  std::string recorded() const {
    // A record file that is missing or unreadable counts as empty.
    auto r = base::ReadFile(record());
    return r ? *r : "";
  }
  // The detached emulator writes when it gets to it; wait until `want` is there (or a minute).
  std::string waitFor(const std::string& want) const {
    // Polls every 20 ms for up to a minute and returns whatever was recorded last, so a mismatch
    // shows up in the comparison that follows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (recorded() != want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return recorded();
  }

  testing::TempDir tmp_;
  platform::macsim::Mac sim_;
  platform::OS os_;
};

TEST_F(RealLaunchTest, StandInsRecordWhatTheyWereStartedWith) {
  const std::string root = copyFixture(tmp_);
  std::vector<std::string> launched;
  auto load = Open(root, os_, nullptr,
                   [&launched](const LaunchBoxGame& g) { launched.push_back(g.title); });
  ASSERT_OK(load);
  const std::string rom = root + "/Games/snes/Street Fighter II; $(touch pwned) `id`.sfc";

  ASSERT_OK(load->runner->LaunchGame(kStreetFighter));
  EXPECT_EQ(recorded(), std::string("launch_by_id\n") + kStreetFighter + "\n");

  ::setenv("EMBERSLATE_TEST_CLI_EXIT", "3", 1);
  // Empties the record so only this launch's lines are compared.
  ASSERT_OK(base::WriteFile(record(), ""));
  ASSERT_OK(load->runner->LaunchGame(kStreetFighter));
  EXPECT_EQ(waitFor(std::string("launch_by_id\n") + kStreetFighter + "\n-f\n" + rom + "\n"),
            std::string("launch_by_id\n") + kStreetFighter + "\n-f\n" + rom + "\n");

  fs::remove(root + "/" + kCLIPath);
  ASSERT_OK(base::WriteFile(record(), ""));
  ASSERT_OK(load->runner->LaunchGame(kStreetFighter));
  EXPECT_EQ(waitFor("-f\n" + rom + "\n"), "-f\n" + rom + "\n");
  // The ROM name holds shell syntax. No file created by it proves the argument reached the
  // emulator as text and was never run.
  EXPECT_FALSE(base::Exists(root + "/Emulators/Stand-in SNES/pwned"));
  // Each of the three launches was announced, including both that ended in a direct start.
  EXPECT_EQ(launched.size(), 3u);
}

}  // namespace
}  // namespace emberslate::importer::launchbox
