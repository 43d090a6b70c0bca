#include "app/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "base/files.h"
#include "platform/macsim/macsim.h"
#include "platform/process.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::app {
namespace {

using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// Names come back in ListDir's order; a folder that cannot be listed gives an empty list, so it
// compares equal to an empty folder.
Lines entriesOf(const std::string& dir) {
  Lines names;
  if (auto entries = base::ListDir(dir)) {
    for (const auto& e : *entries) names.push_back(e.name);
  }
  return names;
}

// ---- The swap script, run for real against a fake bundle with stand-ins for the Mac's tools.

class SwapScriptTest : public ::testing::Test {
 protected:
  // The installed bundle's version file says "old" and the image's says "new", so installedVersion
  // tells which bundle survived a swap.
  void SetUp() override {
    ASSERT_OK(base::MakeDirs(dir_.Path("bin")));
    ASSERT_OK(base::MakeDirs(dir_.Path("Applications/EmberSlate.app/Contents")));
    ASSERT_OK(base::WriteFile(dir_.Path("Applications/EmberSlate.app/Contents/version"), "old"));
    ASSERT_OK(base::MakeDirs(dir_.Path("mnt/EmberSlate.app/Contents")));
    ASSERT_OK(base::WriteFile(dir_.Path("mnt/EmberSlate.app/Contents/version"), "new"));
    // Each stand-in writes one line to the record; the copy notes whether the old process was
    // still there when it ran.
    standIn("ditto",
            "kill -0 \"$PID_TO_WATCH\" 2>/dev/null && state=alive || state=gone\n"
            "echo \"ditto $state\" >>\"$RECORD\"\n"
            "[ -e \"$FLAGS/ditto-fails\" ] && exit 1\n"
            "cp -R \"$1\" \"$2\"\n");
    standIn("hdiutil", "echo \"hdiutil $*\" >>\"$RECORD\"\n");
    standIn("open", "echo \"open $*\" >>\"$RECORD\"\n");
    // Only the rename of the .emberslate-new copy fails under the flag; every other move goes to
    // the real /bin/mv, so the script can still move the old bundle aside and back.
    standIn("mv",
            "if [ -e \"$FLAGS/final-rename-fails\" ] && [[ \"$1\" == *.emberslate-new ]]; then\n"
            "  exit 1\n"
            "fi\n"
            "exec /bin/mv \"$@\"\n");
  }

  void standIn(const std::string& name, const std::string& body) {
    const std::string text = "#!/bin/bash\nRECORD='" + dir_.Path("record") + "'\nFLAGS='" +
                             dir_.path() + "'\nPID_TO_WATCH=\"$(cat '" + dir_.Path("pid") +
                             "' 2>/dev/null)\"\n" + body;
    ASSERT_OK(base::WriteFile(dir_.Path("bin/" + name), text, 0755));
  }

  // Runs the script for process `pid` and gives the stand-ins' record.
  Lines swap(pid_t pid, int wait_checks = 150) {
    EXPECT_OK(base::WriteFile(dir_.Path("pid"), std::to_string(pid)));
    // A 0.05-second interval keeps the waiting short: with wait_checks 5, the wait for the old
    // process ends long before a 60-second sleeper exits.
    SwapScriptOptions o{.ditto = dir_.Path("bin/ditto"),
                        .hdiutil = dir_.Path("bin/hdiutil"),
                        .open = dir_.Path("bin/open"),
                        .mv = dir_.Path("bin/mv"),
                        .wait_checks = wait_checks,
                        .wait_interval = "0.05"};
    EXPECT_OK(base::WriteFile(dir_.Path("swap.sh"), SwapScript(o), 0700));
    platform::ProcessRunner runner;
    // The script's arguments are the new bundle inside the image, the installed bundle, the old
    // process's PID and the mount point, the same order the Installer test expects in its journal.
    const platform::RunResult r = runner.Run(
        {.program = "/bin/bash",
         .args = {dir_.Path("swap.sh"), dir_.Path("mnt/EmberSlate.app"),
                  dir_.Path("Applications/EmberSlate.app"), std::to_string(pid), dir_.Path("mnt")}},
        std::chrono::seconds(60));
    // An exit status of 0 is expected even when the copy or the final rename fails: the script
    // recovers instead of failing.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto record = base::ReadFile(dir_.Path("record"));
    if (!record) return {};
    Lines lines;
    std::string_view rest = *record;
    // A trailing newline ends the loop without adding an empty line: "a\nb\n" gives {"a", "b"}.
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      lines.emplace_back(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? "" : rest.substr(nl + 1);
    }
    return lines;
  }

  std::string installedVersion() {
    auto v = base::ReadFile(dir_.Path("Applications/EmberSlate.app/Contents/version"));
    // "(missing)" cannot match either version, so a vanished bundle fails both the "new" and "old"
    // checks.
    return v ? *v : "(missing)";
  }
  // Any stale .emberslate-new or .emberslate-old folder beside the bundle shows up here.
  Lines leftovers() { return entriesOf(dir_.Path("Applications")); }

  // A process ID that no process has: a child that has exited and been reaped.
  static pid_t goneProcess() {
    // The child exits at once and waitpid reaps it, so "kill -0" on this PID reports the process
    // gone.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }

  testing::TempDir dir_;
};

TEST_F(SwapScriptTest, ReplacesTheBundleAndOpensTheNewOne) {
  const std::string app = dir_.Path("Applications/EmberSlate.app");
  // The order is: copy while the image is still attached, then detach it, then open the installed
  // bundle.
  EXPECT_EQ(swap(goneProcess()),
            (Lines{"ditto gone", "hdiutil detach -quiet " + dir_.Path("mnt"), "open " + app}));
  EXPECT_EQ(installedVersion(), "new");
  EXPECT_EQ(leftovers(), Lines{"EmberSlate.app"});
}

TEST_F(SwapScriptTest, WaitsForTheOldProcessToExit) {
  platform::ProcessRunner runner;
  // The half-second sleeper is still running when the script starts, so "ditto gone" shows that
  // the script waited for it to exit.
  auto pid = runner.Start({.program = "/bin/sleep", .args = {"0.5"}});
  ASSERT_OK(pid);
  EXPECT_EQ(swap(*pid).front(), "ditto gone");
  EXPECT_EQ(installedVersion(), "new");
}

TEST_F(SwapScriptTest, GivesUpWaitingForAProcessThatDoesNotExit) {
  platform::ProcessRunner runner;
  auto pid = runner.Start({.program = "/bin/sleep", .args = {"60"}});
  ASSERT_OK(pid);
  // Five checks at 0.05 seconds run out while the 60-second sleeper lives, so the copy goes ahead
  // with the process alive; the sleeper is then killed so it does not outlive the test.
  const Lines record = swap(*pid, /*wait_checks=*/5);
  ::kill(*pid, SIGKILL);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.front(), "ditto alive");
  EXPECT_EQ(installedVersion(), "new");
}

// Even when the copy fails, the image is detached and the old bundle is relaunched unchanged.
TEST_F(SwapScriptTest, AFailedCopyLeavesTheOldBundleAndRelaunchesIt) {
  ASSERT_OK(base::WriteFile(dir_.Path("ditto-fails"), ""));
  const std::string app = dir_.Path("Applications/EmberSlate.app");
  EXPECT_EQ(swap(goneProcess()),
            (Lines{"ditto gone", "hdiutil detach -quiet " + dir_.Path("mnt"), "open " + app}));
  EXPECT_EQ(installedVersion(), "old");
  EXPECT_EQ(leftovers(), Lines{"EmberSlate.app"});
}

// The rename fails after the old bundle has been moved aside; the script moves it back and
// relaunches it.
TEST_F(SwapScriptTest, AFailedFinalRenamePutsTheOldBundleBack) {
  ASSERT_OK(base::WriteFile(dir_.Path("final-rename-fails"), ""));
  const std::string app = dir_.Path("Applications/EmberSlate.app");
  EXPECT_EQ(swap(goneProcess()),
            (Lines{"ditto gone", "hdiutil detach -quiet " + dir_.Path("mnt"), "open " + app}));
  EXPECT_EQ(installedVersion(), "old");
  EXPECT_EQ(leftovers(), Lines{"EmberSlate.app"});
}

// Stale folders from an earlier run must go first; otherwise "cp -R" into an existing
// .emberslate-new folder would nest the copy inside it, leaving "stale" in the result.
TEST_F(SwapScriptTest, LeftoversOfAnEarlierSwapAreCleared) {
  ASSERT_OK(base::MakeDirs(dir_.Path("Applications/EmberSlate.app.emberslate-new/stale")));
  ASSERT_OK(base::MakeDirs(dir_.Path("Applications/EmberSlate.app.emberslate-old/stale")));
  swap(goneProcess());
  EXPECT_EQ(installedVersion(), "new");
  EXPECT_FALSE(base::Exists(dir_.Path("Applications/EmberSlate.app/stale")));
  EXPECT_EQ(leftovers(), Lines{"EmberSlate.app"});
}

// The apostrophe is closed, escaped and reopened as '\'' so the path stays one word. The defaults
// are /usr/bin/ditto, 150 checks and a 0.2-second pause.
TEST(SwapScriptTextTest, QuotesWhatItIsGiven) {
  const std::string s = SwapScript({.ditto = "/odd place/it's ditto"});
  EXPECT_THAT(s,
              HasSubstr("if '/odd place/it'\\''s ditto' \"$NEW\" \"$APP.emberslate-new\"; then"));
  EXPECT_THAT(SwapScript(), HasSubstr("'/usr/bin/ditto' \"$NEW\""));
  EXPECT_THAT(SwapScript(), HasSubstr("for ((i = 0; i < 150; i++)); do"));
  EXPECT_THAT(SwapScript(), HasSubstr("sleep '0.2'"));
}

// ---- The installer, against the simulated Mac.

// The simulated Mac's tools, with the team identifiers "codesign -dv" reports for the bundles
// whose paths begin with a key of `teams`.
class TeamTools final : public platform::Tools {
 public:
  // Each Run goes to the simulated tools. For "codesign -dv <path>", stderr is then replaced with
  // a report naming the team of each prefix the path starts with; when several match, the last key
  // in map order wins. Start passes straight through.
  TeamTools(std::shared_ptr<platform::Tools> inner, std::map<std::string, std::string> teams)
      : inner_(std::move(inner)), teams_(std::move(teams)) {}
  platform::RunResult Run(const platform::Command& c, std::chrono::milliseconds t) override {
    platform::RunResult r = inner_->Run(c, t);
    if (c.program == platform::kCodesignTool && c.args.size() == 2 && c.args[0] == "-dv") {
      for (const auto& [prefix, team] : teams_) {
        if (!c.args[1].starts_with(prefix)) continue;
        r.err = "Executable=" + c.args[1] + "\nTeamIdentifier=" + team + "\nSealed=x\n";
      }
    }
    return r;
  }
  base::Result<int> Start(const platform::Command& c) override { return inner_->Start(c); }

 private:
  std::shared_ptr<platform::Tools> inner_;
  std::map<std::string, std::string> teams_;
};

class InstallerTest : public ::testing::Test {
 protected:
  const std::string bundle_ = "/Applications/EmberSlate.app";

  // Each call builds a fresh simulated Mac, so cases run in a loop share no journal. `failing`
  // names the tools that fail. PID 4242 reappears as the script's argument.
  base::Result<void> install(std::vector<std::string> failing = {},
                             std::map<std::string, std::string> teams = {},
                             std::string bundle = "/Applications/EmberSlate.app") {
    mac_ = platform::macsim::NewMac({.failing_tools = std::move(failing)});
    tools_ = std::make_shared<TeamTools>(mac_.tools, std::move(teams));
    Installer installer({.tools = *tools_,
                         .logf = [this](std::string_view m) { log_.emplace_back(m); },
                         .bundle = std::move(bundle),
                         .temp_dir = temp_.path(),
                         .pid = 4242});
    return installer.Install("/tmp/dl/EmberSlate-1.1.0.dmg");
  }

  // The mount point the installer chose, read from the journal's first line.
  std::string mountPoint() {
    // The attach line ends "-mountpoint <mnt> <dmg>", so the text between its last two spaces is
    // the mount point. An empty journal gives "".
    const Lines lines = mac_.journal->LinesForTest();
    if (lines.empty()) return "";
    const std::string& attach = lines.front();
    const size_t end = attach.rfind(' ');
    const size_t start = attach.rfind(' ', end - 1);
    return attach.substr(start + 1, end - start - 1);
  }

  Lines tempEntries() { return entriesOf(temp_.path()); }

  testing::TempDir temp_;
  platform::macsim::Mac mac_;
  std::shared_ptr<TeamTools> tools_;
  Lines log_;
};

TEST_F(InstallerTest, MountsChecksAndStartsTheSwapScript) {
  ASSERT_OK(install());
  const std::string mnt = mountPoint();
  ASSERT_THAT(mnt, HasSubstr(temp_.Path("emberslate-update-")));
  const std::string app = mnt + "/EmberSlate.app";
  const Lines journal = mac_.journal->LinesForTest();
  // There are five calls: attach, deep strict signature check, Gatekeeper assessment, the
  // installed bundle's team, and starting the script. With no team for the installed bundle, the
  // new bundle's team is never read.
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_EQ(journal[0], "hdiutil attach -nobrowse -readonly -noautoopen -mountpoint " + mnt +
                            " /tmp/dl/EmberSlate-1.1.0.dmg");
  EXPECT_EQ(journal[1], "codesign --verify --deep --strict " + app);
  EXPECT_EQ(journal[2], "spctl --assess --type execute " + app);
  EXPECT_EQ(journal[3], "codesign -dv " + bundle_);
  // The script sits alone in a private folder of its own, and is what SwapScript writes.
  ASSERT_THAT(journal[4], ::testing::StartsWith("bash " + temp_.Path("emberslate-swap-")));
  // The script path is the text after "bash " (5 characters) up to the next space.
  const std::string script = journal[4].substr(5, journal[4].find(' ', 5) - 5);
  EXPECT_EQ(journal[4], "bash " + script + " " + app + " " + bundle_ + " 4242 " + mnt);
  EXPECT_EQ(base::ReadFile(script).value_or(""), SwapScript());
  struct stat st {};
  ASSERT_EQ(::stat(base::DirName(script).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(log_, Lines{"update verified; swapping " + bundle_ + " and relaunching"});
}

TEST_F(InstallerTest, RefusalsDetachTheImageAndLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::vector<std::string> failing;
    // The new bundle's mount point is chosen inside Install, so "NEW" becomes the
    // "emberslate-update-" prefix that every such mount point starts with.
    std::map<std::string, std::string> teams;  // by bundle; "NEW" stands for the new bundle
    std::string error;
    std::string log;  // empty: nothing logged
  } cases[] = {
      {"attach fails",
       {"hdiutil"},
       {},
       "opening the update: exit status 1 hdiutil: simulated failure",
       ""},
      {"bad signature",
       {"codesign"},
       {},
       "update refused: the new app's code signature is invalid",
       "update refused: the new app's code signature is invalid codesign: simulated failure"},
      {"Gatekeeper",
       {"spctl"},
       {},
       "update refused: Gatekeeper rejected the new app (not notarized?)",
       "update refused: Gatekeeper rejected the new app (not notarized?) spctl: simulated failure"},
      {"another developer",
       {},
       {{"/Applications/EmberSlate.app", "ABCDE12345"}, {"NEW", "ZZZ999"}},
       "update refused: the new app is signed by a different developer (ZZZ999)",
       "update refused: the new app is signed by a different developer (ZZZ999)"},
      {"unsigned new app, signed running app",
       {},
       {{"/Applications/EmberSlate.app", "ABCDE12345"}},
       "update refused: the new app is signed by a different developer ()",
       "update refused: the new app is signed by a different developer ()"},
      {"script cannot start", {"bash"}, {}, "bash: simulated failure", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    std::map<std::string, std::string> teams;
    for (const auto& [bundle, team] : c.teams) {
      teams[bundle == "NEW" ? temp_.Path("emberslate-update-") : bundle] = team;
    }
    auto r = install(c.failing, teams);
    EXPECT_ERROR(r, c.error);
    EXPECT_EQ(log_, c.log.empty() ? Lines{} : Lines{c.log});
    const Lines journal = mac_.journal->LinesForTest();
    ASSERT_FALSE(journal.empty());
    // A failed attach mounts nothing, so only the other refusals are expected to end with a
    // detach.
    if (c.name != "attach fails") {
      EXPECT_EQ(journal.back(), "hdiutil detach -quiet " + mountPoint());
    }
    // Only a start that failed was attempted.
    const bool start_fails = c.failing == std::vector<std::string>{"bash"};
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string& l) { return l.starts_with("bash "); }),
              start_fails ? 1 : 0);
    // Both the mount folder and the script folder must be removed on every refusal.
    EXPECT_EQ(tempEntries(), Lines{});
  }
}

TEST_F(InstallerTest, ARunningCopyWithoutATeamAcceptsAnySignedUpdate) {
  // Only the new bundle reports a team.
  ASSERT_OK(install({}, {{temp_.Path("emberslate-update-"), "ZZZ999"}}));
}

// An empty bundle path is refused before any tool runs or any temporary file is made.
TEST_F(InstallerTest, NeedsToRunFromABundle) {
  EXPECT_ERROR(install({}, {}, ""),
               "EmberSlate isn't running from EmberSlate.app \u2014 update from the download "
               "page");
  EXPECT_EQ(mac_.journal->LinesForTest(), Lines{});
  EXPECT_EQ(tempEntries(), Lines{});
}

// The team comes from the TeamIdentifier line of codesign's report; a bundle with no such line
// gives "".
TEST(TeamIDTest, ReadsTheTeamLineOfCodesign) {
  auto mac = platform::macsim::NewMac({});
  TeamTools tools(mac.tools, {{"/A.app", "ABCDE12345"}});
  EXPECT_EQ(internal::teamID(tools, "/A.app"), "ABCDE12345");
  EXPECT_EQ(internal::teamID(tools, "/B.app"), "");
}

// The check passes only for a bundle path whose parent folder exists and accepts new files.
TEST(InstallPlaceTest, NeedsABundleInAWritableFolder) {
  testing::TempDir dir;
  EXPECT_TRUE(InstallPlaceOK(dir.Path("EmberSlate.app")));
  EXPECT_FALSE(InstallPlaceOK(""));
  EXPECT_FALSE(InstallPlaceOK(dir.Path("missing/EmberSlate.app")));
  // A folder nobody may create files in, even the superuser the tests may run as.
  EXPECT_FALSE(InstallPlaceOK("/proc/EmberSlate.app"));
  // Root ignores permission bits, so the 0500 folder is tested only for other users.
  if (::geteuid() != 0) {
    ASSERT_OK(base::MakeDirs(dir.Path("locked"), 0500));
    EXPECT_FALSE(InstallPlaceOK(dir.Path("locked/EmberSlate.app")));
  }
}

}  // namespace
}  // namespace emberslate::app
