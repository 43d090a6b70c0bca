/*
 * Tests Resolve and the platform helpers against FakeCatalog, an in-memory Catalog whose public
 * fields each test fills before calling Resolve on what Parse makes of a sentence. Add keeps an
 * item and its action in step. Tests that assign items or actions directly can leave an item with
 * no action, or give a button a page action. Assertions check the chosen item, the words said back
 * and the order of candidates. Some first assert a raw score that the thresholds in resolve.cc
 * depend on, so a change to fuzzy scoring fails there rather than as a puzzling plan.
 */
#include "voice/resolve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "voice/platforms.h"

namespace emberslate::voice {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

// A catalog over plain lists: items with their actions, pages, a last game and a random game.
class FakeCatalog : public Catalog {
 public:
  // Items() and PhraseOwner read this list on every call, so a change between two Resolve calls
  // takes effect at once.
  std::vector<fuzzy::Item> items;
  std::map<std::string, actions::Action> actions;  // by item id
  std::vector<fuzzy::Item> pages;
  std::optional<fuzzy::Item> last;
  // Mutable because RandomGame is const; it lets a test check which platform words reached the
  // catalog, as they were said rather than as shown.
  mutable std::string random_platform;  // what RandomGame was asked for
  std::optional<fuzzy::Item> random;

  // Adds an item that opens `target`.
  FakeCatalog& Add(fuzzy::Item item, std::string target = "") {
    actions[item.id] = {.type = "url", .target = target.empty() ? "https://" + item.id : target};
    items.push_back(std::move(item));
    return *this;
  }

  std::optional<actions::Action> ActionFor(std::string_view id) const override {
    const auto it = actions.find(std::string(id));
    if (it == actions.end()) return std::nullopt;
    return it->second;
  }
  fuzzy::Index Items() const override { return fuzzy::Index(items); }
  // Only buttons own phrases here: a library item carrying the same alias is never returned.
  std::optional<fuzzy::Item> PhraseOwner(std::string_view said) const override {
    for (const fuzzy::Item& i : items) {
      for (const std::string& phrase : i.aliases) {
        if (i.kind == "button" && fuzzy::Normalize(phrase) == said) return i;
      }
    }
    return std::nullopt;
  }
  std::optional<fuzzy::Item> LastGame() const override { return last; }
  std::vector<fuzzy::Item> Pages() const override { return pages; }
  std::optional<fuzzy::Item> RandomGame(std::string_view platform) const override {
    random_platform = platform;
    return random;
  }
};

fuzzy::Item game(std::string id, std::string name, std::string platform = "") {
  return {.id = "lib:" + id, .name = name, .kind = "game", .platform = platform};
}

fuzzy::Item button(std::string id, std::string name) {
  // The 0.04 boost lifts a button over an equally named library item: an exact name scores 1.04
  // against 1.0, as ButtonBeatsSameNamedLibraryItem checks.
  return {.id = "btn:" + id, .name = name, .kind = "button", .boost = 0.04};
}

std::vector<std::string> ids(const std::vector<fuzzy::Result>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.item.id);
  return out;
}

TEST(Resolve, DirectActionRunsAsParsed) {
  FakeCatalog c;
  const Plan p = Resolve(c, Parse("volume 40"));
  EXPECT_TRUE(p.ok);
  ASSERT_TRUE(p.action);
  EXPECT_EQ(p.action->type, "volume");
  EXPECT_EQ(p.action->value, 40);
  EXPECT_EQ(p.say, "Volume 40%");
  EXPECT_THAT(p.candidates, IsEmpty());
  EXPECT_EQ(p.item_id, "");
}

TEST(Resolve, ButtonBeatsSameNamedLibraryItem) {
  FakeCatalog c;
  c.Add({.id = "lib:sp", .name = "Spotify", .kind = "app"}).Add(button("b1", "Spotify"));
  const Plan p = Resolve(c, Parse("open spotify"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.item_id, "btn:b1");
  EXPECT_EQ(p.say, "Opening Spotify");
  EXPECT_EQ(p.action->target, "https://btn:b1");
  EXPECT_THAT(ids(p.candidates), ElementsAre("btn:b1", "lib:sp"));
  EXPECT_DOUBLE_EQ(p.candidates[0].score, 1.04);
  EXPECT_DOUBLE_EQ(p.candidates[1].score, 1.0);
}

// A sentence without a verb must name its target more clearly than an "open" does.
TEST(Resolve, FallbackIsStricterThanOpen) {
  FakeCatalog c;
  c.Add(game("wh", "Wild Hunt Deluxe Edition"));
  // These two assertions pin the score between the open threshold (0.62) and the stricter fallback
  // threshold (0.8); the rest of the test proves nothing if scoring moves the score outside that
  // range.
  const double score = fuzzy::Score("hunt", "Wild Hunt Deluxe Edition");
  ASSERT_GT(score, 0.62);
  ASSERT_LT(score, 0.8);

  const Plan fallback = Resolve(c, Parse("hunt"));
  EXPECT_FALSE(fallback.ok);
  EXPECT_FALSE(fallback.action);
  EXPECT_EQ(fallback.say, "Didn\u2019t catch \u201chunt\u201d");
  // The fallback still lists the item, because its score clears the candidate floor of 0.6 though
  // not the threshold for running.
  EXPECT_THAT(ids(fallback.candidates), ElementsAre("lib:wh"));

  const Plan open = Resolve(c, Parse("open hunt"));
  EXPECT_TRUE(open.ok);
  EXPECT_EQ(open.item_id, "lib:wh");
  EXPECT_EQ(open.say, "Opening Wild Hunt Deluxe Edition");
  EXPECT_THAT(ids(open.candidates), ElementsAre("lib:wh"));
}

TEST(Resolve, NothingCloseGivesNoCandidates) {
  FakeCatalog c;
  c.Add(game("z", "Zelda")).Add(button("b", "Lights"));
  const Plan p = Resolve(c, Parse("open quantum xylophone"));
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.say, "Didn\u2019t catch \u201cquantum xylophone\u201d");
  EXPECT_THAT(p.candidates, IsEmpty());
  EXPECT_EQ(Resolve(c, Parse("")).say, "Say or type a command");
}

TEST(Resolve, PlatformNarrowsTheGamesOrSaysWhereItIs) {
  FakeCatalog c;
  c.Add(game("n64", "Super Mario 64", "Nintendo 64"))
      .Add(game("smw", "Super Mario World", "Super Nintendo Entertainment System"))
      .Add(game("pc", "Mario Forever", "Windows"));
  // Only the SNES game survives the platform filter: "snes" has "super nintendo entertainment
  // system" as an alias, while "Nintendo 64" and "Windows" fail both the alias and the word match.
  const Plan snes = Resolve(c, Parse("open mario on snes"));
  ASSERT_TRUE(snes.ok);
  EXPECT_EQ(snes.item_id, "lib:smw");
  EXPECT_THAT(ids(snes.candidates), ElementsAre("lib:smw"));

  // A platform said by its words rather than an alias.
  const Plan n64 = Resolve(c, Parse("play mario on the nintendo 64"));
  EXPECT_EQ(n64.item_id, "lib:n64");

  // Nothing of that name on the platform that was said: not started elsewhere.
  FakeCatalog none;
  none.Add(game("n64", "Super Mario 64", "Nintendo 64"))
      .Add(game("nes", "Tetris", "Nintendo Entertainment System"));
  // Nothing is stored on Steam, but "steam" is a known platform, so the narrowed search comes back
  // empty. The whole library is then searched, and the NES copy is reported; its long stored name
  // is shortened through the single-name alias entry for "nes".
  const Plan elsewhere = Resolve(none, Parse("open tetris on steam"));
  EXPECT_FALSE(elsewhere.ok);
  EXPECT_EQ(elsewhere.say, "No \u201ctetris\u201d on Steam \u2014 found it on NES");
  EXPECT_THAT(ids(elsewhere.candidates), ElementsAre("lib:nes"));

  // Words after "on" that are no platform, with nothing on them, were not meant as one.
  const Plan tv = Resolve(none, Parse("open tetris on my tv"));
  // Here nothing matched the words and IsPlatform is false for them, so the search runs over the
  // whole library and Tetris starts.
  EXPECT_TRUE(tv.ok);
  EXPECT_EQ(tv.item_id, "lib:nes");
}

TEST(OnPlatform, ByWordsAndAliasesOnly) {
  struct Row {
    const char* spoken;
    const char* platform;
    bool want;
  };
  // Rows with extra stored words test the filler rule. "playstation" on "Sony Playstation 2"
  // leaves "sony" and "2", and "2" is not filler, so the answer is false. "game boy" on "Game Boy
  // Color" leaves "color" and is false for the same reason.
  for (const Row& r : {
           Row{"nintendo switch", "Nintendo Switch", true},
           Row{"switch", "Nintendo Switch", true},
           Row{"nintendo switch", "Nintendo Wii", false},
           Row{"switch", "Nintendo Wii U", false},
           Row{"playstation 2", "Sony Playstation 2", true},
           Row{"playstation two", "Sony Playstation 2", true},
           Row{"playstation 2", "Sony Playstation", false},
           Row{"ps2", "Sony Playstation", false},
           Row{"playstation", "Sony Playstation 2", false},
           Row{"game boy", "Game Boy", true},
           Row{"game boy", "Nintendo Game Boy", true},
           Row{"game boy", "Game Boy Color", false},
           Row{"game boy", "Nintendo Game Boy Advance", false},
           Row{"gba", "Game Boy Advance", true},
           Row{"super nintendo", "Super Nintendo Entertainment System", true},
           Row{"nes", "Super Nintendo Entertainment System", false},
           Row{"snes", "Nintendo Entertainment System", false},
           Row{"pc", "Steam", true},
           Row{"steam", "Epic", false},
           Row{"snes", "", false},
       }) {
    EXPECT_EQ(OnPlatform(r.spoken, r.platform), r.want) << r.spoken << " / " << r.platform;
  }
  EXPECT_TRUE(IsPlatform("nintendo switch"));
  EXPECT_TRUE(IsPlatform("playstation two"));
  EXPECT_TRUE(IsPlatform("game boy"));
  EXPECT_FALSE(IsPlatform("tuesday"));
  EXPECT_EQ(PlatformName("snes"), "SNES");
  // The maker is stripped before the table lookup, so the short form "Switch" comes back rather
  // than the words as said.
  EXPECT_EQ(PlatformName("nintendo switch"), "Switch");
  EXPECT_EQ(PlatformName("Nintendo Entertainment System"), "NES");
  // A name with capitals is taken as stored and returned unchanged; text that is all lower case is
  // capitalised word by word instead.
  EXPECT_EQ(PlatformName("Amiga CD32"), "Amiga CD32");
  EXPECT_EQ(PlatformName("my tv"), "My Tv");
}

TEST(Resolve, Pages) {
  FakeCatalog c;
  c.pages = {{.id = "p1", .name = "Main"}, {.id = "p2", .name = "Music"}};
  const Plan found = Resolve(c, Parse("go to the music page"));
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.page_id, "p2");
  EXPECT_EQ(found.say, "Music");
  EXPECT_FALSE(found.action);

  // Dropping Music leaves only Main. The failure quotes the query Parse extracted, "music", not
  // the whole sentence.
  c.pages.pop_back();
  const Plan missing = Resolve(c, Parse("go to the music page"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.say, "No page called \u201cmusic\u201d");
}

TEST(Resolve, ButtonThatSwitchesPagesGivesAPagePlan) {
  FakeCatalog c;
  c.items = {button("b", "Games Page Button")};
  // A page action makes planFor return a page plan: no action, page_id taken from the target, and
  // the button's name said instead of "Opening …".
  c.actions["btn:b"] = {.type = "page", .target = "games"};
  const Plan p = Resolve(c, Parse("open games page button"));
  EXPECT_TRUE(p.ok);
  EXPECT_FALSE(p.action);
  EXPECT_EQ(p.page_id, "games");
  EXPECT_EQ(p.item_id, "btn:b");
  EXPECT_EQ(p.say, "Games Page Button");
}

TEST(Resolve, LastAndRandomGames) {
  FakeCatalog c;
  EXPECT_EQ(Resolve(c, Parse("resume last game")).say, "Nothing played yet");
  EXPECT_EQ(Resolve(c, Parse("surprise me")).say, "No games imported yet");
  EXPECT_FALSE(Resolve(c, Parse("surprise me")).ok);

  // Add gives the game its action. The last and random fields are separate copies of the same
  // item, and planFor finds the action by the id alone.
  c.Add(game("z", "Zelda"), "zelda://");
  c.last = game("z", "Zelda");
  c.random = game("z", "Zelda");
  const Plan last = Resolve(c, Parse("resume last game"));
  EXPECT_TRUE(last.ok);
  EXPECT_EQ(last.say, "Resuming Zelda");
  EXPECT_EQ(last.item_id, "lib:z");
  EXPECT_EQ(last.action->target, "zelda://");

  const Plan random = Resolve(c, Parse("play a random snes game"));
  EXPECT_EQ(random.say, "Surprise! Zelda");
  // The catalog receives the platform word as spoken, while the failure message below shows it
  // through PlatformName as "SNES".
  EXPECT_EQ(c.random_platform, "snes");
  c.random.reset();
  EXPECT_EQ(Resolve(c, Parse("play a random snes game")).say, "No games on SNES");
}

TEST(Resolve, NextAndPreviousPageFromTheShownOne) {
  // Overrides ShownPage, which FakeCatalog leaves at the base default of an empty id.
  struct PagedCatalog : FakeCatalog {
    std::string shown;
    std::string ShownPage() const override { return shown; }
  } c;
  c.pages = {
      {.id = "p1", .name = "Main"}, {.id = "p2", .name = "Music"}, {.id = "p3", .name = "Games"}};
  c.shown = "p2";
  EXPECT_EQ(Resolve(c, Parse("next page")).page_id, "p3");
  EXPECT_EQ(Resolve(c, Parse("previous page")).page_id, "p1");
  c.shown = "p3";
  const Plan last = Resolve(c, Parse("next page"));
  EXPECT_FALSE(last.ok);
  EXPECT_EQ(last.say, "Already on the last page");
  c.shown = "";  // a phone that did not say: the first page
  // An empty or unknown shown id counts as index 0, so "next" lands on index 1.
  EXPECT_EQ(Resolve(c, Parse("next page")).say, "Music");
}

TEST(Resolve, VanishedItemCannotRun) {
  FakeCatalog c;
  // The item is assigned directly, with no entry in actions, so ActionFor finds nothing and the
  // plan fails, naming the item.
  c.items = {game("gone", "Old Game")};
  const Plan p = Resolve(c, Parse("open old game"));
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.say, "Can\u2019t run Old Game");
  // An intent kind that no branch of Resolve handles falls through to the generic answer.
  EXPECT_EQ(Resolve(c, Intent{.kind = "dance"}).say, "Didn\u2019t understand");
}

TEST(PlatformAlias, Table) {
  struct Row {
    const char* spoken;
    const char* platform;
    bool want;
  };
  // The spoken word is trimmed, but the stored name, once lower-cased, must equal an alias
  // exactly. A suffix such as " II" fails, and "playstation" has no aliases at all.
  for (const Row& r :
       {Row{"snes", "Super Nintendo", true}, Row{" pc ", "Steam", true},
        Row{"arcade", "MAME", true}, Row{"xbox 360", "Microsoft Xbox 360", true},
        Row{"ps1", "Sony Playstation 2", false}, Row{"playstation", "Sony Playstation", false},
        Row{"snes", "Super Nintendo Entertainment System II", false}}) {
    EXPECT_EQ(internal::platformAlias(r.spoken, r.platform), r.want)
        << r.spoken << " / " << r.platform;
  }
}

}  // namespace
}  // namespace emberslate::voice
