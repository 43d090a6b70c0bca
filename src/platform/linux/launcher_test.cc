/*
 * Tests the Linux launcher against a prepared test desktop. Each case launches an application,
 * executable, link, file or shell command, then waits for the marker the started program writes
 * and checks its arguments, working directory and session. The fixture builds a fresh Launcher per
 * call from shared options and collects its log lines under a mutex. Further tests cover the
 * refusals, the listing of menu applications and the quoting of Exec arguments.
 */
#include "platform/linux/launcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/linux/desktop_apps.h"
#include "platform/linux/gio_test_desktop.h"
#include "testing/status.h"

namespace emberslate::platform::linux_desktop {
namespace {

using testdesktop::Desktop;
using testdesktop::Marker;

class LauncherTest : public ::testing::Test {
 protected:
  // Desktop::Get() hands back the prepared test desktop. A non-empty problem() means it could not
  // be set up, and the fatal assertion stops the test before any case launches against it.
  void SetUp() override {
    desktop_ = &Desktop::Get();
    ASSERT_EQ(desktop_->problem(), "");
  }

  // Each call makes a fresh Launcher, but all of them share runner_ and write into the same log_,
  // so log() shows the lines of every launcher made so far in the test. An empty login_shell is
  // the default; only the login-shell test passes one.
  Launcher launcher(std::string login_shell = "") {
    return Launcher(LauncherOptions{.logf =
                                        [this](std::string_view line) {
                                          // Taken for each line because log() reads the same
                                          // vector; the lock keeps a line from being added while a
                                          // copy is made.
                                          base::MutexLock lock(&mu_);
                                          log_.emplace_back(line);
                                        },
                                    .runner = runner_,
                                    .home = desktop_->Home(),
                                    .login_shell = std::move(login_shell)});
  }

  // Returns a copy made under the lock, so the assertions that compare it hold no lock.
  std::vector<std::string> log() {
    base::MutexLock lock(&mu_);
    return log_;
  }

  // The marker of `tag`, which must come from a program started in a session of its own.
  std::optional<Marker> detachedMarker(const std::string& tag) {
    // Wait gives an empty optional when no marker appears, which the callers turn into a failed
    // ASSERT_TRUE. getsid(0) is the test process's own session, so an equal sid means the program
    // was not started in a session of its own.
    auto m = desktop_->Wait(tag);
    if (m) {
      EXPECT_NE(m->sid, ::getsid(0)) << tag << " ran in the test's session";
    }
    return m;
  }

  Desktop* desktop_ = nullptr;
  // Shared by every Launcher the fixture builds.
  std::shared_ptr<ProcessRunner> runner_ = std::make_shared<ProcessRunner>();
  base::Mutex mu_;
  std::vector<std::string> log_ GUARDED_BY(mu_);
};

TEST_F(LauncherTest, StartsAnApplicationByItsIDOrName) {
  // want_args are the marker's arguments after its tag. For ember-args, the entry itself puts
  // "first" ahead of whatever is passed.
  const struct {
    std::string target;
    std::string args;
    std::string tag;
    std::vector<std::string> want_args;
  } cases[] = {
      {"org.emberslate.Marker", "", "marker", {}},
      {"org.emberslate.Marker.desktop", "", "marker", {}},
      {"Ember Marker", "", "marker", {}},
      {"  ember MARKER ", "", "marker", {}},
      // Not in the menus, but an application all the same.
      {"ember-quiet", "", "quiet", {}},
      // Links and files the entry takes are handed over as such.
      {"Ember Marker", "emberslate-test://a/b?c=1", "marker", {"emberslate-test://a/b?c=1"}},
      {"ember-files", "~/bin/marker.sh", "files", {desktop_->Script()}},
      // Arguments it does not take as files go on its command line, quoted through.
      {"ember-args",
       "--flag 'two words' 100% \"a$b\"",
       "args",
       {"first", "--flag", "two words", "100%", "a$b"}},
      {"Ember Files", "--not-a-file", "files", {"--not-a-file"}},
      // A desktop file by its path.
      {desktop_->Path("data/applications/ember-args.desktop"), "x", "args", {"first", "x"}},
  };
  // Covers lookup by id with and without the .desktop suffix, by name ignoring case and
  // surrounding blanks, by the id of an entry kept out of the menus, and by the desktop file's
  // path. The ~/bin/marker.sh case expects the handler to get the expanded absolute script path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.args);
    // Several cases share the tag "marker"; clearing it first keeps a marker left by an earlier
    // case from passing this one.
    desktop_->Clear(c.tag);
    ASSERT_OK(launcher().Launch(c.target, c.args, ""));
    auto m = detachedMarker(c.tag);
    ASSERT_TRUE(m) << "no marker from " << c.target;
    EXPECT_EQ(m->args, c.want_args);
  }
  // log_ collects lines across all launchers of the test, so the front line comes from the first
  // case.
  EXPECT_EQ(log().front(), "launch org.emberslate.Marker");
}

TEST_F(LauncherTest, RunsAnExecutableDetachedWithoutWaiting) {
  const struct {
    std::string target;
    std::string args;
    std::string dir;
    std::string tag;
    std::string want_pwd;
    std::vector<std::string> want_args;
  } cases[] = {
      {"~/bin/marker.sh",
       "hold-home 'two words' x\\ y",
       "",
       "hold-home",
       desktop_->Path("home/bin"),
       {"two words", "x y"}},
      {desktop_->Script(),
       "hold-dir",
       desktop_->Path("files"),
       "hold-dir",
       desktop_->Path("files"),
       {}},
      {desktop_->Script(), "hold-tilde", "~", "hold-tilde", desktop_->Home(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.args);
    desktop_->Clear(c.tag);
    ASSERT_OK(launcher().Launch(c.target, c.args, c.dir));
    // The program waits for its release, so a launcher that waited for it would still be waiting.
    EXPECT_FALSE(desktop_->Written(c.tag));
    // Only after the release does the program write its marker, with released set.
    desktop_->Release(c.tag);
    auto m = detachedMarker(c.tag);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->released);
    EXPECT_EQ(m->pwd, c.want_pwd);
    EXPECT_EQ(m->args, c.want_args);
  }
}

TEST_F(LauncherTest, OpensLinksAndFilesWithTheirHandlers) {
  const std::string doc = desktop_->Path("files/doc.emberslatetest");
  desktop_->Clear("marker");
  // log_ starts empty in this test, so the comparison below shows that OpenURL logs exactly one
  // line.
  ASSERT_OK(launcher().OpenURL("emberslate-test://open/this?q=1"));
  auto m = detachedMarker("marker");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->args, std::vector<std::string>{"emberslate-test://open/this?q=1"});
  EXPECT_EQ(log(), std::vector<std::string>{"open url emberslate-test://open/this?q=1"});

  // A path through ~ and .. reaches the same document; the handler must get the resolved absolute
  // path, doc, in both cases.
  for (const std::string& path : {doc, std::string("~/../files/doc.emberslatetest")}) {
    SCOPED_TRACE(path);
    desktop_->Clear("files");
    ASSERT_OK(launcher().OpenPath(path));
    m = detachedMarker("files");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->args, std::vector<std::string>{doc});
  }

  // Neither GIO nor its entries know the scheme: xdg-open gets the link.
  desktop_->Clear("xdg-open");
  ASSERT_OK(launcher().OpenURL("emberslate-unknown:thing"));
  // Waited for directly rather than through detachedMarker, so the session of this fallback is not
  // checked.
  m = desktop_->Wait("xdg-open");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->args, std::vector<std::string>{"emberslate-unknown:thing"});
}

TEST_F(LauncherTest, RunsCommandsInALoginShell) {
  const struct {
    std::string login_shell;
    std::string shell;
    std::string dir;
    std::string want_shell;  // the command's $0
    std::string want_pwd;
  } cases[] = {
      {"/bin/bash", "", "~", "bash", desktop_->Home()},
      {"/bin/zsh", "cmd", desktop_->Path("files"), "zsh", desktop_->Path("files")},
      // Only bash and zsh stand in for the default shell.
      {"/usr/bin/fish", "", "~", "bash", desktop_->Home()},
      {"", "bash", "~", "bash", desktop_->Home()},
      {"/bin/bash", "zsh", "~", "zsh", desktop_->Home()},
  };
  // $0 inside the command is the shell the launcher chose. An empty shell takes the login shell
  // when it is bash or zsh, and bash otherwise (fish, or no login shell). A named shell wins over
  // the login shell.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login_shell + " / " + c.shell);
    desktop_->Clear("command");
    ASSERT_OK(launcher(c.login_shell)
                  .RunCommand(c.shell, "\"$HOME/bin/marker.sh\" command \"$0\"", c.dir));
    auto m = detachedMarker("command");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->args.size(), 1u);
    // Keeps what follows the last '/': "/bin/zsh" gives "zsh". With no '/', rfind gives npos, npos
    // + 1 wraps to 0, and the whole "bash" is kept.
    EXPECT_EQ(m->args[0].substr(m->args[0].rfind('/') + 1), c.want_shell);
    EXPECT_EQ(m->pwd, c.want_pwd);
  }
  // The last case ran zsh as a named shell, so the last log line is its start.
  EXPECT_TRUE(log().back().starts_with("started zsh command pid=")) << log().back();
}

TEST_F(LauncherTest, Refusals) {
  // All results are computed while the table is built, through this one Launcher, before the loop
  // checks any of them.
  Launcher l = launcher();
  const std::string missing = desktop_->Path("files/missing.txt");
  const struct {
    std::string name;
    base::Result<void> result;
    std::string want;
  } cases[] = {
      {"empty", l.Launch("  ", "", ""), "nothing to launch"},
      {"exe", l.Launch("Setup.EXE", "", ""),
       "Setup.EXE is a Windows program — pick a Linux app instead"},
      {"bat path", l.Launch("/home/ann/run.bat", "", ""),
       "run.bat is a Windows program — pick a Linux app instead"},
      {"shortcut", l.Launch("~/Desktop/Game.lnk", "", ""),
       "Game.lnk is a Windows program — pick a Linux app instead"},
      {"shell folder", l.Launch("shell:AppsFolder", "", ""),
       "shell:AppsFolder is a Windows program — pick a Linux app instead"},
      {"unknown app", l.Launch("no-such-app", "", ""), "no-such-app not found"},
      {"hidden entry", l.Launch("ember-gone", "", ""), "ember-gone not found"},
      {"link entry", l.Launch("Ember Link", "", ""), "Ember Link not found"},
      {"missing path", l.Launch(missing, "", ""), missing + " not found"},
      {"missing home path", l.Launch("~/nothing", "", ""), desktop_->Home() + "/nothing not found"},
      {"open missing", l.OpenPath(missing), missing + " not found"},
      {"open nothing", l.OpenPath(""), " not found"},
      {"no handler", l.OpenPath(desktop_->Path("files/pic.emberslateicon")),
       "no application opens " + desktop_->Path("files/pic.emberslateicon")},
      {"dash url", l.OpenURL("-a evil"), "invalid url scheme"},
      {"powershell", l.RunCommand("powershell", "Get-Date", ""),
       "PowerShell isn't available on Linux — use a bash command instead"},
      {"applescript", l.RunCommand("applescript", "beep", ""),
       "AppleScript runs only on a Mac — use a bash command instead"},
      {"unknown shell", l.RunCommand("fish", "echo", ""), "unknown shell \"fish\""},
  };
  // Among the cases: the extension check ignores case ("Setup.EXE") and the message names only the
  // file's base name. A missing ~ path is reported expanded. OpenPath("") reports the empty path,
  // leaving just " not found". A link beginning with '-' is refused as an invalid scheme, and an
  // unknown shell is refused with its name quoted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(c.result, c.want);
  }
}

TEST_F(LauncherTest, ListsTheApplicationsOfTheMenus) {
  std::vector<std::string> ids;
  for (const DesktopApp& app : DesktopApps()) ids.push_back(app.id);
  // Not the NoDisplay, Hidden or Link entries.
  EXPECT_EQ(ids, (std::vector<std::string>{"ember-args.desktop", "ember-files.desktop",
                                           "org.emberslate.Marker.desktop"}));

  // Lookup by name ignores case, and the whole entry comes back, with the script path quoted in
  // its Exec ahead of a %U field code.
  auto marker = DesktopAppByName("EMBER marker");
  ASSERT_TRUE(marker);
  EXPECT_EQ(
      *marker,
      (DesktopApp{.id = "org.emberslate.Marker.desktop",
                  .name = "Ember Marker",
                  .icon = "ember-svg",
                  .exec = fmt::format("\"{}\" marker %U", desktop_->Script()),
                  .file = desktop_->Path("data/applications/org.emberslate.Marker.desktop")}));
  // ember-quiet is found by id but not by name; ember-gone is not found even by id.
  EXPECT_FALSE(DesktopAppByName("Ember Quiet"));
  EXPECT_TRUE(DesktopAppByID("ember-quiet"));
  EXPECT_FALSE(DesktopAppByID("ember-gone"));
}

TEST(DesktopExecArgumentTest, QuotesWhatTheEntryWouldSplitOrExpand) {
  const struct {
    std::string arg;
    std::string want;
  } cases[] = {
      {"/usr/bin/emberslate", "/usr/bin/emberslate"},
      {"", "\"\""},
      {"/opt/Ember Slate/run", "\"/opt/Ember Slate/run\""},
      {"a\"b", "\"a\\\"b\""},
      {"$HOME`x`", "\"\\$HOME\\`x\\`\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"50%", "50%%"},
      {"it's 50%", "\"it's 50%%\""},
      {"~/x", "\"~/x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopExecArgument(c.arg), c.want) << c.arg;
}

}  // namespace
}  // namespace emberslate::platform::linux_desktop
