/*
 * Exercises the library endpoints end to end through the service fixture: listing and searching,
 * one item, picture and extracted icons with their cache, imports (alone and one at a time),
 * LaunchBox detection and the source labels. Tests fill lib_ directly with Replace, or rebuild the
 * service with fake import sources through withSources. They then call the routes with the phone's
 * credentials (get) or as the settings page (admin), and check status, JSON, headers and log
 * lines. host_ is a fake host that records each icon extraction as "path size", so tests can count
 * how often extraction is asked.
 */
#include "server/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "server/test_fixture.h"

namespace emberslate::server {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The id comes from MakeID(source, key), and the action is always a steam URL ending in key,
// whatever the source. Tests can therefore rebuild an expected id or action from the same two
// strings. The kind defaults to "game".
importer::Item item(std::string source, std::string key, std::string name,
                    std::string kind = "game") {
  return {.id = importer::MakeID(source, key),
          .name = std::move(name),
          .kind = std::move(kind),
          .source = std::move(source),
          .action = {.type = "url", .target = "steam://rungameid/" + key}};
}

class LibraryTest : public ServiceTest {
 protected:
  // Rebuilds the service with these imports.
  void withSources(std::map<std::string, importer::Import> sources) {
    // Starts from the fixture's default deps, so only the imports differ from a plain service.
    Service::Deps d = deps();
    d.sources = std::move(sources);
    start(std::move(d));
  }

  http::Response get(const std::string& path) { return call(phone_, "GET", path, phone_auth_); }
  http::Response import(const std::string& body) {
    return admin("POST", "/api/admin/import", body);
  }

  // Gives the names in array order. An empty search answers items as null (see
  // SearchRanksOnlyTheKindAsked), which gives an empty vector here rather than a failed iteration.
  std::vector<std::string> names(const base::Json& items) {
    std::vector<std::string> out;
    if (items.is_array()) {
      for (const auto& e : items) out.push_back(e["name"]);
    }
    return out;
  }
};

// The 2500 games are inserted from "Game 2499" down to "Game 0000", so "Game 0000" can only come
// first if the endpoint sorts by name. The list stops at 2000 entries, yet counts still report all
// 2500. "Notes" sorts after every "Game" and falls outside the 2000.
TEST_F(LibraryTest, ListsTheFirst2000InNameOrderWithCounts) {
  std::vector<importer::Item> games;
  for (int i = 2499; i >= 0; --i) {
    games.push_back(item("steam", std::to_string(i), fmt::format("Game {:04}", i)));
  }
  ASSERT_OK(lib_->Replace("steam", games));
  ASSERT_OK(lib_->Replace("startmenu", {item("startmenu", "n", "Notes", "app")}));

  const http::Response r = get("/api/library");
  ASSERT_EQ(r.status, 200);
  const base::Json j = json(r);
  ASSERT_EQ(j["items"].size(), 2000u);
  EXPECT_EQ(j["items"][0]["name"], "Game 0000");
  EXPECT_EQ(j["items"][1999]["name"], "Game 1999");
  EXPECT_EQ(j["counts"], base::Json::parse(R"({"startmenu":1,"steam":2500})"));
  // games[2499] is the last one pushed, i = 0, i.e. "Game 0000". Without an icon_path the entry
  // has no hasIcon key, and the id carries the "lib:" prefix.
  EXPECT_EQ(j["items"][0],
            base::Json::parse(R"({"id":"lib:)" + games[2499].id +
                              R"(","name":"Game 0000","kind":"game","source":"steam"})"));
}

// The query " spotify " arrives with its spaces and still matches "Spotify". With kind=app, the
// game "Spotify Racer" is not ranked at all. A search with no match leaves items null, but counts
// still cover every source.
TEST_F(LibraryTest, SearchRanksOnlyTheKindAsked) {
  auto spotify_app = item("startmenu", "s", "Spotify", "app");
  spotify_app.icon_path = "/Applications/Spotify.app";
  spotify_app.platform = "";
  ASSERT_OK(lib_->Replace("startmenu", {spotify_app, item("startmenu", "t", "Spotlight", "app"),
                                        item("startmenu", "z", "Zoom", "app")}));
  ASSERT_OK(lib_->Replace("steam", {item("steam", "1", "Spotify Racer")}));

  const base::Json apps = json(get("/api/library?kind=app&q=%20spotify%20"));
  EXPECT_THAT(names(apps["items"]), ElementsAre("Spotify", "Spotlight"));
  // keys() keeps field order. hasIcon appears only because spotify_app was given an icon_path.
  EXPECT_EQ(keys(apps["items"][0]),
            (std::vector<std::string>{"id", "name", "kind", "source", "hasIcon"}));

  EXPECT_THAT(names(json(get("/api/library?q=spotify"))["items"]),
              ElementsAre("Spotify", "Spotify Racer", "Spotlight"));
  const base::Json none = json(get("/api/library?kind=app&q=racer"));
  EXPECT_TRUE(none["items"].is_null());
  EXPECT_EQ(none["counts"]["steam"], 1);
}

// At most 200 ranked entries, in the order a search among the listed kind alone gives.
TEST_F(LibraryTest, SearchKeepsTheBest200OfTheKind) {
  std::vector<importer::Item> apps, games;
  for (int i = 0; i < 300; ++i) {
    // Names of several lengths, so ties are broken by length and then by library order.
    const std::string name = fmt::format("Quest {}", std::string(static_cast<size_t>(i % 7), 'x'));
    // Each name appears about 43 times, once per source, with 0 to 6 x's. The game and app of one
    // index differ only by " Tool".
    apps.push_back(item("startmenu", "a" + std::to_string(i), name + " Tool", "app"));
    games.push_back(item("steam", "g" + std::to_string(i), name));
  }
  ASSERT_OK(lib_->Replace("startmenu", apps));
  ASSERT_OK(lib_->Replace("steam", games));

  // The expected order comes from running fuzzy::Search over the apps alone, with limit 200 and
  // the same 0.5 argument. The test pins the endpoint to that ranking rather than to a
  // hand-written list.
  std::vector<fuzzy::Item> only_apps;
  for (const importer::Item& a : lib_->All("app")) {
    only_apps.push_back({.id = a.id, .name = a.name, .platform = a.platform});
  }
  std::vector<std::string> want;
  for (const fuzzy::Result& r : fuzzy::Search("quest", only_apps, 200, 0.5)) {
    want.push_back("lib:" + r.item.id);
  }
  // All 300 apps contain "quest", so the limit, not the matching, sets the length at 200.
  ASSERT_EQ(want.size(), 200u);
  const base::Json got = json(get("/api/library?kind=app&q=quest"))["items"];
  std::vector<std::string> ids;
  for (const auto& e : got) ids.push_back(e["id"]);
  EXPECT_EQ(ids, want);
  // Without kind, all 600 items compete and the answer is still cut at 200.
  EXPECT_EQ(json(get("/api/library?q=quest"))["items"].size(), 200u);
}

TEST_F(LibraryTest, Item) {
  const auto game = item("steam", "570", "Dota 2");
  ASSERT_OK(lib_->Replace("steam", {game}));
  // The item route takes the id with or without the "lib:" prefix and answers the entry together
  // with its action.
  for (const std::string& id : {game.id, "lib:" + game.id}) {
    const http::Response r = get("/api/library/item?id=" + id);
    ASSERT_EQ(r.status, 200) << id;
    const base::Json j = json(r);
    EXPECT_EQ(j["entry"]["name"], "Dota 2");
    EXPECT_EQ(j["action"], base::Json::parse(R"({"type":"url","target":"steam://rungameid/570"})"));
  }
  const http::Response missing = get("/api/library/item?id=lib:nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json(missing)["error"], "not in the library");
}

// Items with icon_image set are served straight from disk. Only .png, .jpg and .jpeg names (any
// case) are served, only regular files are read (symlinks followed), and only up to 8 << 20 bytes.
// The .gif and the .txt-named link to /etc/passwd are refused by name, the pipe by file type, and
// big.png by size.
TEST_F(LibraryTest, PictureIconsArePicturesOnly) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "body";
  ASSERT_OK(base::WriteFile(dir_.Path("a.png"), png));
  ASSERT_OK(base::WriteFile(dir_.Path("b.JPEG"), "jpeg bytes"));
  ASSERT_OK(base::WriteFile(dir_.Path("c.gif"), "GIF89a"));
  // 9,000,000 exceeds 8 << 20 = 8,388,608, while max.jpg is exactly 8,388,608 and is served, so
  // the bound includes its limit.
  ASSERT_OK(base::WriteFile(dir_.Path("big.png"), std::string(9'000'000, 'x')));
  ASSERT_OK(base::WriteFile(dir_.Path("max.jpg"), std::string(8 << 20, 'y')));
  ASSERT_EQ(::mkfifo(dir_.Path("pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir_.Path("a.png").c_str(), dir_.Path("link.png").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/passwd", dir_.Path("passwd.jpg.txt").c_str()), 0);

  struct Case {
    const char* file;
    int status;
    const char* type;
  };
  const Case cases[] = {{"a.png", 200, "image/png"},
                        {"b.JPEG", 200, "image/jpeg"},
                        {"max.jpg", 200, "image/jpeg"},
                        {"link.png", 200, "image/png"},
                        {"c.gif", 404, ""},
                        {"big.png", 404, ""},
                        {"pipe.png", 404, ""},
                        {"passwd.jpg.txt", 404, ""},
                        {"missing.png", 404, ""}};
  std::vector<importer::Item> items;
  for (const Case& c : cases) {
    auto it = item("launchbox", c.file, c.file);
    it.icon_path = dir_.Path(c.file);
    it.icon_image = true;
    items.push_back(it);
  }
  ASSERT_OK(lib_->Replace("launchbox", items));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const http::Response r = get("/api/icon/lib:" + items[i].id);
    EXPECT_EQ(r.status, cases[i].status) << cases[i].file;
    // An item that has an icon gets the day-long private caching header even when its picture is
    // refused, unlike the plain 404s below.
    EXPECT_EQ(r.headers.Get("Cache-Control"), "private, max-age=86400") << cases[i].file;
    if (r.status == 200) EXPECT_EQ(r.headers.Get("Content-Type"), cases[i].type);
  }
  // The bytes are the file's own, and the id without "lib:" reaches the same icon.
  EXPECT_EQ(get("/api/icon/" + items[0].id).body, png);
  // Picture icons never go through the host's extraction.
  EXPECT_THAT(host_.TakeIconRequests(), IsEmpty());

  // Not in the library, or without an icon: a plain 404 without the picture's caching.
  ASSERT_OK(lib_->Replace("steam", {item("steam", "1", "No Icon")}));
  // An item without an icon and an unknown id both fall through to the router's plain 404 body,
  // with no Cache-Control header.
  for (const std::string& id : {importer::MakeID("steam", "1"), std::string("lib:none")}) {
    const http::Response r = get("/api/icon/" + id);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.headers.Get("Cache-Control"), "");
  }
}

TEST_F(LibraryTest, ExtractedIconsAreCachedAndMissesRememberedUntilTheNextImport) {
  // The empty startmenu import exists only so the import further down succeeds and clears the
  // remembered misses.
  withSources({{"startmenu", []() -> base::Result<std::vector<importer::Item>> {
                  return std::vector<importer::Item>{};
                }}});
  auto notes = item("startmenu", "notes", "Notes", "app");
  notes.icon_path = "/Applications/Notes.app";
  auto broken = item("startmenu", "broken", "Broken", "app");
  broken.icon_path = "/Applications/Broken.app";
  ASSERT_OK(lib_->Replace("startmenu", {notes, broken}));
  host_.SetIcon("/Applications/Notes.app", "notes png");

  for (int i = 0; i < 2; ++i) {
    const http::Response r = get("/api/icon/lib:" + notes.id);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "notes png");
    EXPECT_EQ(r.headers.Get("Content-Type"), "image/png");
  }
  // Asked once, at the size phones show; then from the cache, which only the user can read.
  EXPECT_THAT(host_.TakeIconRequests(), ElementsAre("/Applications/Notes.app 96"));
  struct stat st {};
  ASSERT_EQ(::stat(dir_.Path("icons/" + notes.id + ".png").c_str(), &st), 0);
  // The cached file is 0600 and its icons folder 0700: owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.Path("icons").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(get("/api/icon/lib:" + broken.id).status, 404);
  EXPECT_EQ(get("/api/icon/lib:" + broken.id).status, 404);
  // A failed extraction is remembered, so the second 404 does not ask the host again.
  EXPECT_THAT(host_.TakeIconRequests(), ElementsAre("/Applications/Broken.app 96"));

  // The import clears the misses. Its empty result also empties startmenu, so both items are put
  // back before the retry extracts Broken again.
  ASSERT_EQ(import(R"({"sources":["startmenu"]})").status, 200);
  ASSERT_OK(lib_->Replace("startmenu", {notes, broken}));
  host_.SetIcon("/Applications/Broken.app", "fixed png");
  EXPECT_EQ(get("/api/icon/lib:" + broken.id).body, "fixed png");
}

// Each named source is imported on its own and reported under its name. The steam import also
// returns an openemu item, which is counted under openemu, so steam keeps 2 of its 3. The failing
// epic import keeps its old item, the empty startmenu import drops its app, and "gog", which has
// no import, gets "unknown source".
TEST_F(LibraryTest, ImportReplacesEachSourceAndReportsEach) {
  ASSERT_OK(lib_->Replace("steam", {item("steam", "old", "Old Steam Game")}));
  ASSERT_OK(lib_->Replace("epic", {item("epic", "old", "Old Epic Game")}));
  ASSERT_OK(lib_->Replace("startmenu", {item("startmenu", "old", "Old App", "app")}));
  using Items = base::Result<std::vector<importer::Item>>;
  withSources({
      {"steam",
       []() -> Items {
         // A launcher may hand back items of another source; they go where they belong.
         return std::vector<importer::Item>{item("steam", "1", "Portal"),
                                            item("steam", "2", "Dota 2"),
                                            item("openemu", "3", "Tetris")};
       }},
      {"epic", []() -> Items { return base::Fail("Epic Games Launcher isn\u2019t installed"); }},
      {"startmenu", []() -> Items { return std::vector<importer::Item>{}; }},
  });

  // The body's key is "Sources", read like "sources", so key matching ignores case here.
  const http::Response r = import(R"({"Sources":["steam","epic","startmenu","gog"]})");
  ASSERT_EQ(r.status, 200);
  const base::Json j = json(r);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["results"], base::Json::parse(R"({
      "epic": {"error": "Epic Games Launcher isn’t installed"},
      "gog": {"error": "unknown source"},
      "startmenu": {"count": 0},
      "steam": {"count": 3}})"));
  // The failed source keeps its items; the empty one loses them.
  EXPECT_EQ(j["counts"], base::Json::parse(R"({"epic":1,"openemu":1,"steam":2})"));
  EXPECT_EQ(lib_->All("app").size(), 0u);

  const auto lines = logLines();
  EXPECT_THAT(lines, ::testing::Contains("imported 3 items from steam"));
  EXPECT_THAT(lines, ::testing::Contains("import epic: Epic Games Launcher isn\u2019t installed"));

  // Unparsable JSON gives 400. A parsable non-object gives an error that begins "bad request body:
  // ".
  EXPECT_EQ(import("{").status, 400);
  EXPECT_THAT(std::string(json(import("[1]"))["error"]),
              ::testing::StartsWith("bad request body: "));
}

TEST_F(LibraryTest, OneImportAtATime) {
  base::Mutex mu;
  base::CondVar cv(&mu);
  bool started = false, release = false;
  // The fake import signals that it started, then blocks on the condition variable until released.
  // This holds the first request inside the import while the second one arrives.
  withSources({{"steam", [&]() -> base::Result<std::vector<importer::Item>> {
                  base::MutexLock lock(&mu);
                  started = true;
                  cv.SignalAll();
                  while (!release) cv.Wait();
                  return std::vector<importer::Item>{item("steam", "1", "Portal")};
                }}});
  http::Response first;
  // The first import runs on another thread because it stays blocked until released below.
  std::thread t([&] { first = import(R"({"sources":["steam"]})"); });
  {
    base::MutexLock lock(&mu);
    while (!started) cv.Wait();
  }
  const http::Response second = import(R"({"sources":["steam"]})");
  // The second import is refused with 409 at once instead of waiting behind the first.
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(json(second)["error"], "an import is already running");
  // The library stays readable meanwhile.
  EXPECT_EQ(get("/api/library").status, 200);
  {
    base::MutexLock lock(&mu);
    release = true;
    cv.SignalAll();
  }
  t.join();
  EXPECT_EQ(first.status, 200);
  // The flag is down again once the request ends.
  EXPECT_EQ(import(R"({"sources":[]})").status, 200);
}

// Detection answers root "" when the host finds no LaunchBox, and the host's path once one is set.
TEST_F(LibraryTest, DetectLaunchBoxAndRoles) {
  EXPECT_EQ(json(admin("POST", "/api/admin/launchbox/detect"))["root"], "");
  host_.SetLaunchBox("/Users/ann/LaunchBox");
  EXPECT_EQ(json(admin("POST", "/api/admin/launchbox/detect"))["root"], "/Users/ann/LaunchBox");
  // Imports and detection belong to the settings page: on the phone service only the web files
  // answer there, and they take no POST.
  for (const char* path : {"/api/admin/import", "/api/admin/launchbox/detect"}) {
    // The phone service has no such POST routes, so its web-file handler answers 405 there.
    EXPECT_EQ(call(phone_, "POST", path, phone_auth_, kPhone, "{}").status, 405) << path;
  }
  // The library needs credentials on the phone service (401 without them) but also answers the
  // settings page.
  EXPECT_EQ(call(phone_, "GET", "/api/library").status, 401);
  EXPECT_EQ(admin("GET", "/api/library").status, 200);
}

// The picker names a row's source as this computer calls it, never by its id.
TEST_F(LibraryTest, SourcesAreNamedAsThePlatformCallsThem) {
  struct Case {
    platform::PlatformKind kind;
    const char* startmenu;
  } cases[] = {{platform::PlatformKind::kMac, "Mac apps"},
               {platform::PlatformKind::kLinuxDesktop, "Applications"}};
  for (const Case& c : cases) {
    Service::Deps d = deps();
    // The labels come from the offer for the platform kind, so only startmenu's label changes
    // between the two cases.
    d.offer = importer::OfferOf(c.kind);
    start(std::move(d));
    const base::Json labels = json(get("/api/library"))["labels"];
    EXPECT_EQ(labels["startmenu"], c.startmenu);
    EXPECT_EQ(labels["steam"], "Steam");
  }
}

// A platform without LaunchBox finds none, even where the Mac's would.
TEST_F(LibraryTest, NoLaunchBoxOnTheLinuxDesktop) {
  // The host would report a LaunchBox, yet the Linux desktop offer makes detection answer an empty
  // root.
  host_.SetLaunchBox("/home/ann/LaunchBox");
  Service::Deps d = deps();
  d.os = "linux";
  d.offer = importer::OfferOf(platform::PlatformKind::kLinuxDesktop);
  start(std::move(d));
  EXPECT_EQ(json(admin("POST", "/api/admin/launchbox/detect"))["root"], "");
}

}  // namespace
}  // namespace emberslate::server
