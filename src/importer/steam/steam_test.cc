/*
 * Tests the VDF tokenizer and parser, the reading of Steam's library list and the whole Steam
 * import. Parser cases are checked through dump, a one-line rendering of the parsed document, and
 * hostile cases through depth counts and exact error texts. Import cases write manifests and
 * artwork into a fresh temporary folder, or into the SteamTest fixture's temporary home, and
 * compare ImportSteam's items with ones built by game(). The checked-in fixture home is used
 * twice: copied, with its library list rewritten to point at the copy, and read in place through
 * the host's importer lookup.
 */
#include "importer/steam/steam.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/files.h"
#include "importer/sources.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::importer::steam {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fixture home is named by the ES_FIXTURE_HOME macro; its Steam folder follows the Mac layout,
// as root_ in SteamTest does.
const std::string kFixtureHome = ES_FIXTURE_HOME;
const std::string kFixtureSteam = kFixtureHome + "/Library/Application Support/Steam";
// The Mac home folder the fixture's library list names.
const std::string kFixtureMacHome = "/Users/alex";

// A document in one line: {key:"text",key:{...}}, keys in map order.
std::string dump(const VDFMap& level) {
  std::string out = "{";
  for (const auto& [key, value] : level) {
    // A size above 1 means a member was already written after the opening brace, so commas go only
    // between members, e.g. {a:"1",b:{}}.
    if (out.size() > 1) out += ",";
    out += key + ":" + (value.IsMap() ? dump(*value.map) : "\"" + value.text + "\"");
  }
  return out + "}";
}

// Reserved once because hostile documents built here reach several mebibytes, such as 4 << 20
// bytes of 'x'.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Keys are written in mixed case (AppState, StateFlags), so every import test also goes through
// ParseVDF's lower-casing; appid and name are pasted in unescaped.
std::string manifest(std::string_view appid, std::string_view name) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::string(appid) + "\"\n\t\"name\"\t\t\"" +
         std::string(name) + "\"\n\t\"StateFlags\"\t\t\"4\"\n}\n";
}

// Compares imports by their names alone, in the order ImportSteam returns them.
std::vector<std::string> names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& item : items) out.push_back(item.name);
  return out;
}

// The item ImportSteam builds for one app, field for field; icon_image is true only when an icon
// path is given.
Item game(const std::string& appid, const std::string& name, const std::string& icon) {
  return {.id = MakeID("steam", appid),
          .name = name,
          .kind = "game",
          .source = "steam",
          .platform = "Steam",
          .action = {.type = "url", .target = "steam://rungameid/" + appid},
          .icon_path = icon,
          .icon_image = !icon.empty()};
}

// Each case is a text, its tokens and an error; an empty error means the text must tokenize.
TEST(VDFTokensTest, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
    std::string error;
  };
  // Backslash before any other character keeps that character (\q gives q); vertical tab and form
  // feed are not blanks, so "a\vb\fc" is one word; "//" inside a bare word is part of it, since a
  // comment only starts where a token would; a quote ends a bare word, so ab"cd"ef gives three
  // tokens.
  const Case cases[] = {
      {R"("a" "b\"c")", {"a", "b\"c"}},
      {R"("esc\n\t\\\q\{")", {"esc\n\t\\q{"}},
      {"\"a\" \"unclosed", {}, "vdf: unterminated string"},
      {"\"ends in a backslash\\", {}, "vdf: unterminated string"},
      {"\"k\"\n// a comment \"with a quote\n\"v\" 1234", {"k", "v", "1234"}},
      {"a // comment at the end", {"a"}},
      {"/single/slash bare//slashes", {"/single/slash", "bare//slashes"}},
      {"k{v}", {"k", "{", "v", "}"}},
      {"ab\"cd\"ef", {"ab", "cd", "ef"}},
      {"a\vb\fc", {"a\vb\fc"}},
      {"\"{\" \"\"", {"{", ""}},
      {" \t\r\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto tokens = internal::vdfTokens(c.text);
    // Failing cases check only the error message, not partial tokens.
    if (c.error.empty()) {
      ASSERT_OK(tokens);
      EXPECT_EQ(*tokens, c.tokens) << c.text;
    } else {
      EXPECT_ERROR(tokens, c.error);
    }
  }
}

TEST(ParseVDFTest, Table) {
  struct Case {
    std::string text;
    std::string doc;  // dump of the result
    std::string error;
  };
  // A closing brace at the top ends the document, so "c d" after it is dropped; "A" lowercases to
  // "a", so the later value wins; a quoted "{" opens a level like a bare one, because the parser
  // compares token text after unquoting; "{ x" reads the brace as a key. The "li\ne" key holds a
  // real newline, which the expected message shows as backslash-n.
  const Case cases[] = {
      {"\"AppState\" { \"AppID\" \"570\" \"Name\" \"Dota\" }",
       R"({appstate:{appid:"570",name:"Dota"}})"},
      {"a { b { c d", R"({a:{b:{c:"d"}}})"},
      {"a b } c d", R"({a:"b"})"},
      {"a { b c } } ignored \"tail\"", R"({a:{b:"c"}})"},
      {"a b } \"open", "", "vdf: unterminated string"},
      {"a 1 A 2", R"({a:"2"})"},
      {"a 1 a { x y }", R"({a:{x:"y"}})"},
      {"a { x y } a 1", R"({a:"1"})"},
      {"a \"{\" b c \"}\" d e", R"({a:{b:"c"},d:"e"})"},
      {"{ x", R"({{:"x"})"},
      {"\"\" \"\"", R"({:""})"},
      {"ÄPFEL Ö", R"({äpfel:"Ö"})"},
      {"a b lonely", "", "vdf: missing value for \"lonely\""},
      {"a { \"li\\ne\"", "", "vdf: missing value for \"li\\ne\""},
      {"a \"b", "", "vdf: unterminated string"},
      {"", "{}"},
      {"}", "{}"},
  };
  for (const Case& c : cases) {
    auto doc = ParseVDF(c.text);
    if (c.error.empty()) {
      ASSERT_OK(doc);
      EXPECT_EQ(dump(*doc), c.doc) << c.text;
    } else {
      EXPECT_ERROR(doc, c.error);
    }
  }
}

// Hostile documents: deep, long or both. Each must give its answer without exhausting the stack
// or memory.
TEST(ParseVDFTest, HostileDocuments) {
  // Follows key "a" down from the root; the root itself counts once, so n - 1 is the nesting, e.g.
  // root, a, a gives 3 and a depth of 2.
  const auto depth = [](const VDFMap& doc) {
    int n = 0;
    for (const VDFMap* level = &doc; level != nullptr; level = MapAt(*level, "a")) ++n;
    return n - 1;
  };
  const std::string nesting_error = "vdf: nested deeper than 1000 levels";

  // Before the k-th "a {" the open list holds k levels, and only more than kMaxVDFDepth is
  // refused, so 1000 opens pass and the 1001st fails.
  auto deepest = ParseVDF(repeat("a { ", kMaxVDFDepth));
  ASSERT_OK(deepest);
  EXPECT_EQ(depth(*deepest), kMaxVDFDepth);
  // Copying runs VDFValue's copy constructor at every level, so this checks that a full-depth
  // document can be copied and freed.
  VDFMap copy = *deepest;  // copies and destroys a full-depth document
  EXPECT_EQ(depth(copy), kMaxVDFDepth);

  EXPECT_ERROR(ParseVDF(repeat("a { ", kMaxVDFDepth + 1)), nesting_error);
  // A million opens fail at the 1001st, after the rest of the text is still tokenized.
  EXPECT_ERROR(ParseVDF(repeat("a{", 1 << 20)), nesting_error);
  // An unclosed string anywhere fails the whole text, ahead of the nesting.
  EXPECT_ERROR(ParseVDF(repeat("a{", 1 << 20) + "\"x"), "vdf: unterminated string");
  // Four mebibytes of 'x' are one bare word with no value after it, and the whole word appears in
  // the message.
  EXPECT_ERROR(ParseVDF(repeat("x", 4 << 20)),
               "vdf: missing value for \"" + repeat("x", 4 << 20) + "\"");

  // Many levels opened and closed again never go deep.
  auto wide = ParseVDF(repeat("a { b c } ", 1 << 18));
  // Each "a { b c }" replaces the previous "a", so 2^18 of them leave one member and the open list
  // never exceeds two levels.
  ASSERT_OK(wide);
  EXPECT_EQ(dump(*wide), R"({a:{b:"c"}})");
  // The first closer empties the open list and ends the document; the remaining closers are only
  // tokenized.
  auto closers = ParseVDF("a b" + repeat(" }", 1 << 18));
  ASSERT_OK(closers);
  EXPECT_EQ(dump(*closers), R"({a:"b"})");
}

// A Steam folder in a temporary home, with files written by each test.
class SteamTest : public ::testing::Test {
 protected:
  // Every SteamTest home has its main library folder before the test writes anything.
  void SetUp() override { ASSERT_OK(base::MakeDirs(root_ + "/steamapps")); }

  // Parent folders are made first, so tests can name files several levels deep.
  void write(const std::string& relative, std::string_view data) {
    const std::string path = root_ + "/" + relative;
    ASSERT_OK(base::MakeDirs(base::DirName(path)));
    ASSERT_OK(base::WriteFile(path, data));
  }

  // The fixture home's Steam folder and second library, copied here with the library list
  // pointing at the copy.
  void copyFixture() {
    namespace fs = std::filesystem;
    // Copy errors go to ec rather than throwing, so a failed copy is reported as a test failure
    // with its message.
    std::error_code ec;
    fs::copy(kFixtureHome, home_,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string list = root_ + "/steamapps/libraryfolders.vdf";
    auto text = base::ReadFile(list);
    ASSERT_OK(text);
    std::string rewritten;
    // Replaces each occurrence of the Mac home, e.g. "/Users/alex/Games/SteamLibrary" becomes
    // home_ + "/Games/SteamLibrary".
    for (size_t at = 0;;) {
      const size_t next = text->find(kFixtureMacHome, at);
      rewritten.append(*text, at, next == std::string::npos ? std::string::npos : next - at);
      if (next == std::string::npos) break;
      rewritten += home_;
      at = next + kFixtureMacHome.size();
    }
    // At least one path must have been rewritten, or the second library would still name the Mac
    // path.
    ASSERT_NE(rewritten, *text);
    ASSERT_OK(base::WriteFile(list, rewritten));
  }

  // Declared first so it is built before home_ and root_, which are initialized from its path.
  emberslate::testing::TempDir dir_;
  const std::string home_ = dir_.Path("home");
  const std::string root_ = home_ + "/Library/Application Support/Steam";
};

// Games come from the main library, then the second; the pictures show each rank of kArtNames;
// "SDK Hero" stays because the skip pattern's "sdk$" only matches at the end of a name.
TEST_F(SteamTest, FixtureLibrariesAndGames) {
  copyFixture();
  const std::string second = home_ + "/Games/SteamLibrary/steamapps";
  EXPECT_THAT(SteamLibraries(root_), ElementsAre(root_ + "/steamapps", second));

  auto items = ImportSteam(root_);
  ASSERT_OK(items);
  const std::string cache = root_ + "/appcache/librarycache/";
  EXPECT_THAT(*items, ElementsAre(game("1001", "Lantern Keep", cache + "1001_library_600x900.jpg"),
                                  game("1002", "Tidewater Rally", cache + "1002/header.jpg"),
                                  game("1004", "Orbital Drift: \"Director's Cut\"", ""),
                                  game("2001", "SDK Hero", cache + "2001_icon.jpg")));
}

// The fixture home as the program finds it: through the platform's lookup of the Steam folder.
// The second library is named by its Mac path, which does not exist here, so only the Steam
// folder's own games come.
TEST_F(SteamTest, FixtureHomeThroughTheSeam) {
  // Uses the host's importer table with the fixture as home and runs its "steam" entry.
  auto sources = HostSources(platform::HostEnv{.home = kFixtureHome}, BuiltInImporters());
  auto items = sources.at("steam")();
  ASSERT_OK(items);
  // The exact list holds only where the Mac path is absent; elsewhere its library's games would
  // follow.
  if (!base::Exists(kFixtureMacHome + "/Games/SteamLibrary")) {
    EXPECT_THAT(names(*items), ElementsAre("Lantern Keep", "Tidewater Rally",
                                           "Orbital Drift: \"Director's Cut\""));
  }
  ASSERT_FALSE(items->empty());
  EXPECT_EQ(items->front().icon_path,
            kFixtureSteam + "/appcache/librarycache/1001_library_600x900.jpg");
}

TEST_F(SteamTest, LibraryLists) {
  const std::string main = root_ + "/steamapps";
  struct Case {
    std::string name;
    // Paths use @ so each case can name folders under the temporary home.
    std::string list;  // "" for no file; @ stands for the temporary home
    std::vector<std::string> libraries;
  };
  const std::string h = home_;
  // The Steam folder under another case and a trailing slash cleans and lowercases to the main
  // library, and "@//b/./" to B's, so both are dropped; counters, empty, relative and map-valued
  // paths do not start with '/'.
  const Case cases[] = {
      {"no list", "", {main}},
      {"broken list", "\"libraryfolders\" { \"0\" { \"path\" \"/x", {main}},
      {"not a map", "\"libraryfolders\" \"/x\"", {main}},
      {"other document", "\"somethingelse\" { \"0\" \"/x\" }", {main}},
      {"new layout",
       "\"LibraryFolders\" { \"0\" { \"path\" \"@/A\" } \"1\" { \"path\" \"@/B\" \"label\" \"\" } "
       "}",
       {main, h + "/A/steamapps", h + "/B/steamapps"}},
      {"older layout beside counters",
       "\"LibraryFolders\" { \"TimeNextStatsReport\" \"1712345678\" \"ContentStatsID\" "
       "\"-4211\" \"1\" \"@/Old\" }",
       {main, h + "/Old/steamapps"}},
      {"the Steam folder itself and repeats in other spellings",
       "\"libraryfolders\" { \"0\" { \"path\" \"@/Library/Application Support/STEAM/\" } "
       "\"1\" { \"path\" \"@/B\" } \"2\" { \"path\" \"@//b/./\" } \"3\" \"@/B\" }",
       {main, h + "/B/steamapps"}},
      {"empty, relative and missing paths",
       "\"libraryfolders\" { \"0\" { \"path\" \"\" } \"1\" { \"label\" \"x\" } \"2\" "
       "{ \"path\" \"relative/lib\" } \"3\" { \"path\" { } } }",
       {main}},
  };
  // Each case removes the previous list first; a missing file only sets ec.
  for (const Case& c : cases) {
    const std::string path = main + "/libraryfolders.vdf";
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!c.list.empty()) {
      std::string list = c.list;
      // Replaces every @, not just the first.
      for (size_t at; (at = list.find('@')) != std::string::npos;) list.replace(at, 1, h);
      ASSERT_OK(base::WriteFile(path, list));
    }
    EXPECT_EQ(SteamLibraries(root_), c.libraries) << c.name;
  }
}

// Each case gets its own temporary Steam folder holding one manifest; the file's number plays no
// part in the app id.
TEST_F(SteamTest, WhichManifestsBecomeGames) {
  struct Case {
    std::string manifest;
    bool imported;
  };
  // "sdk tools for fun" stays while "Some Game SDK" goes, because "sdk" is matched only at the
  // end; 228980 is dropped whatever its name; a missing final brace is accepted, a key with no
  // value is not; Latin-1 bytes pass because only the id's characters are checked; the binary case
  // fails because its quote never closes.
  const Case cases[] = {
      {manifest("10", "Quarry Tycoon"), true},
      {manifest("11", "SDK Hero"), true},
      {manifest("12", "sdk tools for fun"), true},
      {manifest("13", "Some Game SDK"), false},
      {manifest("14", "Proton 8.0"), false},
      {manifest("15", "SteamVR"), false},
      {manifest("16", "Steam Linux Runtime - Soldier"), false},
      {manifest("17", "Quarry Tycoon Dedicated Server"), false},
      {manifest("18", "Quarry Tycoon Soundtrack"), false},
      {manifest("19", "Unigine BENCHMARK"), false},
      {manifest("20", "DirectX Redistributable"), false},
      {manifest("21", "Steamworks Shared"), false},
      {manifest("228980", "Steamworks Common Redistributables"), false},
      {manifest("228980", "Anything Else"), false},
      {"\"AppState\" { \"appid\" \"22\" }", false},
      {"\"AppState\" { \"name\" \"No Id\" }", false},
      {manifest("23", ""), false},
      {manifest("", "No Id"), false},
      {manifest("24?silent=1", "Odd Id"), false},
      {manifest("../25", "Odd Id"), false},
      {"\"AppState\" { \"appid\" { } \"name\" \"Id Is A Map\" }", false},
      {"\"AppState\" { \"appid\" \"26\" \"name\" { } }", false},
      {"\"AppState\" \"flat\"", false},
      {"\"Other\" { \"appid\" \"27\" \"name\" \"Wrong Root\" }", false},
      {"\"AppState\" { \"appid\" \"28\" \"name\" \"Unclosed", false},
      {"\"AppState\" { \"appid\" \"29\" \"name\" \"Dangling\" \"key\"", false},
      {"\"AppState\" { \"appid\" \"30\" \"name\" \"Missing Brace\"", true},
      {manifest("31", "Caf\xe9 \xff Latin-1"), true},
      {std::string("\x00\x01\xfe\xff{}\"\x80", 8), false},
  };
  for (const Case& c : cases) {
    emberslate::testing::TempDir dir;
    ASSERT_OK(base::MakeDirs(dir.path() + "/steamapps"));
    ASSERT_OK(base::WriteFile(dir.path() + "/steamapps/appmanifest_1.acf", c.manifest));
    auto items = ImportSteam(dir.path());
    ASSERT_OK(items);
    EXPECT_EQ(items->size(), c.imported ? 1u : 0u) << c.manifest;
    // The expected item is rebuilt from the manifest's own parse, so ids and names are compared as
    // Steam wrote them.
    if (c.imported && !items->empty()) {
      auto doc = ParseVDF(c.manifest);
      ASSERT_OK(doc);
      const VDFMap& state = *MapAt(*doc, "appstate");
      EXPECT_EQ(items->front(), game(*TextAt(state, "appid"), *TextAt(state, "name"), ""));
    }
  }
}

TEST_F(SteamTest, ManifestFilesAndOrder) {
  write("steamapps/appmanifest_300.acf", manifest("300", "Third"));
  write("steamapps/appmanifest_1000.acf", manifest("1000", "First By File Name"));
  write("steamapps/appmanifest_200.acf", manifest("300", "Same Id As Third"));
  write("steamapps/appmanifest_.acf", manifest("400", "Empty Star"));
  write("steamapps/appmanifest_500.acf.bak", manifest("500", "Backup"));
  write("steamapps/Appmanifest_600.acf", manifest("600", "Capital"));
  write("steamapps/appmanifest_700.vdf", manifest("700", "Other Suffix"));
  // A folder and a FIFO under manifest names; the expected list has no game from either.
  ASSERT_OK(base::MakeDirs(root_ + "/steamapps/appmanifest_800.acf"));
  ASSERT_EQ(::mkfifo((root_ + "/steamapps/appmanifest_900.acf").c_str(), 0600), 0);
  // Padded past the size limit with blanks; the same text within it is read.
  std::string big = manifest("950", "Oversized");
  // One byte over kMaxSteamFile is skipped and exactly kMaxSteamFile is read, so the limit is
  // inclusive and "Oversized" comes from file 951.
  big.resize(kMaxSteamFile + 1, ' ');
  write("steamapps/appmanifest_950.acf", big);
  big.resize(kMaxSteamFile);
  write("steamapps/appmanifest_951.acf", big);

  auto items = ImportSteam(root_);
  ASSERT_OK(items);
  // Files are read in name order, where '.' sorts before digits: "appmanifest_.acf" (exactly 16
  // characters) first, then 1000, 200, 300; file 200 claims id 300 first, so "Third" is dropped.
  EXPECT_THAT(names(*items),
              ElementsAre("Empty Star", "First By File Name", "Same Id As Third", "Oversized"));
}

// A library large enough to be read on several threads gives the same games, in the same order,
// as one read file by file: the first manifest of an id wins wherever the parts split.
TEST_F(SteamTest, LargeLibraryKeepsFileOrder) {
  // 1800 files over 512 per thread allow up to 3 threads, reading files 0–599, 600–1199 and
  // 1200–1799.
  constexpr int kFiles = 1800;
  std::vector<std::string> want;
  for (int i = 0; i < kFiles; ++i) {
    // Every seventh manifest repeats the id of the one before it under another name.
    const int appid = i % 7 == 6 ? 10000 + i - 1 : 10000 + i;
    const std::string title = fmt::format("Game {:04}", i);
    // Zero padding keeps name order equal to number order, e.g. 00099 before 00100.
    write(fmt::format("steamapps/appmanifest_{:05}.acf", i),
          manifest(std::to_string(appid), title));
    if (i % 7 != 6) want.push_back(title);
  }
  // Overwrites file 900 with a broken manifest; 900 % 7 is 4, so its title was in want and is
  // removed.
  write("steamapps/appmanifest_00900.acf", "\"AppState\" { \"appid\" \"broken");
  want.erase(std::find(want.begin(), want.end(), "Game 0900"));
  auto items = ImportSteam(root_);
  ASSERT_OK(items);
  EXPECT_EQ(names(*items), want);
}

TEST_F(SteamTest, Artwork) {
  struct Case {
    std::string name;
    // Entries starting with @ are links written as "@name>target"; a target ending in / is a
    // folder.
    std::vector<std::string> files;  // in the cache; a trailing slash makes a folder
    std::string want;                // "" for none
  };
  // "77_header.jpg" belongs to app 77 and "7/icon.jpg" is not among the names looked for, so that
  // case has no picture.
  const Case cases[] = {
      {"capsule before header",
       {"7_header.jpg", "7_library_600x900.jpg", "7/library_600x900.jpg"},
       "7_library_600x900.jpg"},
      {"per-app capsule before flat header",
       {"7_header.jpg", "7/library_600x900.jpg", "7_icon.jpg"},
       "7/library_600x900.jpg"},
      {"flat header before per-app header", {"7/header.jpg", "7_header.jpg"}, "7_header.jpg"},
      {"per-app header", {"7/header.jpg", "7_icon.jpg"}, "7/header.jpg"},
      {"icon last", {"7_icon.jpg"}, "7_icon.jpg"},
      {"a folder is no picture", {"7_library_600x900.jpg/", "7/header.jpg"}, "7/header.jpg"},
      {"links are followed", {"@7_library_600x900.jpg>pictures/a.jpg"}, "7_library_600x900.jpg"},
      {"a link to a folder or nowhere is no picture",
       {"@7_library_600x900.jpg>pictures/", "@7_header.jpg>missing.jpg", "7_icon.jpg"},
       "7_icon.jpg"},
      {"a per-app folder reached through a link",
       {"@7>pictures/", "pictures/header.jpg"},
       "7/header.jpg"},
      {"other names and kinds are not looked at",
       {"7_logo.png", "7_header.png", "7_library_hero.jpg", "77_header.jpg", "7/icon.jpg"},
       ""},
      {"no cache", {}, ""},
  };
  for (const Case& c : cases) {
    emberslate::testing::TempDir dir;
    const std::string cache = dir.path() + "/appcache/librarycache/";
    for (const std::string& f : c.files) {
      if (f.starts_with('@')) {
        const size_t arrow = f.find('>');
        const std::string target = cache + f.substr(arrow + 1);
        ASSERT_OK(base::MakeDirs(target.ends_with('/') ? target : base::DirName(target)));
        // missing.jpg is never written, which leaves that link dangling.
        if (!target.ends_with('/') && !target.ends_with("missing.jpg")) {
          ASSERT_OK(base::WriteFile(target, "\xff\xd8\xff\xd9"));
        }
        // The cache folder must exist before a link is created inside it, even when the target
        // lies elsewhere.
        ASSERT_OK(base::MakeDirs(cache));
        ASSERT_EQ(::symlink(target.c_str(), (cache + f.substr(1, arrow - 1)).c_str()), 0) << f;
      } else if (f.ends_with('/')) {
        ASSERT_OK(base::MakeDirs(cache + f));
      } else {
        ASSERT_OK(base::MakeDirs(base::DirName(cache + f)));
        ASSERT_OK(base::WriteFile(cache + f, "\xff\xd8\xff\xd9"));
      }
    }
    ASSERT_OK(base::MakeDirs(dir.path() + "/steamapps"));
    ASSERT_OK(base::WriteFile(dir.path() + "/steamapps/appmanifest_7.acf", manifest("7", "Seven")));
    auto items = ImportSteam(dir.path());
    ASSERT_OK(items);
    ASSERT_EQ(items->size(), 1u) << c.name;
    EXPECT_EQ(items->front(), game("7", "Seven", c.want.empty() ? "" : cache + c.want)) << c.name;
  }
}

// A Steam folder that does not exist and one whose steamapps has no manifests both import
// successfully with no items.
TEST_F(SteamTest, MissingFoldersGiveNothing) {
  auto none = ImportSteam(dir_.Path("nothing here"));
  ASSERT_OK(none);
  EXPECT_THAT(*none, IsEmpty());
  auto empty = ImportSteam(root_);
  ASSERT_OK(empty);
  EXPECT_THAT(*empty, IsEmpty());
}

}  // namespace
}  // namespace emberslate::importer::steam
