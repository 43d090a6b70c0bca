/*
 * Tests the functions of host.h and the icon methods of OS against temporary folders, each test
 * building the home folder or bundles it needs. The login item is checked byte for byte and by its
 * file modes; bundle detection and the launcher folders go through tables of cases. Icon
 * extraction runs against a simulated Mac whose journal records each tool run and native call, so
 * the order of defaults, sips and the fallback can be compared. The last test drives the C
 * boundary of the native routines with fake functions.
 */
#include "platform/host.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "platform/macsim/macsim.h"
#include "platform/os.h"
#include "platform/test_fakes.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform {
namespace {

using Lines = std::vector<std::string>;

// The expected plist for kOddExecutable, with all five escapes in the executable line.
const char* const kWantPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>Label</key>\n"
    "\t<string>com.quillworks.emberslate</string>\n"
    "\t<key>ProgramArguments</key>\n"
    "\t<array>\n"
    "\t\t<string>/Applications/Tom &amp; Jerry&apos;s &lt;&quot;Slate&quot;&gt;.app/Contents/"
    "MacOS/EmberSlate</string>\n"
    "\t\t<string>--background</string>\n"
    "\t</array>\n"
    "\t<key>RunAtLoad</key>\n"
    "\t<true/>\n"
    "\t<key>ProcessType</key>\n"
    "\t<string>Interactive</string>\n"
    "\t<key>LimitLoadToSessionType</key>\n"
    "\t<string>Aqua</string>\n"
    "</dict>\n"
    "</plist>\n";

// Holds all five XML-reserved characters, so one string reaches every case of xmlEscape.
const std::string kOddExecutable =
    "/Applications/Tom & Jerry's <\"Slate\">.app/Contents/MacOS/EmberSlate";

// A failed stat leaves st zeroed, so a missing path reads as mode 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(LoginItemTest, PropertyListByteForByte) {
  EXPECT_EQ(internal::loginItemPlist(kOddExecutable), kWantPlist);
}

// One home goes through the whole cycle: absent, on, replaced, off, off again, then the errors
// with no home folder.
TEST(LoginItemTest, OnAndOff) {
  testing::TempDir home;
  const HostEnv env{.home = home.path()};
  const std::string file = home.Path("Library/LaunchAgents/com.quillworks.emberslate.plist");
  EXPECT_EQ(LoginItemPath(env), file);
  EXPECT_FALSE(AutoStartEnabled(env));

  ASSERT_OK(SetAutoStart(env, AutoStart::kOn, kOddExecutable));
  EXPECT_TRUE(AutoStartEnabled(env));
  auto text = base::ReadFile(file);
  ASSERT_OK(text);
  EXPECT_EQ(*text, kWantPlist);
  EXPECT_NE(text->find("Tom &amp; Jerry"), std::string::npos);
  EXPECT_EQ(modeOf(file), 0644u);
  EXPECT_EQ(modeOf(home.Path("Library/LaunchAgents")), 0755u);

  // A second kOn must overwrite the existing file, not fail on it.
  ASSERT_OK(SetAutoStart(env, AutoStart::kOn, "/usr/local/bin/emberslate"));  // replaces
  EXPECT_NE(base::ReadFile(file)->find("<string>/usr/local/bin/emberslate</string>"),
            std::string::npos);

  ASSERT_OK(SetAutoStart(env, AutoStart::kOff, ""));
  EXPECT_FALSE(AutoStartEnabled(env));
  EXPECT_FALSE(base::Exists(file));
  // Succeeds because ENOENT is accepted.
  ASSERT_OK(SetAutoStart(env, AutoStart::kOff, ""));  // already off

  EXPECT_ERROR(SetAutoStart(HostEnv{}, AutoStart::kOn, "/x"), "the home folder is unknown");
  EXPECT_FALSE(AutoStartEnabled(HostEnv{}));
}

TEST(LoginItemTest, FileSystemErrorsAreReturned) {
  testing::TempDir home;
  // A regular file named Library blocks MakeDirs.
  ASSERT_OK(base::WriteFile(home.Path("Library"), "a file where a folder belongs"));
  const HostEnv env{.home = home.path()};
  // kOn fails in MakeDirs, and the message must name the blocking path.
  auto on = SetAutoStart(env, AutoStart::kOn, "/x");
  ASSERT_FALSE(on);
  EXPECT_NE(on.error().message().find(home.Path("Library")), std::string::npos)
      << on.error().message();
  EXPECT_FALSE(SetAutoStart(env, AutoStart::kOff, ""));  // not "missing": "not a directory"
}

// Letter case kept, a trailing slash dropped, a nested bundle giving the outer one, and near
// misses such as "application" and ".apps" that must not match.
TEST(AppBundleTest, Table) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/Users/ann/MyApp.APP/Contents/MacOS/myapp", "/Users/ann/MyApp.APP"},
      {"/Applications/EmberSlate.app", "/Applications/EmberSlate.app"},
      {"/Applications/EmberSlate.app/", "/Applications/EmberSlate.app"},
      {"/A/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/x", "/A/Outer.app"},
      {"/usr/local/bin/tool", ""},
      {"/Users/ann/apps/application", ""},
      {"/Users/ann/x.apps/tool", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::appBundleOf(c.path), c.want) << c.path;
}

TEST(AppBundleTest, ExecutableSymbolicLinksAreResolved) {
  testing::TempDir dir;
  ASSERT_OK(base::MakeDirs(dir.Path("Slate.app/Contents/MacOS")));
  ASSERT_OK(base::WriteFile(dir.Path("Slate.app/Contents/MacOS/slate"), "", 0755));
  ASSERT_EQ(
      ::symlink(dir.Path("Slate.app/Contents/MacOS/slate").c_str(), dir.Path("slate").c_str()), 0);
  // The temporary folder may itself sit behind a link, so the expected path is resolved as
  // realpath resolves the executable.
  char* real = ::realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string want = std::string(real) + "/Slate.app";
  ::free(real);
  EXPECT_EQ(BundleOfExecutable(dir.Path("slate")), want);
  // A missing file cannot be resolved, so the path is used as given.
  EXPECT_EQ(BundleOfExecutable(dir.Path("missing.app/x")), dir.Path("missing.app"));
  EXPECT_EQ(BundleOfExecutable(""), "");
  EXPECT_EQ(RunningAppBundle(), "");  // this test program is a bare executable
}

TEST(LauncherFoldersTest, UnderTheHomeFolder) {
  testing::TempDir home;
  const HostEnv env{.home = home.path()};
  EXPECT_EQ(MacAppDirs(env),
            (Lines{"/Applications", "/System/Applications", home.Path("Applications")}));
  // Without a home only the two system folders remain.
  EXPECT_EQ(MacAppDirs(HostEnv{}), (Lines{"/Applications", "/System/Applications"}));
  EXPECT_EQ(AppSupport(env, {"Epic", "EpicGamesLauncher"}),
            home.Path("Library/Application Support/Epic/EpicGamesLauncher"));
  EXPECT_EQ(AppSupport(HostEnv{}, {"Steam"}), "");

  // Nothing installed yet.
  EXPECT_EQ(SteamRoot(env), "");
  EXPECT_EQ(OpenEmuLibrary(env).app, "");
  EXPECT_EQ(OpenEmuLibrary(env).library, "");

  ASSERT_OK(base::MakeDirs(home.Path("Library/Application Support/Steam")));
  EXPECT_EQ(SteamRoot(env), "");  // no steamapps inside
  ASSERT_OK(base::MakeDirs(home.Path("Library/Application Support/Steam/steamapps")));
  EXPECT_EQ(SteamRoot(env), home.Path("Library/Application Support/Steam"));

  ASSERT_OK(base::MakeDirs(home.Path("Applications/OpenEmu.app")));
  ASSERT_OK(base::MakeDirs(home.Path("Library/Application Support/OpenEmu/Game Library")));
  const OpenEmuPlaces emu = OpenEmuLibrary(env);
  // OpenEmuLibrary prefers /Applications, so the home copy is expected only when this machine has
  // none there.
  if (!base::Exists("/Applications/OpenEmu.app")) {
    EXPECT_EQ(emu.app, home.Path("Applications/OpenEmu.app"));
  }
  EXPECT_EQ(emu.library, home.Path("Library/Application Support/OpenEmu/Game Library"));
}

TEST(LauncherFoldersTest, SteamOnTheLinuxDesktop) {
  const std::string native = ".local/share/Steam";
  const std::string link = ".steam/steam";
  const std::string flatpak = ".var/app/com.valvesoftware.Steam/.local/share/Steam";
  struct Case {
    const char* name;
    Lines folders;     // made under the home folder
    std::string want;  // relative to the home folder; "" for none
  } cases[] = {
      {"nothing installed", {}, ""},
      {"Steam's own install", {native + "/steamapps"}, native},
      {"the link Steam keeps", {link + "/steamapps"}, link},
      {"Flathub", {flatpak + "/steamapps"}, flatpak},
      {"a folder without steamapps is passed over", {native, flatpak + "/steamapps"}, flatpak},
      {"the first place wins", {link + "/steamapps", native + "/steamapps"}, native},
      {"the link before Flathub", {flatpak + "/steamapps", link + "/steamapps"}, link},
      {"only the Mac's place", {"Library/Application Support/Steam/steamapps"}, ""},
  };
  // A fresh home for each case keeps folders from one case out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    for (const std::string& f : c.folders) ASSERT_OK(base::MakeDirs(home.Path(f)));
    EXPECT_EQ(SteamRootLinux(HostEnv{.home = home.path()}), c.want.empty() ? "" : home.Path(c.want))
        << c.name;
  }
  EXPECT_EQ(SteamRootLinux(HostEnv{}), "");
}

TEST(LauncherFoldersTest, DetectLaunchBoxAsksTheImportersTest) {
  testing::TempDir home;
  const HostEnv env{.home = home.path()};
  std::vector<std::string> asked;
  const auto yes = [&](const std::string& f) {
    asked.push_back(f);
    return true;
  };
  // The test function is asked exactly once, with home/LaunchBox.
  EXPECT_EQ(DetectLaunchBox(env, yes), home.Path("LaunchBox"));
  EXPECT_EQ(asked, Lines{home.Path("LaunchBox")});
  EXPECT_EQ(DetectLaunchBox(env, [](const std::string&) { return false; }), "");
  EXPECT_EQ(DetectLaunchBox(HostEnv{}, yes), "");
  // A null function gives the empty text without any call.
  EXPECT_EQ(DetectLaunchBox(env, nullptr), "");
}

// Entries other than . and ..; a folder that cannot be opened gives an empty list.
Lines filesIn(const std::string& dir) {
  Lines names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// Application bundles laid out in a temporary folder, converted by the simulated Mac's sips.
class IconTest : public ::testing::Test {
 protected:
  // Tools and native routines come from the simulated Mac so its journal records each step;
  // temp_dir points at tmp_ so leftover icon files can be seen.
  IconTest()
      : sim_(macsim::NewMac({})),
        os_(OSOptions{.tools = sim_.tools,
                      .native = sim_.native,
                      .runner = std::make_shared<FakeTools>(),
                      .temp_dir = tmp_.path()}) {}

  // A bundle whose Info.plist names `icon_file` (none when empty) and holds `resource`.
  std::string bundle(const std::string& name, const std::string& icon_file,
                     const std::string& resource) {
    // Bundles live under apps_, not tmp_, so tmp_ holds only the converter's temporary files.
    const std::string b = apps_.Path(name);
    EXPECT_OK(base::MakeDirs(b + "/Contents/Resources"));
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleName</key>\n\t<string>x</string>\n";
    // An empty icon_file leaves CFBundleIconFile out, which makes bundleIconPNG use AppIcon.
    if (!icon_file.empty()) {
      plist += "\t<key>CFBundleIconFile</key>\n\t<string>" + icon_file + "</string>\n";
    }
    plist += "</dict>\n</plist>\n";
    EXPECT_OK(base::WriteFile(b + "/Contents/Info.plist", plist));
    if (!resource.empty()) {
      EXPECT_OK(base::WriteFile(b + "/Contents/Resources/" + resource, "icns"));
    }
    return b;
  }

  // Declared before sim_ and os_, and members are built in declaration order, so tmp_.path() is
  // valid when os_ is constructed.
  testing::TempDir apps_, tmp_;
  macsim::Mac sim_;
  OS os_;
};

TEST_F(IconTest, BundleIconsThroughDefaultsAndSips) {
  // Named gets .icns appended; Icon.icns and icon.v2 already have an extension; Unnamed falls to
  // AppIcon.icns; Missing names an absent file, so after defaults the bundle's native icon is
  // used.
  struct Case {
    const char* name;
    std::string icon_file, resource;
    std::string want_icon;  // the file sips converts; empty: the system icon is used
  } cases[] = {
      {"Named.app", "Named", "Named.icns", "Named.icns"},
      {"WithExtension.app", "Icon.icns", "Icon.icns", "Icon.icns"},
      {"Dotted.app", "icon.v2", "icon.v2", "icon.v2"},
      {"Unnamed.app", "", "AppIcon.icns", "AppIcon.icns"},
      {"Missing.app", "Gone", "", ""},
  };
  for (const auto& c : cases) {
    const std::string b = bundle(c.name, c.icon_file, c.resource);
    // A path inside the bundle checks that appBundleOf finds the bundle before any tool runs.
    auto png = os_.ExtractIconPNG(b + "/Contents/MacOS/x", 64);
    ASSERT_OK(png);
    EXPECT_EQ(pngSize(*png), std::make_pair(64, 64)) << c.name;
    const Lines journal = sim_.journal->TakeForTest();
    ASSERT_GE(journal.size(), 2u) << c.name;
    // defaults always runs first, reading Contents/Info.
    EXPECT_EQ(journal[0],
              "defaults read " + macsim::JournalArg(b + "/Contents/Info") + " CFBundleIconFile")
        << c.name;
    if (c.want_icon.empty()) {
      EXPECT_EQ(journal, (Lines{journal[0], "icon " + macsim::JournalArg(b) + " 64"})) << c.name;
    } else {
      ASSERT_EQ(journal.size(), 2u) << c.name;
      // The temporary name's random part is unknown, so only the prefix and the .png ending are
      // compared.
      const std::string prefix = "sips -s format png -Z 64 " +
                                 macsim::JournalArg(b + "/Contents/Resources/" + c.want_icon) +
                                 " --out " + tmp_.path() + "/emberslate-icon-";
      EXPECT_EQ(journal[1].substr(0, prefix.size()), prefix) << c.name;
      EXPECT_TRUE(journal[1].ends_with(".png")) << journal[1];
    }
    // TempFile must have removed the converted file whether or not sips ran.
    EXPECT_TRUE(filesIn(tmp_.path()).empty()) << c.name << ": temporary file left behind";
  }
}

TEST_F(IconTest, FailedConversionFallsBackAndCleansUp) {
  auto tools = std::make_shared<FakeTools>();
  // defaults names Broken, whose Broken.icns exists, so sips is reached; every other program exits
  // 1 and the conversion fails.
  tools->answer = [](const Command& c) {
    if (c.program == kDefaultsTool) return Exited(0, "Broken\n");
    return Exited(1, "", "Error 13: conversion failed");
  };
  OS os(OSOptions{.tools = tools, .native = sim_.native, .runner = tools, .temp_dir = tmp_.path()});
  const std::string b = bundle("Broken.app", "Broken", "Broken.icns");
  // The bundle path itself; appBundleOf returns it unchanged because it ends in .app.
  auto png = os.ExtractIconPNG(b, 32);
  ASSERT_OK(png);
  EXPECT_EQ(pngSize(*png), std::make_pair(32, 32));
  // Only the native icon call reaches the simulated journal, since the tools here are fakes.
  EXPECT_EQ(sim_.journal->TakeForTest(), Lines{"icon " + macsim::JournalArg(b) + " 32"});
  ASSERT_EQ(tools->runs.size(), 2u);
  // The timeouts bundleIconPNG gives defaults and sips.
  EXPECT_EQ(tools->timeouts[0], std::chrono::seconds(5));
  EXPECT_EQ(tools->timeouts[1], std::chrono::seconds(10));
  EXPECT_TRUE(filesIn(tmp_.path()).empty());
}

TEST_F(IconTest, DocumentsGetTheSystemIconOrNone) {
  // A path outside any bundle goes straight to the native icon, with no defaults run.
  auto png = os_.ExtractIconPNG("/Users/ann/report.pdf", 48);
  ASSERT_OK(png);
  EXPECT_EQ(pngSize(*png), std::make_pair(48, 48));
  EXPECT_EQ(sim_.journal->TakeForTest(), Lines{"icon /Users/ann/report.pdf 48"});

  // workspaceIconPNG turns an empty or missing native answer into "no icon".
  EXPECT_ERROR(os_.ExtractIconPNG("/Users/ann/report.pdf", 0), "no icon");
}

// The C boundary of the icon routine: the buffer is copied and freed (the sanitizers see a leak or
// a double free), and a null or empty answer is no icon.
unsigned char* fakeIconPNG(const char* path, int edge, int* out_len) {
  *out_len = 0;
  // /none returns null and /empty a real allocation with length 0, so both kinds of empty answer
  // are tried.
  if (std::string_view(path) == "/none") return nullptr;
  if (std::string_view(path) == "/empty") return static_cast<unsigned char*>(std::malloc(1));
  // Every other path gets a four-byte buffer from malloc.
  auto* buf = static_cast<unsigned char*>(std::malloc(4));
  std::memcpy(buf, "\x89PNG", 4);
  *out_len = 4;
  return buf;
}

TEST(NativeRoutinesTest, IconBufferIsCopiedAndFreed) {
  // Each fake answers from its arguments so both results of each wrapper are seen: key 1 fails, a
  // two-unit string succeeds, media type 16 succeeds.
  NativeRoutines routines{
      .ax_trusted = [](int prompt) { return prompt; },
      .post_key = [](uint16_t key, int down, uint64_t flags) { return key == 1 ? 0 : 1; },
      .post_unicode = [](const uint16_t* units, int count) { return count == 2 ? 1 : 0; },
      .media_key = [](int type) { return type == 16 ? 1 : 0; },
      .icon_png = fakeIconPNG,
  };
  auto native = NewNative(routines);
  EXPECT_EQ(native->IconPNG("/app", 32), std::optional<std::string>("\x89PNG"));
  EXPECT_EQ(native->IconPNG("/none", 32), std::nullopt);
  EXPECT_EQ(native->IconPNG("/empty", 32), std::nullopt);
  EXPECT_TRUE(native->AXTrusted(Prompt::kYes));
  EXPECT_FALSE(native->AXTrusted(Prompt::kNo));
  EXPECT_TRUE(native->PostKey(2, KeyDirection::kDown, 0));
  EXPECT_FALSE(native->PostKey(1, KeyDirection::kDown, 0));
  // Two UTF-16 units forming a surrogate pair, so post_unicode receives count 2.
  EXPECT_TRUE(native->PostUnicode(u"\xD83D\xDE00"));
  EXPECT_TRUE(native->MediaKey(16));
  EXPECT_FALSE(native->MediaKey(0));
}

}  // namespace
}  // namespace emberslate::platform
