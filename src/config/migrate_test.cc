/*
 * Tests Load end to end. Version 1 and version 2 files are checked to migrate to version 3, and a
 * current file to come back unchanged. A setting marked to complete when missing is tested through
 * a modified settings table. The tests also check that filled defaults mark the file for
 * rewriting, and that each failure is reported with its exact wording.
 */
#include "config/migrate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "base/json.h"
#include "config/defaults.h"
#include "testing/status.h"

namespace emberslate::config {
namespace {

TEST(LoadTest, Version1BecomesOneProfileWithPortsFromPort) {
  // The first button has no id and a "name", so it gets a generated 12-character id and "TV" as
  // its label. The second keeps both its id and its label, "Keep", over its name.
  auto loaded = Load(R"({"port": 9000, "columns": 4, "buttons": [
      {"name": "TV", "action": {"type": "url", "target": "https://tv.example"}},
      {"id": "b2", "label": "Keep", "name": "Old", "action": {"type": "none"}}],
      "settings": {"allowPhoneEdit": true}})");
  ASSERT_OK(loaded);
  EXPECT_TRUE(loaded->changed);
  const Config& c = loaded->config;
  EXPECT_EQ(c.version, 3);
  EXPECT_EQ(c.settings.https_port, 9000);
  EXPECT_EQ(c.settings.http_port, 8999);
  EXPECT_EQ(c.settings.admin_port, 9001);
  EXPECT_TRUE(c.settings.allow_phone_edit);
  // Version 1 had no theme or media strip; the version 2 step completes them.
  EXPECT_EQ(c.settings.theme, "midnight");
  EXPECT_TRUE(c.settings.media_strip);
  EXPECT_EQ(c.active_profile, "default");
  ASSERT_EQ(c.profiles.size(), 1u);
  EXPECT_EQ(c.profiles[0].id, "default");
  EXPECT_EQ(c.profiles[0].name, "Desktop");
  ASSERT_EQ(c.profiles[0].pages.size(), 1u);
  const Page& page = c.profiles[0].pages[0];
  EXPECT_EQ(page.name, "Home");
  EXPECT_EQ(page.id.size(), 12u);
  EXPECT_EQ(page.columns, 4);
  ASSERT_EQ(page.buttons.size(), 2u);
  EXPECT_EQ(page.buttons[0].id.size(), 12u);
  EXPECT_EQ(page.buttons[0].label, "TV");
  EXPECT_EQ(page.buttons[0].action.target, "https://tv.example");
  EXPECT_EQ(page.buttons[1].id, "b2");
  EXPECT_EQ(page.buttons[1].label, "Keep");
  // The file has no admin key, so filling defaults creates a 48-character one.
  EXPECT_EQ(c.admin_key.size(), 48u);
}

TEST(LoadTest, Version1Columns) {
  struct Case {
    std::string columns;
    int want;
  } cases[] = {{"9", 3}, {"1", 3}, {"2", 2}, {"8", 8}, {"\"4\"", 3}, {"null", 3}};
  for (const auto& c : cases) {
    auto loaded = Load(R"({"columns": )" + c.columns + "}");
    ASSERT_OK(loaded);
    EXPECT_EQ(loaded->config.profiles[0].pages[0].columns, c.want) << c.columns;
    // No port: the ports are the defaults.
    EXPECT_EQ(loaded->config.settings.https_port, 8765);
  }
}

TEST(LoadTest, Version2TokensBecomeHashesAndSettingsAreCompleted) {
  // No version but profiles: version 2.
  auto loaded = Load(R"({"profiles": [{"id": "p", "name": "P", "pages": [{"id": "g", "name": "G",
      "columns": 3, "buttons": []}]}], "activeProfile": "p", "adminKey": "k",
      "settings": {"httpsPort": 1, "httpPort": 2, "adminPort": 3},
      "devices": [{"id": "d", "name": "Phone", "token": "secret-token"}]})");
  ASSERT_OK(loaded);
  EXPECT_TRUE(loaded->changed);
  const Config& c = loaded->config;
  EXPECT_EQ(c.settings.theme, "midnight");
  EXPECT_TRUE(c.settings.media_strip);
  ASSERT_EQ(c.devices.size(), 1u);
  EXPECT_EQ(c.devices[0].token_hash, HashToken("secret-token"));
  // The device's encoded JSON must no longer contain the clear token anywhere.
  EXPECT_EQ(base::EncodeCompact(ToJson(c.devices[0])).find("secret-token"), std::string::npos);
}

TEST(LoadTest, Version2DeviceListReadsBack) {
  // The empty token yields an empty hash, the stored theme and media strip are kept, and the empty
  // profile list is replaced by the default deck.
  auto loaded = Load(R"({"version": 2, "profiles": [], "devices": [{"id": "d", "token": "t0k3n"},
                          {"id": "e", "token": ""}], "settings": {"theme": "ocean", "mediaStrip": false}})");
  ASSERT_OK(loaded);
  const Config& c = loaded->config;
  ASSERT_EQ(c.devices.size(), 2u);
  EXPECT_EQ(c.devices[0].token_hash, HashToken("t0k3n"));
  EXPECT_EQ(c.devices[1].token_hash, "");
  EXPECT_EQ(c.settings.theme, "ocean");
  EXPECT_FALSE(c.settings.media_strip);
  // An empty deck gets the default profiles.
  ASSERT_EQ(c.profiles.size(), 1u);
  EXPECT_EQ(c.profiles[0].pages[0].buttons.size(), 12u);
}

TEST(LoadTest, CurrentFileIsTakenAsItIs) {
  Config c = Default();
  c.settings.media_strip = false;
  // A file written from the defaults reads back equal to them and is not marked changed.
  auto loaded = Load(Encode(c));
  ASSERT_OK(loaded);
  EXPECT_FALSE(loaded->changed);
  EXPECT_EQ(loaded->config, c);

  // A version 3 file without mediaStrip reads it as false and is not rewritten for that.
  base::Json j = ToJson(Default());
  // With the program's own table, a missing mediaStrip is not completed, so it reads false and the
  // file is not marked changed.
  j["settings"].erase("mediaStrip");
  auto missing = Load(base::EncodeIndented(j));
  ASSERT_OK(missing);
  EXPECT_FALSE(missing->changed);
  EXPECT_FALSE(missing->config.settings.media_strip);
}

// A setting added after format version 3 is one row that completes when missing: a file written
// before it existed reads it as its default, without a new format version. mediaStrip, a boolean
// that defaults to true, stands in for such a setting here.
TEST(LoadTest, SettingAddedLaterReadsItsDefaultWhenMissing) {
  // A copy of the table where only mediaStrip is switched to complete when missing, passed to the
  // second Load overload.
  std::vector<Setting> table(std::begin(kSettings), std::end(kSettings));
  const auto row = std::find_if(table.begin(), table.end(),
                                [](const Setting& s) { return s.key == "mediaStrip"; });
  ASSERT_NE(row, table.end());
  ASSERT_EQ(std::get<bool>(row->default_value), true);
  row->completion = Completion::kWhenMissing;

  struct Case {
    const char* name;
    std::function<void(base::Json&)> edit;
    bool want;
    bool changed;
  } cases[] = {
      {"missing", [](base::Json& j) { j["settings"].erase("mediaStrip"); }, true, true},
      {"false", [](base::Json& j) { j["settings"]["mediaStrip"] = false; }, false, false},
      {"true", [](base::Json& j) { j["settings"]["mediaStrip"] = true; }, true, false},
      // Keys match without regard to letter case, as everywhere in the file.
      {"false in another case",
       [](base::Json& j) {
         // The key is matched regardless of letter case, so "MEDIASTRIP" counts as present and no
         // completion happens.
         j["settings"].erase("mediaStrip");
         j["settings"]["MEDIASTRIP"] = false;
       },
       false, false},
      // null reads as empty, as for every setting: the key is there.
      {"null", [](base::Json& j) { j["settings"]["mediaStrip"] = nullptr; }, false, false},
      {"settings of an older writer",
       [](base::Json& j) {
         // Settings written without mediaStrip get it completed to true, and the file is marked
         // changed.
         j["settings"] = base::Json::object();
         j["settings"]["httpsPort"] = 8765;
         j["settings"]["httpPort"] = 8764;
         j["settings"]["adminPort"] = 8766;
         j["settings"]["theme"] = "ocean";
       },
       true, true},
      {"settings null", [](base::Json& j) { j["settings"] = nullptr; }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Json j = ToJson(Default());
    // The baseline is false, the opposite of the default, so a true result can only come from
    // completion.
    j["settings"]["mediaStrip"] = false;  // not the default, so only completion can set it
    c.edit(j);
    auto loaded = Load(base::EncodeIndented(j), table);
    ASSERT_OK(loaded);
    EXPECT_EQ(loaded->config.settings.media_strip, c.want);
    EXPECT_EQ(loaded->changed, c.changed);
    // No migration runs here; changed reflects completion alone.
    EXPECT_EQ(loaded->config.version, 3);
  }

  // With the program's own table mediaStrip keeps its format version 3 reading.
  base::Json j = ToJson(Default());
  j["settings"].erase("mediaStrip");
  auto own = Load(base::EncodeIndented(j));
  ASSERT_OK(own);
  EXPECT_FALSE(own->config.settings.media_strip);
}

// Each edit leaves something for filling defaults to repair, and every repair must mark the file
// changed.
TEST(LoadTest, CompletionMarksTheFileChanged) {
  struct Case {
    const char* name;
    std::function<void(base::Json&)> edit;
    std::function<void(const Config&)> check;
  } cases[] = {
      {"unknown active profile", [](base::Json& j) { j["activeProfile"] = "gone"; },
       [](const Config& c) { EXPECT_EQ(c.active_profile, c.profiles[0].id); }},
      {"zero port", [](base::Json& j) { j["settings"]["adminPort"] = 0; },
       [](const Config& c) { EXPECT_EQ(c.settings.admin_port, 8766); }},
      {"empty theme", [](base::Json& j) { j["settings"]["theme"] = ""; },
       [](const Config& c) { EXPECT_EQ(c.settings.theme, "midnight"); }},
      {"no admin key", [](base::Json& j) { j.erase("adminKey"); },
       [](const Config& c) { EXPECT_EQ(c.admin_key.size(), 48u); }},
      {"zero columns", [](base::Json& j) { j["profiles"][0]["pages"][0]["columns"] = 0; },
       [](const Config& c) { EXPECT_EQ(c.profiles[0].pages[0].columns, 3); }},
  };
  for (const auto& c : cases) {
    base::Json j = ToJson(Default());
    c.edit(j);
    auto loaded = Load(base::EncodeIndented(j));
    ASSERT_OK(loaded);
    EXPECT_TRUE(loaded->changed) << c.name;
    c.check(loaded->config);
  }
}

TEST(LoadTest, Failures) {
  struct Case {
    std::string bytes, want_prefix;
  } cases[] = {
      {"{not json", "config is not valid JSON: "},
      {"", "config is not valid JSON: "},
      {"null", "config is not valid JSON: "},
      {"[1,2]", "config is not valid JSON: "},
      {R"({"version": 4})", "config version 4 is newer than this EmberSlate (3); please update"},
      {R"({"version": 0})", "no migration from version 0"},
      {R"({"version": -2.5})", "no migration from version -2"},
      {R"({"version": 1, "buttons": [1]})", "migrating v1: button is not an object"},
      {R"({"version": 3, "rev": "one"})", "json: rev must be an integer, not a string"},
      {R"({"version": 3, "settings": {"httpsPort": true}})",
       "json: settings.httpsPort must be an integer, not a boolean"},
      {R"({"version": 3, "profiles": [{"pages": [{"buttons": [{"action": {"steps": 5}}]}]}]})",
       "json: profiles[0].pages[0].buttons[0].action.steps must be a list, not a number"},
  };
  for (const auto& c : cases) {
    auto loaded = Load(c.bytes);
    ASSERT_FALSE(loaded) << c.bytes;
    // Only the start of each message is checked, since the decoder's wording follows the prefix.
    EXPECT_TRUE(loaded.error().message().starts_with(c.want_prefix))
        << c.bytes << " gave " << loaded.error().message();
  }
}

}  // namespace
}  // namespace emberslate::config
