/*
 * Tests ValidateSettings and DisplayPCName with tables of cases. Each case starts from
 * DefaultSettings and applies one edit. It then checks one of two things: that validation passes
 * and trims the record in place as the case expects, or that it fails with the message of the
 * first rule the record breaks. FakeLaunchBox takes the place of the LaunchBox folder check and
 * records each folder it is asked about, so the tests can also show that a blank folder is never
 * looked up.
 */
#include "config/settings_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/defaults.h"
#include "testing/status.h"

namespace emberslate::config {
namespace {

// Every port refusal shares this one message, whether ports collide, leave 1024..65535 or are 0,
// so a case cannot tell which port check fired.
const std::string kPortsMsg = "ports must be three different numbers between 1024 and 65535";
const std::string kLaunchBoxMsg =
    "that folder doesn't contain LaunchBox (no Data\\Platforms folder)";

// The LaunchBox folders of these tests, recording every folder it was asked about.
struct FakeLaunchBox {
  // The only folder the fake accepts; any other path, even its parent "/Users/me", is refused.
  std::set<std::string> roots{"/Users/me/LaunchBox"};
  std::vector<std::string> asked;
  // The returned lambda captures this, so the FakeLaunchBox must outlive each ValidateSettings
  // call that uses it; each loop pass makes a fresh one so `asked` starts empty.
  LaunchBoxTest Test() {
    return [this](const std::string& folder) {
      asked.push_back(folder);
      return roots.contains(folder);
    };
  }
};

TEST(ValidateSettingsTest, AcceptedRecordsAreTrimmed) {
  const std::string forty(40, 'm');
  // Forty copies of a character that takes two bytes in UTF-8, so 80 bytes; the case passes, which
  // shows the limit of 40 counts code points, not bytes.
  const std::string forty_accented = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    const char* name;
    std::function<void(Settings&)> edit;
    std::function<void(Settings&)> want;  // the record afterwards, from the one sent
    std::vector<std::string> asked;       // the folders the LaunchBox test saw
  } cases[] = {
      {"defaults", [](Settings&) {}, [](Settings&) {}, {}},
      {"edge ports",
       [](Settings& s) {
         // Both ends of the allowed range pass, and the three ports stay different because
         // adminPort keeps its default.
         s.https_port = 65535;
         s.http_port = 1024;
       },
       [](Settings&) {},
       {}},
      {"every theme is known", [](Settings& s) { s.theme = "light"; }, [](Settings&) {}, {}},
      {"name of forty with blanks",
       [&](Settings& s) { s.pc_name = " \t" + forty + "  "; },
       [&](Settings& s) { s.pc_name = forty; },
       {}},
      {"forty code points", [&](Settings& s) { s.pc_name = forty_accented; }, [](Settings&) {}, {}},
      {"launchbox folder",
       [](Settings& s) { s.launchbox_root = " /Users/me/LaunchBox\n"; },
       [](Settings& s) { s.launchbox_root = "/Users/me/LaunchBox"; },
       {"/Users/me/LaunchBox"}},
      {"blank launchbox folder is not looked at",
       [](Settings& s) { s.launchbox_root = "  "; },
       [](Settings& s) { s.launchbox_root = ""; },
       {}},
  };
  for (const Case& c : cases) {
    FakeLaunchBox lb;
    Settings s = DefaultSettings();
    c.edit(s);
    // The expected record is the edited one with c.want applied, so a case that expects no change
    // gives an empty lambda.
    Settings want = s;
    c.want(want);
    SCOPED_TRACE(c.name);
    // ASSERT_OK leaves the whole test on failure, so the cases after a failing one are not run.
    ASSERT_OK(ValidateSettings(s, lb.Test()));
    // ValidateSettings edits its argument: " \t" + forty + "  " becomes forty, and "
    // /Users/me/LaunchBox\n" loses both blanks.
    EXPECT_EQ(s, want);
    // Compares the exact sequence of folders asked about: the blank folder is trimmed to "" and
    // then never passed to the test.
    EXPECT_EQ(lb.asked, c.asked) << c.name;
  }
}

// Each case breaks one rule, or several to show which one is checked first; the message must be
// that first rule's.
TEST(ValidateSettingsTest, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> edit;
    std::string error;
  } cases[] = {
      {"same port twice", [](Settings& s) { s.http_port = s.https_port; }, kPortsMsg},
      {"settings port equals plain port", [](Settings& s) { s.admin_port = s.http_port; },
       kPortsMsg},
      {"port 1023", [](Settings& s) { s.admin_port = 1023; }, kPortsMsg},
      {"port 65536", [](Settings& s) { s.https_port = 65536; }, kPortsMsg},
      {"port missing", [](Settings& s) { s.http_port = 0; }, kPortsMsg},
      {"ports before name and theme",
       [](Settings& s) {
         // Port 1 breaks the port rule, the 50-character name and "pink" break two more, yet only
         // the ports message comes back.
         s.http_port = 1;
         s.theme = "pink";
         s.pc_name = std::string(50, 'x');
       },
       kPortsMsg},
      {"name of forty-one", [](Settings& s) { s.pc_name = std::string(41, 'x'); },
       "PC name is too long"},
      {"name before theme",
       [](Settings& s) {
         // A name of 41 characters breaks its rule before the unknown theme is reached.
         s.pc_name = std::string(41, 'x');
         s.theme = "pink";
       },
       "PC name is too long"},
      {"unknown theme", [](Settings& s) { s.theme = "pink"; }, "unknown theme"},
      {"theme in other case", [](Settings& s) { s.theme = "Midnight"; }, "unknown theme"},
      {"no theme", [](Settings& s) { s.theme = ""; }, "unknown theme"},
      {"theme before folder",
       [](Settings& s) {
         // The theme is refused before "/nope" is given to the folder test.
         s.theme = "pink";
         s.launchbox_root = "/nope";
       },
       "unknown theme"},
      {"not a launchbox folder", [](Settings& s) { s.launchbox_root = "/Users/me"; },
       kLaunchBoxMsg},
  };
  for (const Case& c : cases) {
    FakeLaunchBox lb;
    Settings s = DefaultSettings();
    c.edit(s);
    SCOPED_TRACE(c.name);
    // Each case gets a fresh FakeLaunchBox, so only "/Users/me/LaunchBox" counts as LaunchBox.
    EXPECT_ERROR(ValidateSettings(s, lb.Test()), c.error);
  }
  // Without a LaunchBox test no folder is one.
  Settings s = DefaultSettings();
  s.launchbox_root = "/Users/me/LaunchBox";
  // With a null test even the folder the fake accepts is refused, with the same message as a
  // folder that lacks LaunchBox.
  EXPECT_ERROR(ValidateSettings(s, nullptr), kLaunchBoxMsg);
}

// The name shown comes from the setting, else the host name, else "This PC"; an empty string
// counts as absent at each step.
TEST(DisplayPCNameTest, SettingThenHostThenThisPC) {
  struct Case {
    const char* setting;
    const char* host;
    const char* want;
  } cases[] = {
      {"Studio", "Ann's Mac", "Studio"},
      {"", "Ann's Mac", "Ann's Mac"},
      {"Studio", "", "Studio"},
      {"", "", "This PC"},
  };
  for (const Case& c : cases) {
    // Default-constructed Settings, not DefaultSettings: DisplayPCName reads only pc_name here.
    Settings s;
    s.pc_name = c.setting;
    EXPECT_EQ(DisplayPCName(s, c.host), c.want) << c.setting << " / " << c.host;
  }
}

}  // namespace
}  // namespace emberslate::config
