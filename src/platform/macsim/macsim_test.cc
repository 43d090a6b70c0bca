/*
 * Checks the simulated Mac against the journal lines and answers that black-box tests rely on. The
 * Journal tests pin how ToolLine quotes arguments and how several journals append to one file. The
 * SimTools and SimNative tests call through a Mac from NewMac, then take its journal and compare
 * every line in order. The HostOS tests set the EMBERSLATE_MACSIM variables through ScopedEnv and
 * build the program's simulated Mac with NewSimulatedMacOS, checking both its answers and the
 * journal file it writes.
 */
#include "platform/macsim/macsim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "base/files.h"
#include "platform/macsim/png.h"
#include "platform/os.h"
#include "platform/test_fakes.h"
#include "testing/scoped_env.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform::macsim {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::seconds;

TEST(JournalTest, ToolLines) {
  struct Case {
    Command command;
    const char* want;
  } cases[] = {
      {{.program = "/usr/bin/open", .args = {"-a", "Safari"}}, "open -a Safari"},
      {{.program = "/usr/bin/open", .args = {"-a", "Visual Studio Code"}},
       "open -a \"Visual Studio Code\""},
      {{.program = "/usr/bin/open", .args = {"https://example.com/?a=1&b=2#k=x"}},
       "open https://example.com/?a=1&b=2#k=x"},
      {{.program = "/usr/bin/osascript",
        .args = {"-e", "tell application \"loginwindow\" to «event aevtrest»"}},
       "osascript -e \"tell application \\\"loginwindow\\\" to «event aevtrest»\""},
      {{.program = "/usr/bin/osascript", .args = {"-"}, .input = "beep\nsay \"hi\""},
       "osascript - < \"beep\\nsay \\\"hi\\\"\""},
      {{.program = "/usr/bin/pmset", .args = {"sleepnow"}}, "pmset sleepnow"},
      {{.program = "/usr/bin/open", .args = {"", "<", "it's", "a\\b", "tab\there"}},
       "open \"\" \"<\" \"it's\" \"a\\\\b\" \"tab\\there\""},
      {{.program = "/usr/bin/true"}, "true"},
  };
  // Each case's wanted line is streamed so that a failure names its case. The URL with ?, & and #
  // stays bare because every byte is printable non-space ASCII, while empty arguments, spaces,
  // quotes, backslashes, "<", tabs and non-ASCII text are quoted with escapes.
  for (const auto& c : cases) EXPECT_EQ(ToolLine(c.command), c.want) << c.want;
}

TEST(JournalTest, AppendsToTheFileOneLineEach) {
  testing::TempDir dir;
  const std::string file = dir.Path("journal.txt");
  Journal first(file), second(file);  // as two processes would
  first.Write("open -a Safari");
  second.Write("key 55 down flags 0x100000");
  first.Write("unicode \"h\"");
  // The file holds both journals' lines in write order, while each journal's memory holds only its
  // own lines.
  EXPECT_EQ(*base::ReadFile(file), "open -a Safari\nkey 55 down flags 0x100000\nunicode \"h\"\n");
  EXPECT_EQ(first.LinesForTest(), (Lines{"open -a Safari", "unicode \"h\""}));
  EXPECT_EQ(first.TakeForTest(), (Lines{"open -a Safari", "unicode \"h\""}));
  // Taking empties the memory only; the file keeps its three lines.
  EXPECT_TRUE(first.LinesForTest().empty());

  // With no file named, the line lives in memory alone.
  Journal memory_only;
  memory_only.Write("media 16 down");
  EXPECT_EQ(memory_only.LinesForTest(), Lines{"media 16 down"});
}

TEST(SimToolsTest, AnswersAsTheMacsTools) {
  Mac mac = NewMac({});
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // The expected name is cut at the first dot, as the simulated scutil cuts it.
  const std::string want_host = std::string(host).substr(0, std::string(host).find('.'));

  RunResult name =
      mac.tools->Run({.program = kScutilTool, .args = {"--get", "LocalHostName"}}, seconds(3));
  EXPECT_EQ(name.exit_code, 0);
  EXPECT_EQ(name.out, want_host + "\n");

  // The timeout plays no part; seconds(3) and kNoTimeout are ignored alike.
  RunResult pgrep = mac.tools->Run({.program = kPgrepTool, .args = {"-xq", "Safari"}}, kNoTimeout);
  EXPECT_EQ(pgrep.exit_code, 1);  // no such process

  RunResult open =
      mac.tools->Run({.program = kOpenTool, .args = {"-b", "com.apple.Safari"}}, seconds(30));
  EXPECT_OK(RunStatus(open));
  auto pid = mac.tools->Start({.program = kPmsetTool, .args = {"displaysleepnow"}});
  ASSERT_OK(pid);
  // Start runs nothing and returns the next value of a counter that begins at 50000, so it is
  // positive.
  EXPECT_GT(*pid, 0);

  // Start is journaled just like Run, in the order of the calls.
  EXPECT_EQ(mac.journal->TakeForTest(), (Lines{
                                            "scutil --get LocalHostName",
                                            "pgrep -xq Safari",
                                            "open -b com.apple.Safari",
                                            "pmset displaysleepnow",
                                        }));
}

TEST(SimToolsTest, DefaultsReadsXMLPropertyLists) {
  testing::TempDir dir;
  // The CFBundleName entry's value is the text "CFBundleIconFile", so reading that key also checks
  // that only <key> elements are matched.
  ASSERT_OK(base::WriteFile(dir.Path("Info.plist"),
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\"><dict>\n"
                            "<key>CFBundleName</key><string>CFBundleIconFile</string>\n"
                            "<key>CFBundleIconFile</key><string>Slate</string>\n"
                            "<key>LSUIElement</key><true/>\n"
                            "</dict></plist>\n"));
  Mac mac = NewMac({});
  const auto read = [&](const std::string& domain, const std::string& key) {
    return mac.tools->Run({.program = kDefaultsTool, .args = {"read", domain, key}}, seconds(5));
  };
  // The domain is given without ".plist"; the simulated tool adds it.
  RunResult icon = read(dir.Path("Info"), "CFBundleIconFile");
  EXPECT_EQ(icon.exit_code, 0);
  EXPECT_EQ(icon.out, "Slate\n");
  // <true/> prints as 1, as the real tool prints booleans.
  EXPECT_EQ(read(dir.Path("Info"), "LSUIElement").out, "1\n");

  RunResult missing_key = read(dir.Path("Info"), "NSPrincipalClass");
  EXPECT_EQ(missing_key.exit_code, 1);
  EXPECT_EQ(missing_key.err, "\nThe domain/default pair of (" + dir.Path("Info") +
                                 ", NSPrincipalClass) does not exist\n");
  // A file that does not exist gives the same exit status as a missing key.
  EXPECT_EQ(read(dir.Path("Nothing"), "CFBundleIconFile").exit_code, 1);
}

TEST(SimToolsTest, SipsWritesARealPNG) {
  testing::TempDir dir;
  ASSERT_OK(base::WriteFile(dir.Path("AppIcon.icns"), "icns"));
  Mac mac = NewMac({});
  const auto sips = [&](const std::string& source, const std::string& edge) {
    return mac.tools->Run(
        {.program = kSipsTool,
         .args = {"-s", "format", "png", "-Z", edge, source, "--out", dir.Path("out.png")}},
        seconds(10));
  };
  // The source only has to exist; its content is never read.
  ASSERT_OK(RunStatus(sips(dir.Path("AppIcon.icns"), "128")));
  auto png = base::ReadFile(dir.Path("out.png"));
  ASSERT_OK(png);
  EXPECT_EQ(pngSize(*png), std::make_pair(128, 128));

  RunResult missing = sips(dir.Path("Gone.icns"), "128");
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("not a valid file"), std::string::npos) << missing.err;
  // "huge" is not a number, so the edge becomes 0 and SolidPNG refuses it.
  EXPECT_NE(sips(dir.Path("AppIcon.icns"), "huge").exit_code, 0);
}

TEST(SimNativeTest, JournalsEveryEvent) {
  Mac mac = NewMac({});
  // A check without a prompt writes nothing, which is why the expected journal starts with the
  // first key line.
  EXPECT_TRUE(mac.native->AXTrusted(Prompt::kNo));
  EXPECT_TRUE(mac.native->PostKey(55, KeyDirection::kDown, 0x100000));
  EXPECT_TRUE(mac.native->PostKey(55, KeyDirection::kUp, 0));
  EXPECT_TRUE(mac.native->PostUnicode(u"h"));
  // A surrogate pair is written as one code point, U+1F600.
  EXPECT_TRUE(mac.native->PostUnicode(u"\xD83D\xDE00"));
  EXPECT_TRUE(mac.native->PostUnicode(u"\xD83D"));  // a lone surrogate
  EXPECT_TRUE(mac.native->MediaKey(16));
  EXPECT_TRUE(mac.native->AXTrusted(Prompt::kYes));
  auto icon = mac.native->IconPNG("/Applications/Safari.app", 16);
  ASSERT_TRUE(icon);
  EXPECT_EQ(pngSize(*icon), std::make_pair(16, 16));
  // One past kMaxIconEdge gives no picture, yet the call still appears as the last journal line.
  EXPECT_FALSE(mac.native->IconPNG("/x", kMaxIconEdge + 1));
  EXPECT_EQ(mac.journal->TakeForTest(), (Lines{
                                            "key 55 down flags 0x100000",
                                            "key 55 up flags 0x0",
                                            "unicode \"h\"",
                                            "unicode \"\U0001F600\"",
                                            "unicode \"\uFFFD\"",
                                            "media 16 down",
                                            "media 16 up",
                                            "accessibility prompt",
                                            "icon /Applications/Safari.app 16",
                                            "icon /x 1025",
                                        }));

  Mac locked = NewMac({.accessibility = Accessibility::kMissing});
  EXPECT_FALSE(locked.native->AXTrusted(Prompt::kNo));
  // Prompting grants nothing: the answer stays false.
  EXPECT_FALSE(locked.native->AXTrusted(Prompt::kYes));
}

TEST(SolidPNGTest, Sizes) {
  for (int edge : {1, 17, kMaxIconEdge}) {
    auto png = SolidPNG(edge, 0x123456);
    ASSERT_OK(png);
    EXPECT_EQ(pngSize(*png), std::make_pair(edge, edge));
  }
  // Sizes must lie from 1 to kMaxIconEdge; the neighbours just outside both ends fail with a
  // message naming the size.
  EXPECT_ERROR(SolidPNG(0, 0), "icon size 0 is out of range");
  EXPECT_ERROR(SolidPNG(kMaxIconEdge + 1, 0), "icon size 1025 is out of range");
}

using testing::ScopedEnv;

TEST(HostOSTest, IsTheSimulatedMacConfiguredFromTheEnvironment) {
  testing::TempDir dir;
  ScopedEnv env;
  env.Set(kJournalEnv, dir.Path("journal"));
  env.Set(kAccessibilityEnv, "0");
  // The simulated Mac reads the variables set above when it is built.
  auto os = NewSimulatedMacOS(nullptr);
  ASSERT_OK(os->OpenURL("spotify:"));
  EXPECT_FALSE(os->AccessibilityTrusted());
  EXPECT_FALSE(os->TypeText("x"));
  // The file has no key or unicode line, so TypeText posted nothing without the permission.
  EXPECT_EQ(*base::ReadFile(dir.Path("journal")), "open spotify:\naccessibility prompt\n");

  env.Set(kAccessibilityEnv, "1");
  // Only "0" removes the permission; "1" leaves it granted.
  EXPECT_TRUE(NewSimulatedMacOS(nullptr)->AccessibilityTrusted());
}

TEST(SimToolsTest, NamedToolsFailAfterBeingJournaled) {
  ScopedEnv env;
  // Spaces after commas and empty names between commas are tolerated by the parser.
  env.Set(kFailEnv, "codesign, spctl,,");
  const Options o = OptionsFromEnvironment();
  EXPECT_EQ(o.failing_tools, (std::vector<std::string>{"codesign", "spctl"}));
  Mac mac = NewMac(o);

  RunResult codesign = mac.tools->Run(
      {.program = kCodesignTool, .args = {"--verify", "/Volumes/x/EmberSlate.app"}}, seconds(5));
  EXPECT_EQ(codesign.exit_code, 1);
  EXPECT_EQ(codesign.err, "codesign: simulated failure\n");
  // A started failing tool gives an error instead of a pid; called without arguments, its journal
  // line is just the tool name.
  EXPECT_EQ(mac.tools->Start({.program = kSpctlTool}).error().message(),
            "spctl: simulated failure");
  // Tools not named keep succeeding.
  EXPECT_OK(RunStatus(mac.tools->Run({.program = kHdiutilTool, .args = {"attach"}}, seconds(5))));
  EXPECT_EQ(mac.journal->TakeForTest(),
            (Lines{"codesign --verify /Volumes/x/EmberSlate.app", "spctl", "hdiutil attach"}));
}

TEST(HostOSTest, MacToolsAreReachableForTheInstaller) {
  auto os = NewSimulatedMacOS(nullptr);
  // ditto has no special answer in the simulated tools, so it must succeed when reached through
  // the installer's MacTools().
  EXPECT_OK(
      RunStatus(os->MacTools()->Run({.program = kDittoTool, .args = {"a", "b"}}, seconds(5))));
}

}  // namespace
}  // namespace emberslate::platform::macsim
