/*
 * Tests Library, the store of launchable Items grouped by source and saved as JSON, along with
 * MakeID and the Item JSON mapping. The fixture opens libraries with a fake clock and a
 * replaceable random picker, so saved times and random choices are fixed. Replace(source, items)
 * is the only mutator, so each test drives state through it and then checks All, Get, Counts,
 * Imported, FuzzyIndex, RandomGame and the file on disk. The last tests run readers and writers on
 * threads to check three things: readers see whole imports, they do not wait for a slow file
 * write, and the file ends up matching memory.
 */
#include "importer/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "testing/fake_clock.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::importer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Builds a game whose id comes from MakeID(source, key) and whose action is a steam URL for every
// source, so tests can vary the source, name and platform while the rest stays fixed.
Item game(std::string source, std::string key, std::string name, std::string platform) {
  return {.id = MakeID(source, key),
          .name = std::move(name),
          .kind = "game",
          .source = std::move(source),
          .platform = std::move(platform),
          .action = {.type = "url", .target = "steam://rungameid/" + key}};
}

// Builds a "startmenu" application whose id and launch target both come from the same bundle path,
// "/Applications/<name>.app", which is the shape the Mac folder walk produces.
Item app(std::string name) {
  return {.id = MakeID("startmenu", "/Applications/" + name + ".app"),
          .name = name,
          .kind = "app",
          .source = "startmenu",
          .action = {.type = "launch", .target = "/Applications/" + name + ".app"}};
}

// Reduces items to their names so order checks read as plain lists of titles.
std::vector<std::string> names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& item : items) out.push_back(item.name);
  return out;
}

class LibraryTest : public ::testing::Test {
 protected:
  // On failure, EXPECT_TRUE records the error message but lets the test go on, so this returns
  // null and every caller must ASSERT_NE before use.
  std::unique_ptr<Library> open(const std::string& path) {
    auto lib = Library::Open(path, {.clock = clock_, .random_below = pick_});
    EXPECT_TRUE(lib.has_value()) << lib.error().message();
    return lib ? std::move(*lib) : nullptr;
  }
  // The file sits in the temp dir; it is not created until a save succeeds.
  std::string path() const { return dir_.Path("library.json"); }

  testing::TempDir dir_;
  // The 3600-second offset is why saved times end in "+01:00", and the 123'456'780 nanoseconds are
  // why they show ".12345678".
  testing::FakeClock clock_{base::Time::FromUnix(1'773'480'605, 123'456'780, 3600)};
  // Left empty unless a test installs a picker before calling open.
  std::function<uint64_t(uint64_t)> pick_;
};

// The source is compared without regard to letter case, and so is the key, as the Fortnite pair
// shows.
TEST(MakeIDTest, StableAndCaseBlind) {
  EXPECT_EQ(MakeID("steam", "570"), "st69a48bb5a80b74d0");
  EXPECT_EQ(MakeID("STEAM", "570"), "st69a48bb5a80b74d0");
  EXPECT_EQ(MakeID("Steam", "570"), "st69a48bb5a80b74d0");
  EXPECT_EQ(MakeID("epic", "Fortnite"), MakeID("EPIC", "FORTNITE"));
  EXPECT_NE(MakeID("steam", "570"), MakeID("steam", "571"));
  const std::string app_id = MakeID("startmenu", "/Applications/Safari.app");
  // Both "startmenu" and "steam" begin with "st", so only the 16 characters after the prefix can
  // tell their ids apart.
  EXPECT_EQ(app_id.size(), 18u);
  EXPECT_TRUE(app_id.starts_with("st"));
  EXPECT_NE(app_id.substr(2), MakeID("steam", "570").substr(2));
}

TEST(ItemJsonTest, KeysInOrderAndEmptyOnesLeftOut) {
  Item full = game("launchbox", "abc", "Doom <1993>", "MS-DOS");
  full.action = {.type = "launchbox", .target = "abc"};
  full.icon_path = "/tmp/doom.png";
  full.icon_image = true;
  full.favorite = true;
  EXPECT_EQ(base::EncodeCompact(ToJson(full)),
            R"({"id":")" + full.id +
                R"(","name":"Doom \u003c1993\u003e","kind":"game","source":"launchbox",)"
                R"("platform":"MS-DOS","action":{"type":"launchbox","target":"abc"},)"
                R"("iconPath":"/tmp/doom.png","iconImage":true,"favorite":true})");

  const Item bare = {.id = "st1",
                     .name = "Safari",
                     .kind = "app",
                     .source = "startmenu",
                     .action = {.type = "launch"}};
  EXPECT_EQ(base::EncodeCompact(ToJson(bare)),
            R"({"id":"st1","name":"Safari","kind":"app","source":"startmenu",)"
            R"("action":{"type":"launch"}})");

  // A full item must survive ToJson followed by FromJson unchanged.
  Item back;
  ASSERT_OK(FromJson(ToJson(full), "item", back));
  EXPECT_EQ(back, full);

  // Member names are matched without regard to letter case.
  auto doc = base::Decode(R"({"ID":"x","Name":"N","ICONPATH":"p","IconImage":true})");
  ASSERT_OK(doc);
  Item folded;
  ASSERT_OK(FromJson(*doc, "item", folded));
  EXPECT_EQ(folded.id, "x");
  EXPECT_EQ(folded.name, "N");
  EXPECT_EQ(folded.icon_path, "p");
  EXPECT_TRUE(folded.icon_image);
}

// A missing file is not an error: the library starts empty and stays off disk until the first
// save.
TEST_F(LibraryTest, MissingFileGivesEmptyLibraryAndWritesNothing) {
  auto lib = open(path());
  ASSERT_NE(lib, nullptr);
  EXPECT_THAT(lib->All(), IsEmpty());
  EXPECT_THAT(lib->Imported(), IsEmpty());
  EXPECT_THAT(lib->Counts(), IsEmpty());
  EXPECT_FALSE(base::Exists(path()));
}

// Damaged content gives an empty or partial library instead of an error. Each part of the file is
// read on its own terms.
TEST_F(LibraryTest, DamagedFileGivesEmptyItems) {
  const std::string good_item =
      base::EncodeCompact(ToJson(game("steam", "570", "Dota 2", "Steam")));
  struct Case {
    std::string name;
    std::string content;
    size_t want_items;
    size_t want_imported;
  };
  // Traced: when "items" is not an array, "imported" is still read (0, 1). One bad item drops the
  // whole list (0 items). A null, absent or unparseable "imported" gives an empty map but keeps
  // the items. "Items" still matches because member names are case-blind, and "version" is
  // ignored.
  const Case cases[] = {
      {"not JSON", "{\"items\": [", 0, 0},
      {"empty file", "", 0, 0},
      {"not an object", "[1,2]", 0, 0},
      {"items of the wrong type", R"({"items":5,"imported":{"steam":"2026-01-02T03:04:05Z"}})", 0,
       1},
      {"an item of the wrong type", R"({"items":[)" + good_item + R"(,{"name":7}]})", 0, 0},
      {"null imported", R"({"items":[)" + good_item + R"(],"imported":null})", 1, 0},
      {"no imported", R"({"items":[)" + good_item + "]}", 1, 0},
      {"bad time", R"({"items":[)" + good_item + R"(],"imported":{"steam":"yesterday"}})", 1, 0},
      {"other members ignored", R"({"Items":[)" + good_item + R"(],"version":3})", 1, 0},
  };
  for (const Case& c : cases) {
    ASSERT_OK(base::WriteFile(path(), c.content));
    auto lib = open(path());
    ASSERT_NE(lib, nullptr) << c.name;
    EXPECT_EQ(lib->All().size(), c.want_items) << c.name;
    EXPECT_EQ(lib->Imported().size(), c.want_imported) << c.name;
    // Whenever the list survives, its one item must be found by id.
    if (c.want_items == 1) {
      EXPECT_TRUE(lib->Get(MakeID("steam", "570")).has_value()) << c.name;
    }
  }
}

// A directory at the path makes the read fail. This calls Open directly because open() would
// record the expected failure as a test failure.
TEST_F(LibraryTest, UnreadableFileIsAnError) {
  ASSERT_OK(base::MakeDirs(path()));
  auto lib = Library::Open(path(), {.clock = clock_});
  ASSERT_FALSE(lib.has_value());
  EXPECT_EQ(lib.error().message(), "read " + path() + ": Is a directory");
}

// Each Replace swaps only its own source's items, so the second steam import drops 570 and 730 and
// leaves the other four sources untouched.
TEST_F(LibraryTest, ReplaceKeepsOtherSources) {
  auto lib = open(path());
  ASSERT_NE(lib, nullptr);
  const std::vector<Item> others = {
      game("epic", "Fortnite", "Fortnite", "Epic"),
      game("launchbox", "lb1", "Doom", "MS-DOS"),
      game("openemu", "/roms/mario.sfc", "Super Mario World", "SNES"),
      app("Safari"),
  };
  for (const Item& item : others) ASSERT_OK(lib->Replace(item.source, {item}));
  ASSERT_OK(lib->Replace("steam", {game("steam", "570", "Dota 2", "Steam"),
                                   game("steam", "730", "Counter-Strike 2", "Steam")}));
  ASSERT_OK(lib->Replace("steam", {game("steam", "620", "Portal 2", "Steam")}));

  EXPECT_THAT(names(lib->All()),
              ElementsAre("Doom", "Fortnite", "Portal 2", "Safari", "Super Mario World"));
  for (const Item& item : others) EXPECT_EQ(lib->Get(item.id), item) << item.name;
  EXPECT_FALSE(lib->Get(MakeID("steam", "570")).has_value());
  // Counts has one entry per source with its item count, in source-name order.
  EXPECT_THAT(lib->Counts(), ElementsAre(Pair("epic", 1), Pair("launchbox", 1), Pair("openemu", 1),
                                         Pair("startmenu", 1), Pair("steam", 1)));

  // What was saved is what a fresh start reads back.
  auto reopened = open(path());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->All(), lib->All());
  EXPECT_EQ(reopened->Imported(), lib->Imported());
}

// An empty import removes the source's items and its Counts entry, yet still records the time in
// Imported.
TEST_F(LibraryTest, EmptyImportRemovesSourceAndRecordsTime) {
  auto lib = open(path());
  ASSERT_NE(lib, nullptr);
  ASSERT_OK(lib->Replace("steam", {game("steam", "570", "Dota 2", "Steam")}));
  ASSERT_OK(lib->Replace("epic", {game("epic", "Fortnite", "Fortnite", "Epic")}));
  // The clock moves one hour before the empty import, so steam's recorded time must come after
  // epic's.
  clock_.Advance(std::chrono::hours(1));
  ASSERT_OK(lib->Replace("steam", {}));

  EXPECT_THAT(names(lib->All()), ElementsAre("Fortnite"));
  EXPECT_THAT(lib->Counts(), ElementsAre(Pair("epic", 1)));
  const auto imported = lib->Imported();
  ASSERT_TRUE(imported.contains("steam"));
  EXPECT_EQ(imported.at("steam"), clock_.Now());
  EXPECT_TRUE(imported.at("epic").Before(imported.at("steam")));
}

TEST_F(LibraryTest, SortsByLowerCasedNameKeepingOldItemsFirst) {
  // An empty path keeps the library in memory only.
  auto lib = open("");
  ASSERT_NE(lib, nullptr);
  ASSERT_OK(lib->Replace("epic",
                         {game("epic", "z", "zelda", "Epic"), game("epic", "A", "Alpha", "Epic")}));
  ASSERT_OK(lib->Replace("steam",
                         {game("steam", "a", "alpha", "Steam"), game("steam", "b", "Être", "Steam"),
                          game("steam", "c", "beta", "Steam")}));
  // "Alpha" comes before "alpha" only because epic was imported first. "Être" sorts after "zelda"
  // because its first byte is above every ASCII letter.
  EXPECT_THAT(names(lib->All()), ElementsAre("Alpha", "alpha", "beta", "zelda", "Être"));
  // Within one import too, equal names keep the given order.
  ASSERT_OK(lib->Replace(
      "epic", {game("epic", "z", "zelda", "Epic"), game("epic", "A2", "ALPHA", "Epic")}));
  // Once epic is re-imported, steam's items count as the older ones, so steam's "alpha" now comes
  // before epic's "ALPHA".
  EXPECT_THAT(names(lib->All()), ElementsAre("alpha", "ALPHA", "beta", "zelda", "Être"));
}

TEST_F(LibraryTest, FileFormat) {
  const std::string nested = dir_.Path("data/more/library.json");
  // Opening does not create the missing "data/more" folders; the first save does.
  auto lib = open(nested);
  ASSERT_NE(lib, nullptr);
  Item dota = game("steam", "570", "Dota 2", "Steam");
  ASSERT_OK(lib->Replace("steam", {dota}));
  auto data = base::ReadFile(nested);
  ASSERT_OK(data);
  // The file is compact JSON holding "items" then "imported". Each time carries the clock's offset
  // and its nanoseconds without the trailing zero.
  EXPECT_EQ(
      *data,
      R"({"items":[{"id":"st69a48bb5a80b74d0","name":"Dota 2","kind":"game","source":"steam",)"
      R"("platform":"Steam","action":{"type":"url","target":"steam://rungameid/570"}}],)"
      R"("imported":{"steam":"2026-03-14T10:30:05.12345678+01:00"}})");

  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  // The file is written owner-only (0600), the folders it needed are created 0700, and the
  // temporary file is gone once the save ends.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.Path("data/more").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(base::Exists(nested + ".tmp"));

  ASSERT_OK(lib->Replace("steam", {}));
  data = base::ReadFile(nested);
  ASSERT_OK(data);
  // After an empty import, "items" is an empty array, but steam's import time stays, the same as
  // before because the clock did not move.
  EXPECT_EQ(*data, R"({"items":[],"imported":{"steam":"2026-03-14T10:30:05.12345678+01:00"}})");
}

TEST_F(LibraryTest, FailedSaveKeepsItemsInMemory) {
  auto lib = open(dir_.Path("blocker/library.json"));
  ASSERT_NE(lib, nullptr);
  // A plain file where a parent folder must go makes the save's mkdir fail.
  ASSERT_OK(base::WriteFile(dir_.Path("blocker"), "a file where the folder should be"));
  EXPECT_ERROR(lib->Replace("steam", {game("steam", "570", "Dota 2", "Steam")}),
               "mkdir " + dir_.Path("blocker") + ": Not a directory");
  // The failed save still left the import in memory, along with its time.
  EXPECT_TRUE(lib->Get(MakeID("steam", "570")).has_value());
  EXPECT_TRUE(lib->Imported().contains("steam"));
}

TEST_F(LibraryTest, EmptyPathNeverSaves) {
  auto lib = open("");
  ASSERT_NE(lib, nullptr);
  ASSERT_OK(lib->Replace("steam", {game("steam", "570", "Dota 2", "Steam")}));
  EXPECT_EQ(lib->All().size(), 1u);
  EXPECT_FALSE(base::Exists(path()));
}

TEST_F(LibraryTest, GetAndAll) {
  auto lib = open("");
  ASSERT_NE(lib, nullptr);
  const Item dota = game("steam", "570", "Dota 2", "Steam");
  ASSERT_OK(lib->Replace("steam", {dota}));
  ASSERT_OK(lib->Replace("startmenu", {app("Safari"), app("Calculator")}));

  EXPECT_EQ(lib->Get(dota.id), dota);
  // Get takes only the bare id. The "lib:" form belongs to the fuzzy index, and unknown or empty
  // ids give nullopt.
  EXPECT_EQ(lib->Get("lib:" + dota.id), std::nullopt);
  EXPECT_EQ(lib->Get("st0000000000000000"), std::nullopt);
  EXPECT_EQ(lib->Get(""), std::nullopt);

  EXPECT_THAT(names(lib->All()), ElementsAre("Calculator", "Dota 2", "Safari"));
  // All(kind) filters by kind and keeps the name order; an unknown kind gives an empty list.
  EXPECT_THAT(names(lib->All("game")), ElementsAre("Dota 2"));
  EXPECT_THAT(names(lib->All("app")), ElementsAre("Calculator", "Safari"));
  EXPECT_THAT(lib->All("tool"), IsEmpty());
}

TEST_F(LibraryTest, DuplicateIDsResolveToTheLaterItem) {
  auto lib = open("");
  ASSERT_NE(lib, nullptr);
  Item first = game("steam", "570", "A first", "Steam");
  Item second = game("steam", "570", "B second", "Steam");
  // Items sort by name before ids are resolved, so "B second" sorts after "A first" and is the one
  // Get returns, although it was given first.
  ASSERT_OK(lib->Replace("steam", {second, first}));
  EXPECT_EQ(lib->Get(first.id)->name, "B second");
}

TEST_F(LibraryTest, FuzzyIndex) {
  auto lib = open("");
  ASSERT_NE(lib, nullptr);
  ASSERT_OK(lib->Replace("steam", {game("steam", "570", "Dota 2", "Steam")}));
  ASSERT_OK(lib->Replace("startmenu", {app("Safari")}));
  std::vector<fuzzy::Item> items;
  lib->FuzzyIndex().ForEach([&](const fuzzy::Item& item) { items.push_back(item); });
  ASSERT_EQ(items.size(), 2u);
  // Index entries follow the order of All, use the "lib:" prefix on the id, and carry name, kind
  // and platform; the app has no platform.
  EXPECT_EQ(items[0], (fuzzy::Item{.id = "lib:" + MakeID("steam", "570"),
                                   .name = "Dota 2",
                                   .kind = "game",
                                   .platform = "Steam"}));
  EXPECT_EQ(items[1],
            (fuzzy::Item{.id = "lib:" + app("Safari").id, .name = "Safari", .kind = "app"}));
  // The index follows every change.
  ASSERT_OK(lib->Replace("steam", {}));
  // Clearing steam shrinks the index from 2 to 1 with no rebuild call.
  EXPECT_EQ(lib->FuzzyIndex().size(), 1u);
  EXPECT_EQ(fuzzy::Search("safari", lib->FuzzyIndex(), 5, 0.5).size(), 1u);
}

TEST_F(LibraryTest, RandomGame) {
  std::vector<uint64_t> asked;
  uint64_t answer = 0;
  // The picker records each count it is asked about and returns a fixed index, so the choice can
  // be traced.
  pick_ = [&](uint64_t n) {
    asked.push_back(n);
    return answer;
  };
  auto lib = open("");
  ASSERT_NE(lib, nullptr);

  ASSERT_OK(lib->Replace("startmenu", {app("Safari")}));
  EXPECT_EQ(lib->RandomGame(), std::nullopt);
  EXPECT_EQ(lib->RandomGame("snes"), std::nullopt);
  // With no games at all, RandomGame returns nullopt without calling the picker.
  EXPECT_THAT(asked, IsEmpty());

  ASSERT_OK(lib->Replace("openemu",
                         {game("openemu", "1", "Super Mario World", "SNES"),
                          game("openemu", "2", "Sonic", "Sega Genesis"),
                          game("openemu", "3", "F-Zero", "Super Nintendo Entertainment System")}));
  ASSERT_OK(lib->Replace("steam", {game("steam", "570", "Dota 2", "Steam")}));

  // Without a platform, any of the four games (and never the application).
  answer = 3;
  // The four games in name order are Dota 2, F-Zero, Sonic and Super Mario World. The picker is
  // asked for a number below 4, and index 3 is Super Mario World.
  EXPECT_EQ(lib->RandomGame()->name, "Super Mario World");
  EXPECT_THAT(asked, ElementsAre(4));

  // "snes" names the system by its letters and by its initials, not Steam or the Genesis.
  asked.clear();
  answer = 0;
  // Only F-Zero and Super Mario World match "snes", so each call asks for a number below 2. Index
  // 0 is F-Zero and index 1 is Super Mario World.
  EXPECT_EQ(lib->RandomGame("snes")->name, "F-Zero");
  answer = 1;
  EXPECT_EQ(lib->RandomGame("snes")->name, "Super Mario World");
  EXPECT_THAT(asked, ElementsAre(2, 2));

  EXPECT_EQ(lib->RandomGame("playstation"), std::nullopt);
}

TEST_F(LibraryTest, RandomGameWithTheSystemSource) {
  // No random_below is given here, yet RandomGame still returns games. "steam" matches the
  // platform "Steam", and across 20 picks the app is never chosen.
  auto lib = Library::Open("", {.clock = clock_});
  ASSERT_OK(lib);
  ASSERT_OK((*lib)->Replace("steam",
                            {game("steam", "1", "A", "Steam"), game("steam", "2", "B", "Steam")}));
  ASSERT_OK((*lib)->Replace("startmenu", {app("Safari")}));
  for (int i = 0; i < 20; ++i) {
    const auto picked = (*lib)->RandomGame("steam");
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->kind, "game");
  }
}

// Readers running during imports see either the old list or the new one, never a mix.
TEST_F(LibraryTest, ReadersSeeWholeImports) {
  auto lib = open(path());
  ASSERT_NE(lib, nullptr);
  const std::vector<Item> set_a = {game("steam", "1", "A1", "Steam"),
                                   game("steam", "2", "A2", "Steam")};
  const std::vector<Item> set_b = {game("steam", "3", "B1", "Steam"),
                                   game("steam", "4", "B2", "Steam"),
                                   game("steam", "5", "B3", "Steam")};
  ASSERT_OK(lib->Replace("steam", set_a));
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done) {
      const std::vector<Item> seen = lib->All();
      const bool whole = seen == set_a || seen == set_b;
      EXPECT_TRUE(whole) << seen.size() << " items";
      // The first mixed snapshot stops the reader so it does not flood the log with one failure
      // per loop.
      if (!whole) break;
      const auto counts = lib->Counts();
      EXPECT_TRUE(counts.at("steam") == 2 || counts.at("steam") == 3);
    }
  });
  // i % 2 is 0 first, so the imports run set_b, set_a and so on, ending on set_a at i = 19.
  for (int i = 0; i < 20; ++i) EXPECT_OK(lib->Replace("steam", i % 2 ? set_a : set_b));
  done = true;
  reader.join();
}

// The write blocks on a FIFO where the temporary file goes: it waits in open until someone reads
// the FIFO, holding the import's place all the while.
TEST_F(LibraryTest, ReadersDoNotWaitForTheFileWrite) {
  auto lib = open(path());
  ASSERT_NE(lib, nullptr);
  const Item fortnite = game("epic", "Fortnite", "Fortnite", "Epic");
  ASSERT_OK(lib->Replace("epic", {fortnite}));
  auto before = base::ReadFile(path());
  ASSERT_OK(before);
  const std::string tmp = path() + ".tmp";
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);

  const Item dota = game("steam", "570", "Dota 2", "Steam");
  std::optional<base::Result<void>> result;
  // The writer blocks inside Replace until the FIFO is read below.
  std::thread writer([&] { result.emplace(lib->Replace("steam", {dota})); });
  struct Seen {
    std::vector<Item> all, games;
    std::map<std::string, int> counts;
    std::map<std::string, base::Time> imported;
    size_t indexed = 0;
    std::optional<Item> random;
  };
  auto reader = std::async(std::launch::async, [&] {
    while (!lib->Get(dota.id)) std::this_thread::yield();
    return Seen{.all = lib->All(),
                .games = lib->All("game"),
                .counts = lib->Counts(),
                .imported = lib->Imported(),
                .indexed = lib->FuzzyIndex().size(),
                .random = lib->RandomGame("steam")};
  });
  // Only a failure waits this long: a reader that works answers at once.
  const bool answered = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Reading the FIFO lets the writer go on; a FIFO cannot be flushed to disk, so its write fails.
  auto written = base::ReadFile(tmp);
  writer.join();
  ASSERT_TRUE(answered) << "readers waited for the file write";

  const Seen seen = reader.get();
  EXPECT_THAT(names(seen.all), ElementsAre("Dota 2", "Fortnite"));
  EXPECT_EQ(seen.games, seen.all);
  EXPECT_THAT(seen.counts, ElementsAre(Pair("epic", 1), Pair("steam", 1)));
  // Both times equal Now() because the fake clock never moved during the test.
  EXPECT_THAT(seen.imported, ElementsAre(Pair("epic", clock_.Now()), Pair("steam", clock_.Now())));
  EXPECT_EQ(seen.indexed, 2u);
  EXPECT_EQ(seen.random, dota);

  ASSERT_TRUE(result);
  // The write itself got through, but the sync on the FIFO failed with EINVAL, and Replace returns
  // that error.
  EXPECT_ERROR(*result, base::PathError("sync", tmp, EINVAL).message());
  // The write that failed carried the import, and the file it would have replaced is untouched.
  ASSERT_OK(written);
  auto doc = base::Decode(*written);
  ASSERT_OK(doc);
  std::vector<Item> in_write;
  // The bytes sent into the FIFO hold exactly the list that readers saw.
  ASSERT_OK(base::FromJson((*doc)["items"], "items", in_write));
  EXPECT_EQ(in_write, seen.all);
  auto after = base::ReadFile(path());
  ASSERT_OK(after);
  EXPECT_EQ(*after, *before);

  // The next import that can write carries the one whose write failed.
  ASSERT_EQ(::unlink(tmp.c_str()), 0);
  ASSERT_OK(lib->Replace("openemu", {}));
  auto reopened = open(path());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->All(), seen.all);
  EXPECT_EQ(reopened->Imported(), lib->Imported());
}

// Imports from many threads: the file ends holding what readers see, every import included.
TEST_F(LibraryTest, ConcurrentImportsEndWithTheFileEqualToTheLibrary) {
  auto lib = open(path());
  ASSERT_NE(lib, nullptr);
  const std::vector<std::string> sources = {"steam", "epic", "launchbox", "openemu"};
  constexpr int kRounds = 5;
  std::vector<std::thread> threads;
  for (const std::string& source : sources) {
    // source is captured by value so each thread keeps its own string while the loop variable
    // moves on.
    threads.emplace_back([&lib, source] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<Item> items;
        for (int i = 0; i <= round; ++i) {
          const std::string key = std::to_string(i);
          items.push_back(game(source, key, source + " " + key, source));
        }
        EXPECT_OK(lib->Replace(source, std::move(items)));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::map<std::string, int> want;
  // The last round of each source has 5 items, whatever order the threads ran in.
  for (const std::string& source : sources) want[source] = kRounds;
  EXPECT_EQ(lib->Counts(), want);
  auto reopened = open(path());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->All(), lib->All());
  EXPECT_EQ(reopened->Imported(), lib->Imported());
}

}  // namespace
}  // namespace emberslate::importer
