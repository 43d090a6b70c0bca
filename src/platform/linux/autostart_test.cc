/*
 * Tests Autostart in a temporary configuration folder. Entries are written there, and their file
 * modes and Enabled result are checked. One test launches the written entry through Launcher so
 * that the test desktop records the arguments the program received. The other tests cover
 * switching on, off and on again, relative paths, an unusable folder, and hand-written entry text
 * that Enabled must judge the way a session would.
 */
#include "platform/linux/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/files.h"
#include "platform/linux/gio_test_desktop.h"
#include "platform/linux/launcher.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::platform::linux_desktop {
namespace {

using testdesktop::Desktop;

// Only the permission bits are kept, so 0100644 for a regular file compares as 0644; a path that
// cannot be stat'ed gives 0, which matches no expected mode.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty problem() means the test desktop is usable; otherwise every test stops here.
    desktop_ = &Desktop::Get();
    ASSERT_EQ(desktop_->problem(), "");
  }

  Desktop* desktop_ = nullptr;
  testing::TempDir config_;
};

// The entry, started the way a session starts it, runs the program with -background, whatever
// its path holds.
TEST_F(AutostartTest, TheEntryStartsTheProgramInTheBackground) {
  // The names hold spaces, quotes, a dollar sign, backticks, a backslash and parentheses, so each
  // real launch checks that the Exec= quoting survives them.
  const std::string folders[] = {
      "Ember Slate",
      // Not "%": GIO checks that the program named by Exec= exists before reading its field
      // codes, so it would look for "%%" and turn the (correct) entry down.
      "quote\"d $HOME `x` back\\slash it's (1)",
      "plain",
  };
  Launcher launcher(LauncherOptions{.runner = std::make_shared<ProcessRunner>()});
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string program = desktop_->Path("programs/" + folder + "/emberslate");
    ASSERT_OK(base::MakeDirs(base::DirName(program), 0755));
    // The program is a shell script that hands its arguments to the desktop's script under the tag
    // autostart, which Wait reads back.
    ASSERT_OK(base::WriteFile(
        program, "#!/bin/sh\nexec \"" + desktop_->Script() + "\" autostart \"$@\"\n", 0755));

    Autostart autostart(config_.path());
    ASSERT_OK(autostart.Set(AtSignIn::kStart, program));
    EXPECT_EQ(autostart.Path(), config_.Path("autostart/emberslate.desktop"));
    EXPECT_TRUE(autostart.Enabled());
    EXPECT_EQ(modeOf(autostart.Path()), 0644u);
    EXPECT_EQ(modeOf(config_.Path("autostart")), 0755u);

    // Clearing before each launch keeps a record left by the previous folder from being taken as
    // this one's.
    desktop_->Clear("autostart");
    ASSERT_OK(launcher.Launch(autostart.Path(), "", ""));
    auto m = desktop_->Wait("autostart");
    ASSERT_TRUE(m);
    // Only -background arrives: the path is the program that Exec= runs, not one of its arguments.
    EXPECT_EQ(m->args, std::vector<std::string>{"-background"});
  }
}

TEST_F(AutostartTest, SwitchesOnAndOff) {
  // A nested folder that does not exist yet shows that Set also makes the missing parents of the
  // autostart folder.
  Autostart autostart(config_.Path("fresh/config"));
  EXPECT_FALSE(autostart.Enabled());
  ASSERT_OK(autostart.Set(AtSignIn::kStay, "/usr/bin/emberslate"));  // nothing to remove
  ASSERT_OK(autostart.Set(AtSignIn::kStart, "/usr/bin/emberslate"));
  EXPECT_TRUE(autostart.Enabled());
  // The second kStart replaces the entry rather than adding to it, so the new Exec= line is the
  // one found below.
  ASSERT_OK(autostart.Set(AtSignIn::kStart, "/opt/emberslate/emberslate"));  // replaced
  auto text = base::ReadFile(autostart.Path());
  ASSERT_OK(text);
  EXPECT_NE(text->find("\nExec=/opt/emberslate/emberslate -background\n"), std::string::npos)
      << *text;
  EXPECT_NE(text->find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << *text;
  ASSERT_OK(autostart.Set(AtSignIn::kStay, ""));
  EXPECT_FALSE(autostart.Enabled());
  EXPECT_FALSE(base::Exists(autostart.Path()));

  EXPECT_ERROR(autostart.Set(AtSignIn::kStart, "emberslate"), "the program's path is not absolute");
  // A configuration folder that is a file cannot take the entry.
  ASSERT_OK(base::WriteFile(config_.Path("file"), "", 0644));
  // MakeDirs cannot make autostart under a regular file, so Set must fail; only the failure is
  // checked, not its message.
  EXPECT_FALSE(Autostart(config_.Path("file")).Set(AtSignIn::kStart, "/usr/bin/emberslate"));
}

// Each case writes raw text straight to the entry's path, bypassing Set, so Enabled is judged on
// files that Set would never write itself.
TEST_F(AutostartTest, EnabledReadsWhatTheSessionReads) {
  const struct {
    std::string name;
    std::string text;
    bool want;
  } cases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=/x -background\n", true},
      {"switched on", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=true\n", true},
      {"switched off", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
      {"hidden", "[Desktop Entry]\nExec=/x\nHidden=true\n", false},
      {"not hidden", "[Desktop Entry]\nExec=/x\nHidden=false\n", true},
      {"other group only", "[Something]\nExec=/x\n", false},
      {"not a key file", "this is not an entry", false},
  };
  Autostart autostart(config_.path());
  ASSERT_OK(base::MakeDirs(config_.Path("autostart"), 0755));
  for (const auto& c : cases) {
    ASSERT_OK(base::WriteFile(autostart.Path(), c.text, 0644));
    EXPECT_EQ(autostart.Enabled(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
