/*
 * Tests the macOS platform layer. The pure helpers are checked directly: macLaunchPlan turns a
 * target and its argument text into either an `open` command or a direct start of an executable,
 * alongside SplitArgs, looksLikeBundleID, AppleScriptString, ExpandHome and PathArgument. The OS
 * methods are driven through FakeMac. There, `tools` records short runs and starts of system tools
 * such as open, osascript, pgrep and scutil, `programs` records user programs, `sim` journals
 * native calls, and a fake stat table stands in for the disk. Each test then compares the recorded
 * command lines, timeouts and log lines with what it expects.
 */
#include "platform/os.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/context.h"
#include "platform/macsim/macsim.h"
#include "platform/test_fakes.h"
#include "testing/fake_clock.h"
#include "testing/status.h"

namespace emberslate::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Kind = LaunchPlan::Kind;

// The home folder every case expands `~` against, so `~/report.pdf` becomes /Users/ann/report.pdf.
const std::string kHome = "/Users/ann";

// Builds the fake disk; any path not listed is treated as missing (see the "missing document is an
// argument" plan). Mode 0700 carries only the owner's execute bit and 0610 only the group's, yet
// both plan as executables.
StatFunc annFiles() {
  // A fresh StatFunc on each call, so each case and each FakeMac gets its own table.
  return FakeFiles({
      {"/", kFolder},
      {"/Users/ann/Docs/a b.pdf", kDocument},
      {"/Users/ann/report.pdf", kDocument},
      {"/Users/ann/notes.txt", kDocument},
      {"/Users/ann/Projects", kFolder},
      {"/Users/ann/bin/run.sh", {.folder = false, .permissions = 0700}},
      {"/Users/ann/bin/group-only", {.folder = false, .permissions = 0610}},
      {"/usr/local/bin/tool", kExecutable},
  });
}

// Bundle paths (any case of `.app`) and plain names go after `-a`, while dotted names without
// spaces go after `-b`. Argument text follows `--args`. A lone argument naming an existing file is
// passed as a document before any `--args`. Executables plan as kDirect with the path first, and
// documents or folders are opened themselves, with their arguments dropped.
TEST(LaunchPlanTest, Plans) {
  struct Case {
    const char* name;
    std::string target, args;
    LaunchPlan want;
  } cases[] = {
      {"bundle path with trailing slash",
       "~/Applications/Foo.app/",
       "",
       {Kind::kOpen, {"-a", "/Users/ann/Applications/Foo.app"}}},
      {"bundle path in capitals",
       "/Applications/Foo.APP",
       "",
       {Kind::kOpen, {"-a", "/Applications/Foo.APP"}}},
      {"application name", "Safari", "", {Kind::kOpen, {"-a", "Safari"}}},
      {"bundle identifier", "com.apple.Safari", "", {Kind::kOpen, {"-b", "com.apple.Safari"}}},
      {"name with spaces is no identifier",
       "Visual Studio Code",
       "",
       {Kind::kOpen, {"-a", "Visual Studio Code"}}},
      {"name with white space around", "  Safari \t", "", {Kind::kOpen, {"-a", "Safari"}}},
      {"application arguments",
       "/Applications/Foo.app",
       "--new-window",
       {Kind::kOpen, {"-a", "/Applications/Foo.app", "--args", "--new-window"}}},
      {"identifier with arguments",
       "com.apple.Safari",
       " -x  'y z' ",
       {Kind::kOpen, {"-b", "com.apple.Safari", "--args", "-x", "y z"}}},
      {"document in single quotes",
       "Preview",
       "'/Users/ann/Docs/a b.pdf'",
       {Kind::kOpen, {"-a", "Preview", "/Users/ann/Docs/a b.pdf"}}},
      {"document in double quotes",
       "Preview",
       "\"/Users/ann/Docs/a b.pdf\"",
       {Kind::kOpen, {"-a", "Preview", "/Users/ann/Docs/a b.pdf"}}},
      {"document under home",
       "Preview",
       "~/report.pdf",
       {Kind::kOpen, {"-a", "Preview", "/Users/ann/report.pdf"}}},
      {"missing document is an argument",
       "Preview",
       "/Users/ann/gone.pdf",
       {Kind::kOpen, {"-a", "Preview", "--args", "/Users/ann/gone.pdf"}}},
      {"unquoted document with a space is two arguments",
       "Preview",
       "/Users/ann/Docs/a b",
       {Kind::kOpen, {"-a", "Preview", "--args", "/Users/ann/Docs/a", "b"}}},
      {"executable",
       "/usr/local/bin/tool",
       "-v \"a b\"",
       {Kind::kDirect, {"/usr/local/bin/tool", "-v", "a b"}}},
      {"executable without arguments",
       "/usr/local/bin/tool",
       "  ",
       {Kind::kDirect, {"/usr/local/bin/tool"}}},
      {"owner-executable script under home",
       "~/bin/run.sh",
       "x",
       {Kind::kDirect, {"/Users/ann/bin/run.sh", "x"}}},
      {"group execute bit counts",
       "/Users/ann/bin/group-only",
       "",
       {Kind::kDirect, {"/Users/ann/bin/group-only"}}},
      {"document drops its arguments",
       "~/notes.txt",
       "--line 3",
       {Kind::kOpen, {"/Users/ann/notes.txt"}}},
      {"folder", "~/Projects/", "", {Kind::kOpen, {"/Users/ann/Projects"}}},
      {"root folder", "/", "", {Kind::kOpen, {"/"}}},
  };
  // Each case gets a new file table, so no lookup state carries over.
  for (const auto& c : cases) {
    auto got = internal::macLaunchPlan(c.target, c.args, annFiles(), kHome);
    ASSERT_OK(got);
    // Arguments are joined with "|" so that spaces inside one argument stay visible when a case
    // fails.
    EXPECT_EQ(*got, c.want) << c.name << ": " << fmt::format("{}", fmt::join(got->args, "|"));
  }
}

// Refusals happen before anything runs. Windows-looking targets (drive letters, `.lnk`, `Shell:`)
// are named as given. Missing paths are named after home expansion and with any trailing slash
// removed: `~/nothing/` reports /Users/ann/nothing.
TEST(LaunchPlanTest, Refusals) {
  struct Case {
    std::string target;
    const char* want;
  } cases[] = {
      {"", "nothing to launch"},
      {" \t ", "nothing to launch"},
      {"C:\\Games\\Doom.EXE",
       "C:\\Games\\Doom.EXE is a Windows program — pick the Mac app instead"},
      {"/Users/ann/Desktop/Game.lnk", "Game.lnk is a Windows program — pick the Mac app instead"},
      {"Shell:AppsFolder\\Foo",
       "Shell:AppsFolder\\Foo is a Windows program — pick the Mac app instead"},
      {"/opt/nothing", "/opt/nothing not found"},
      {"~/nothing/", "/Users/ann/nothing not found"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> looked_at;
    // The spy wraps the real table and records every path the planner asks about.
    const StatFunc files = annFiles();
    const StatFunc spy = [&](const std::string& p) {
      looked_at.push_back(p);
      return files(p);
    };
    EXPECT_ERROR(internal::macLaunchPlan(c.target, "", spy, kHome), c.want);
    // Only Windows targets must be refused without a single file lookup; a not-found refusal
    // naturally looks the path up.
    if (std::string_view(c.want).find("Windows") != std::string_view::npos) {
      EXPECT_TRUE(looked_at.empty()) << c.target << ": a Windows target was looked up";
    }
  }
}

// Splitting follows shell-style quoting. Inside double quotes a backslash escapes; inside single
// quotes nothing does; outside quotes a backslash takes the next character literally. A trailing
// lone backslash vanishes, an unclosed quote runs to the end of the text, an empty quoted word is
// kept, and Unicode spaces also separate words. For example, `'it'\''s'` reads as it, then an
// escaped quote, then s, giving it's.
TEST(SplitArgsTest, Splits) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V want;
  } cases[] = {
      {R"(a "b c" 'd\e' f\ g "")", {"a", "b c", "d\\e", "f g", ""}},
      {"", {}},
      {"   ", {}},
      {"''", {""}},
      {R"(it'\''s)", {"it\\s"}},  // no escapes inside single quotes: it + \ + s
      {R"('it'\''s')", {"it's"}},
      {R"("a\"b")", {"a\"b"}},
      {R"(x\"y)", {"x\"y"}},
      {R"(\\)", {"\\"}},
      {"a\\", {"a"}},
      {"\\", {""}},
      {"\"open", {"open"}},
      {"'a b", {"a b"}},
      {"a\u00a0b\u3000c\td\ne", {"a", "b", "c", "d", "e"}},
      {"caf\xc3\xa9 na\xefve", {"caf\xc3\xa9", "na\xefve"}},  // invalid UTF-8 kept as it is
  };
  // The input text is printed on failure, so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(SplitArgs(c.text), c.want) << c.text;
}

// A bundle ID needs at least two dots. Its pieces may hold Unicode letters, decimal digits, `-`
// and `_`. Spaces, slashes, backslashes, punctuation, letter-like numerals and invalid UTF-8 all
// reject it, and so does empty text.
TEST(LooksLikeBundleIDTest, Table) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"com.apple.Safari", true},
      {"org.vim.MacVim-2_x", true},
      {"com.\xc3\xa4sthetik.App", true},     // ä is a letter
      {"com.apple.\xd9\xa1\xd9\xa2", true},  // Arabic-Indic digits
      {"com.apple", false},                  // one dot
      {"com.my app.x", false},
      {"com/apple/x.y.z", false},
      {"com.apple.Safari\\x", false},
      {"com.apple.Safari!", false},
      {"com.apple.\xe2\x85\xa0", false},  // Ⅰ is a number, not a digit
      {"com.apple.\xff", false},
      {"Safari", false},
      {"", false},
  };
  // looksLikeBundleID is checked directly; the same rule decides `-b` over `-a` in the launch
  // plans.
  for (const auto& c : cases) EXPECT_EQ(internal::looksLikeBundleID(c.text), c.want) << c.text;
}

// The text is wrapped in double quotes with only backslash and double quote escaped. For example,
// the two characters `\"` become `"\\\""`, and a curly apostrophe passes through untouched.
TEST(AppleScriptStringTest, Table) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", R"("")"},           {"plain", R"("plain")"}, {R"(he said "hi")", R"("he said \"hi\"")"},
      {R"(a\b)", R"("a\\b")"}, {R"(\")", R"("\\\"")"},  {"Can’t start", "\"Can’t start\""},
  };
  for (const auto& c : cases) EXPECT_EQ(AppleScriptString(c.text), c.want) << c.text;
}

// Only a leading `~` alone or `~/` expands. The result is cleaned, so `~/Docs/../x//y` gives
// /Users/ann/x/y. `~ann`, a `~` later in the path, a leading space or an empty home all leave the
// path exactly as given.
TEST(ExpandHomeTest, Table) {
  struct Case {
    const char* path;
    const char* home;
    const char* want;
  } cases[] = {
      {"~", "/Users/ann", "/Users/ann"},
      {"~/", "/Users/ann", "/Users/ann"},
      {"~/Docs/x", "/Users/ann", "/Users/ann/Docs/x"},
      {"~/Docs/../x//y", "/Users/ann", "/Users/ann/x/y"},
      {"~ann/x", "/Users/ann", "~ann/x"},
      {"/abs/~/x", "/Users/ann", "/abs/~/x"},
      {" ~/x", "/Users/ann", " ~/x"},
      {"~/x", "", "~/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandHome(c.path, c.home), c.want) << c.path;
}

// run returns standard output on exit 0 and ignores standard error. On a non-zero exit it reports
// "<tool>: " plus the trimmed standard error, falling back to "exit status N" when that is blank;
// stdout such as "partial" is then dropped. Signal 9 reads "signal: killed", and a start failure
// passes through unchanged.
TEST(RunTest, OutputAndErrors) {
  FakeTools tools;
  struct Case {
    const char* name;
    RunResult answer;
    std::optional<std::string> want_out;
    const char* want_error;
  } cases[] = {
      {"success", Exited(0, "out\n", "chatter"), "out\n", ""},
      {"standard error names the tool", Exited(1, "", "  The file /x does not exist.\n"),
       std::nullopt, "open: The file /x does not exist."},
      {"silent failure", Exited(2, "partial", " \n"), std::nullopt, "exit status 2"},
      {"signal",
       [] {
         RunResult r;
         r.signal = 9;
         return r;
       }(),
       std::nullopt, "signal: killed"},
      {"not started",
       [] {
         RunResult r;
         r.error = base::Error("start /usr/bin/open: No such file or directory");
         return r;
       }(),
       std::nullopt, "start /usr/bin/open: No such file or directory"},
  };
  for (const auto& c : cases) {
    // The answer is swapped before each call; capturing `c` by reference is fine because the fake
    // only calls it during this iteration.
    tools.answer = [&](const Command&) { return c.answer; };
    auto got = internal::run(tools, seconds(30), kOpenTool, {"/x"});
    if (c.want_out) {
      ASSERT_OK(got);
      EXPECT_EQ(*got, *c.want_out) << c.name;
    } else {
      EXPECT_ERROR(got, c.want_error);
    }
  }
  // The tool constant resolves to its full path, and the given timeout reaches the fake unchanged.
  EXPECT_EQ(tools.runs.front().program, "/usr/bin/open");
  EXPECT_EQ(tools.timeouts.front(), seconds(30));

  // A tool killed at its deadline still says so through the error's identity.
  tools.answer = [](const Command&) {
    RunResult r;
    r.error = base::kDeadlineExceeded;
    r.err = "half a message";
    return r;
  };
  auto late = internal::run(tools, seconds(3), kScutilTool, {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "scutil: half a message");
  EXPECT_TRUE(base::Is(late.error(), base::kDeadlineExceeded));
}

// Every script line gets its own `-e`, in order, in one osascript run with a 20-second limit.
TEST(RunTest, OsascriptPassesEachLineWithE) {
  FakeTools tools;
  ASSERT_OK(internal::osascript(tools, {"set v to 1", "say \"hi\""}));
  ASSERT_EQ(tools.runs.size(), 1u);
  EXPECT_EQ(Describe(tools.runs[0]), "/usr/bin/osascript [-e] [set v to 1] [-e] [say \"hi\"]");
  EXPECT_EQ(tools.timeouts[0], seconds(20));
}

// An OS whose tools and programs are fakes, with Ann's files and a log kept in memory.
struct FakeMac {
  // Short system-tool runs and starts (open, osascript, pgrep, pmset, scutil) are recorded here.
  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
  // User programs started or waited on by Launch, RunCommand and RunWait are recorded here
  // instead.
  std::shared_ptr<FakeTools> programs = std::make_shared<FakeTools>();
  // The simulated native layer; its journal shows native calls such as the accessibility prompt.
  macsim::Mac sim = macsim::NewMac({});
  // Every line the OS passes to logf, in order.
  std::vector<std::string> log;
  // Auto-advancing, so the OS's time checks see time move without a real wait.
  testing::FakeClock clock{{}, testing::FakeClock::Mode::kAutoAdvance};
  // Declared last on purpose: members are built in declaration order, so the tools, runner, sim
  // and clock it points at already exist. The logf lambda captures `this` to append to `log`.
  OS os{OSOptions{.logf = [this](std::string_view m) { log.emplace_back(m); },
                  .tools = tools,
                  .native = sim.native,
                  .runner = programs,
                  .stat = annFiles(),
                  .home = kHome,
                  .clock = &clock}};
};

// An open plan goes through the tools with a 30-second limit and logs "launch <target>". The
// program runner stays untouched.
TEST(OSLaunchTest, OpenPlanRunsOpen) {
  FakeMac mac;
  ASSERT_OK(mac.os.Launch("Safari", "", ""));
  EXPECT_EQ(mac.tools->RunLines(), std::vector<std::string>{"/usr/bin/open [-a] [Safari]"});
  EXPECT_EQ(mac.tools->timeouts[0], seconds(30));
  EXPECT_EQ(mac.log, std::vector<std::string>{"launch Safari"});
  EXPECT_TRUE(mac.programs->starts.empty());

  // open's standard error becomes the Launch error, trimmed and prefixed with "open: ".
  mac.tools->answer = [](const Command&) {
    return Exited(1, "", "Unable to find application named 'Nope'\n");
  };
  EXPECT_ERROR(mac.os.Launch("Nope", "", ""), "open: Unable to find application named 'Nope'");
}

// A direct plan is started through the runner without waiting. Without a folder it runs in the
// executable's own folder. A given folder is passed exactly as written, so `~/work` is not
// expanded here, unlike in RunCommand.
TEST(OSLaunchTest, DirectPlanStartsTheExecutableDetached) {
  struct Case {
    const char* name;
    std::string target, args, dir;
    std::string want;
  } cases[] = {
      {"its own folder", "/usr/local/bin/tool", "-v \"a b\"", "",
       "/usr/local/bin/tool [-v] [a b] in /usr/local/bin"},
      {"the given folder, unexpanded", "~/bin/run.sh", "", "~/work",
       "/Users/ann/bin/run.sh in ~/work"},
  };
  for (const auto& c : cases) {
    FakeMac mac;
    ASSERT_OK(mac.os.Launch(c.target, c.args, c.dir));
    EXPECT_EQ(mac.programs->StartLines(), std::vector<std::string>{c.want}) << c.name;
    EXPECT_TRUE(mac.tools->runs.empty()) << c.name;
    // The log line keeps the target as typed, not the expanded path.
    EXPECT_EQ(mac.log, std::vector<std::string>{"launch " + c.target}) << c.name;
  }
  FakeMac mac;
  // A start failure from the runner is returned word for word.
  mac.programs->start_error = base::Error("start /usr/local/bin/tool: Permission denied");
  EXPECT_ERROR(mac.os.Launch("/usr/local/bin/tool", "", ""),
               "start /usr/local/bin/tool: Permission denied");
}

// Both refusals come from planning, so no log line is written and neither fake sees a run or a
// start. A lowercase `.exe` name is refused too.
TEST(OSLaunchTest, PlanErrorsLogAndRunNothing) {
  FakeMac mac;
  EXPECT_ERROR(mac.os.Launch("game.exe", "", ""),
               "game.exe is a Windows program — pick the Mac app instead");
  EXPECT_ERROR(mac.os.Launch("/opt/nothing", "", ""), "/opt/nothing not found");
  EXPECT_TRUE(mac.log.empty());
  EXPECT_TRUE(mac.tools->runs.empty());
  EXPECT_TRUE(mac.programs->starts.empty());
}

// Each call runs `open` with a single argument. OpenPath trims the whitespace around the text,
// expands `~` and looks the path up first, so a missing path is refused before open runs. Only
// OpenURL writes a log line here.
TEST(OSOpenTest, URLsAndPaths) {
  FakeMac mac;
  ASSERT_OK(mac.os.OpenURL("https://example.com/?a=1&b=2"));
  ASSERT_OK(mac.os.OpenBrowser("http://127.0.0.1:8766/#k=abc"));
  ASSERT_OK(mac.os.OpenPath("  ~/report.pdf \n"));
  ASSERT_OK(mac.os.OpenPath("/Users/ann/Projects"));
  EXPECT_ERROR(mac.os.OpenPath("~/gone.txt"), "/Users/ann/gone.txt not found");
  EXPECT_EQ(mac.tools->RunLines(), (std::vector<std::string>{
                                       "/usr/bin/open [https://example.com/?a=1&b=2]",
                                       "/usr/bin/open [http://127.0.0.1:8766/#k=abc]",
                                       "/usr/bin/open [/Users/ann/report.pdf]",
                                       "/usr/bin/open [/Users/ann/Projects]",
                                   }));
  for (auto t : mac.tools->timeouts) EXPECT_EQ(t, seconds(30));
  // The program's own pages carry the admin key: they are never logged.
  EXPECT_EQ(mac.log, std::vector<std::string>{"open url https://example.com/?a=1&b=2"});
}

// An empty shell and "cmd" both run a login zsh, though the log still calls them "cmd". Bash
// expands its folder. PowerShell takes the first pwsh found, Homebrew's before /usr/local, with
// `-NoProfile -Command`. AppleScript starts through the tools as `osascript -` with the command
// fed on standard input. The pid comes from the fakes.
TEST(OSRunCommandTest, Interpreters) {
  struct Case {
    const char* name;
    std::string shell;
    std::map<std::string, FileStatus> files;
    std::string dir;
    std::string want_program;  // through the runner
    std::string want_tool;     // through the Mac's tools
    std::string want_log;
  } cases[] = {
      {"default",
       "",
       {},
       "",
       "/bin/zsh [-l] [-c] [--] [echo hi]",
       "",
       "started cmd command pid=4242"},
      {"cmd",
       "cmd",
       {},
       "",
       "/bin/zsh [-l] [-c] [--] [echo hi]",
       "",
       "started cmd command pid=4242"},
      {"zsh",
       "zsh",
       {},
       "",
       "/bin/zsh [-l] [-c] [--] [echo hi]",
       "",
       "started zsh command pid=4242"},
      {"bash in a folder",
       "bash",
       {},
       "~/work",
       "/bin/bash [-l] [-c] [--] [echo hi] in /Users/ann/work",
       "",
       "started bash command pid=4242"},
      {"powershell from homebrew first",
       "powershell",
       {{"/opt/homebrew/bin/pwsh", kExecutable}, {"/usr/local/bin/pwsh", kExecutable}},
       "",
       "/opt/homebrew/bin/pwsh [-NoProfile] [-Command] [echo hi]",
       "",
       "started powershell command pid=4242"},
      {"powershell from Microsoft's folder",
       "powershell",
       {{"/usr/local/microsoft/powershell/7/pwsh", kExecutable}},
       "",
       "/usr/local/microsoft/powershell/7/pwsh [-NoProfile] [-Command] [echo hi]",
       "",
       "started powershell command pid=4242"},
      {"applescript on standard input",
       "applescript",
       {},
       "/tmp",
       "",
       "/usr/bin/osascript [-] in /tmp < echo hi",
       "started applescript command pid=4242"},
  };
  for (const auto& c : cases) {
    FakeMac mac;
    // A separate OS gets this case's own file table, so only the listed pwsh paths exist; its log
    // still lands in `mac.log`.
    OS os(OSOptions{.logf = [&](std::string_view m) { mac.log.emplace_back(m); },
                    .tools = mac.tools,
                    .native = mac.sim.native,
                    .runner = mac.programs,
                    .stat = FakeFiles(c.files),
                    .home = kHome});
    ASSERT_OK(os.RunCommand(c.shell, "echo hi", c.dir, actions::CommandWindow::kHidden));
    EXPECT_EQ(mac.programs->StartLines(), c.want_program.empty()
                                              ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.want_program})
        << c.name;
    EXPECT_EQ(mac.tools->StartLines(), c.want_tool.empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.want_tool})
        << c.name;
    EXPECT_EQ(mac.log, std::vector<std::string>{c.want_log}) << c.name;
  }

  // Failures here leave no log, whether from the shell lookup or from the runner's start.
  FakeMac mac;
  EXPECT_ERROR(mac.os.RunCommand("powershell", "x", "", actions::CommandWindow::kShown),
               "PowerShell isn't installed on this Mac — use a zsh command instead");
  EXPECT_ERROR(mac.os.RunCommand("fish", "x", "", actions::CommandWindow::kShown),
               "unknown shell \"fish\"");
  // The runner's start error is returned as is, folder name included.
  mac.programs->start_error = base::Error("chdir /nope: No such file or directory");
  EXPECT_ERROR(mac.os.RunCommand("bash", "x", "/nope", actions::CommandWindow::kShown),
               "chdir /nope: No such file or directory");
  EXPECT_TRUE(mac.log.empty());
}

// RunWait returns the exit code. A signal gives -1 with no error, while a deadline is an error.
// The program runs in its own folder with the given timeout.
TEST(OSRunWaitTest, ExitCodesAndFolder) {
  FakeMac mac;
  struct Case {
    const char* name;
    RunResult answer;
    int want_code;
    const char* want_error;
  } cases[] = {
      {"success", Exited(0), 0, nullptr},
      {"failure status", Exited(3), 3, nullptr},
      {"signal",
       [] {
         RunResult r;
         r.signal = 15;
         return r;
       }(),
       -1, nullptr},
      {"deadline",
       [] {
         RunResult r;
         r.error = base::kDeadlineExceeded;
         return r;
       }(),
       -1, "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    // One FakeMac serves every case, so runs pile up and `back()` is always the latest.
    mac.programs->answer = [&](const Command&) { return c.answer; };
    auto got =
        mac.os.RunWait("/games/LaunchBox/Core/CLI_Launcher", {"launch_by_id", "g1"}, seconds(4));
    if (c.want_error != nullptr) {
      EXPECT_ERROR(got, c.want_error);
    } else {
      ASSERT_OK(got);
      EXPECT_EQ(*got, c.want_code) << c.name;
    }
  }
  EXPECT_EQ(Describe(mac.programs->runs.back()),
            "/games/LaunchBox/Core/CLI_Launcher [launch_by_id] [g1] in /games/LaunchBox/Core");
  EXPECT_EQ(mac.programs->timeouts.back(), seconds(4));

  // The count taken here proves the zero-timeout call below never reaches the runner.
  const size_t runs = mac.programs->runs.size();
  // A zero timeout fails with kDeadlineExceeded before anything starts.
  auto over = mac.os.RunWait("/bin/true", {}, milliseconds(0));
  ASSERT_FALSE(over);
  EXPECT_TRUE(base::Is(over.error(), base::kDeadlineExceeded));
  EXPECT_EQ(mac.programs->runs.size(), runs);  // nothing ran
}

// Only a lowercase `.exe` suffix is stripped, so "BigBox.EXE" is searched as written. Names that
// end up empty (".exe", "") are skipped. pgrep's exit 1 means no match, and each name gets its own
// exact-match run after `--`.
TEST(OSProcessRunningTest, AsksPgrepByName) {
  FakeMac mac;
  mac.tools->answer = [](const Command&) { return Exited(1); };
  EXPECT_FALSE(mac.os.ProcessRunning({"LaunchBox.exe", ".exe", "", "BigBox.EXE"}));
  EXPECT_EQ(mac.tools->RunLines(), (std::vector<std::string>{
                                       "/usr/bin/pgrep [-xq] [--] [LaunchBox]",
                                       "/usr/bin/pgrep [-xq] [--] [BigBox.EXE]",
                                   }));
  // A pgrep that hangs must not hold up the caller for good.
  for (auto t : mac.tools->timeouts) EXPECT_EQ(t, seconds(5));

  FakeMac found;
  // Only the stripped name "BigBox" matches, so the search stops on the second name and "Steam" is
  // never asked about.
  found.tools->answer = [](const Command& c) { return Exited(c.args.back() == "BigBox" ? 0 : 1); };
  EXPECT_TRUE(found.os.ProcessRunning({"LaunchBox.exe", "BigBox.exe", "Steam"}));
  EXPECT_EQ(found.tools->runs.size(), 2u);  // stops at the first match
}

// Names, paths, URLs and commands come from buttons a phone may have set up: beginning with "-",
// each still reaches its tool as what it is, never as one of the tool's options.
TEST(OSOptionInjectionTest, OutsideTextIsNeverAnOption) {
  // Each case records which fake should see the command: `want_runs` for the tools and
  // `want_start` for the runner.
  struct Case {
    const char* name;
    std::function<base::Result<void>(OS&)> call;
    std::vector<std::string> want_runs;  // through the Mac's tools
    std::string want_start;              // through the runner
  } cases[] = {
      {"application name",
       [](OS& os) { return os.Launch("-W", "", ""); },
       {"/usr/bin/open [-a] [-W]"},
       ""},  // the value of -a, whatever it looks like
      {"bundle identifier",
       [](OS& os) { return os.Launch("-n.evil.helper", "", ""); },
       {"/usr/bin/open [-b] [-n.evil.helper]"},
       ""},
      {"relative folder",
       [](OS& os) { return os.Launch("-R/games", "", ""); },
       {"/usr/bin/open [./-R/games]"},
       ""},
      {"relative document",
       [](OS& os) { return os.OpenPath("-F report.pdf"); },
       {"/usr/bin/open [./-F report.pdf]"},
       ""},
      {"padded relative document",
       [](OS& os) { return os.OpenPath("  -F report.pdf "); },
       {"/usr/bin/open [./-F report.pdf]"},
       ""},
      {"application bundle of an icon",
       [](OS& os) -> base::Result<void> {
         (void)os.ExtractIconPNG("-Game.app/Contents/MacOS/game", 64);
         return {};
       },
       {"/usr/bin/defaults [read] [./-Game.app/Contents/Info] [CFBundleIconFile]",
        "/usr/bin/sips [-s] [format] [png] [-Z] [64] [./-Game.app/Contents/Resources/AppIcon.icns] "
        "[--out] [TEMP]"},
       ""},
      {"process name",
       [](OS& os) -> base::Result<void> {
         // The answer does not matter here; only the recorded pgrep line does.
         os.ProcessRunning({"-f"});
         return {};
       },
       {"/usr/bin/pgrep [-xq] [--] [-f]"},
       ""},
      {"zsh command",
       [](OS& os) { return os.RunCommand("zsh", "-x; date", "", actions::CommandWindow::kShown); },
       {},
       "/bin/zsh [-l] [-c] [--] [-x; date]"},
      {"bash command",
       [](OS& os) {
         return os.RunCommand("bash", "--rcfile x", "", actions::CommandWindow::kShown);
       },
       {},
       "/bin/bash [-l] [-c] [--] [--rcfile x]"},
  };
  for (const auto& c : cases) {
    FakeMac mac;
    // The file table holds the dash-named entries, so the relative paths count as existing and go
    // through PathArgument.
    OS os(OSOptions{.tools = mac.tools,
                    .native = mac.sim.native,
                    .runner = mac.programs,
                    .stat = FakeFiles({{"-R/games", kFolder},
                                       {"-F report.pdf", kDocument},
                                       {"-Game.app/Contents/Resources/AppIcon.icns", kDocument}}),
                    .home = kHome});
    // Names the case in any failure inside this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_OK(c.call(os));
    std::vector<std::string> runs = mac.tools->RunLines();
    for (auto& r : runs) {
      // The temporary file of an icon conversion has a name of its own each time.
      if (const size_t out = r.find("[--out] ["); out != std::string::npos) {
        r = r.substr(0, out) + "[--out] [TEMP]";
      }
    }
    EXPECT_EQ(runs, c.want_runs) << c.name;
    EXPECT_EQ(mac.programs->StartLines(), c.want_start.empty()
                                              ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.want_start})
        << c.name;
  }

  // A URL has no harmless spelling that begins with "-": it is refused before open runs.
  FakeMac mac;
  // Both texts fail URL scheme parsing, so neither OpenURL nor OpenBrowser reaches open.
  EXPECT_ERROR(mac.os.OpenURL("-a:x"), "invalid url scheme");
  EXPECT_ERROR(mac.os.OpenBrowser("--args"), "invalid url scheme");
  EXPECT_TRUE(mac.tools->runs.empty());
}

// Only a leading `-` gets the "./" prefix. Absolute paths, an inner dash and empty text pass
// through unchanged.
TEST(PathArgumentTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/Applications/Safari.app", "/Applications/Safari.app"},
      {"-x", "./-x"},
      {"--args/doc", "./--args/doc"},
      {"a-b", "a-b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PathArgument(c.in), c.want) << c.in;
}

// Sleep and display-off start pmset without waiting, so they appear as starts. Restart, sign-out
// and shutdown run osascript and wait, so they appear as runs.
TEST(OSSystemTest, Actions) {
  struct Case {
    std::string action;
    std::vector<std::string> want_runs, want_starts;
  } cases[] = {
      {"sleep", {}, {"/usr/bin/pmset [sleepnow]"}},
      {"monitoroff", {}, {"/usr/bin/pmset [displaysleepnow]"}},
      {"restart",
       {"/usr/bin/osascript [-e] [tell application \"loginwindow\" to «event aevtrest»]"},
       {}},
      {"signout",
       {"/usr/bin/osascript [-e] [tell application \"loginwindow\" to «event aevtrlgo»]"},
       {}},
      {"shutdown",
       {"/usr/bin/osascript [-e] [tell application \"loginwindow\" to «event aevtshut»]"},
       {}},
  };
  for (const auto& c : cases) {
    FakeMac mac;
    ASSERT_OK(mac.os.System(c.action));
    EXPECT_EQ(mac.tools->RunLines(), c.want_runs) << c.action;
    EXPECT_EQ(mac.tools->StartLines(), c.want_starts) << c.action;
    // The "system <action>" line is written before the action is checked; the unknown "hibernate"
    // below is logged too.
    EXPECT_EQ(mac.log, std::vector<std::string>{"system " + c.action});
  }

  FakeMac mac;
  EXPECT_ERROR(mac.os.System("hibernate"), "unknown system action \"hibernate\"");
  EXPECT_EQ(mac.log, std::vector<std::string>{"system hibernate"});
  // A failure to start pmset is returned as is.
  mac.tools->start_error = base::Error("start /usr/bin/pmset: No such file or directory");
  EXPECT_ERROR(mac.os.System("sleep"), "start /usr/bin/pmset: No such file or directory");
  // osascript's failure is reported with its tool prefix and trimmed standard error.
  mac.tools->answer = [](const Command&) { return Exited(1, "", "execution error: -128\n"); };
  EXPECT_ERROR(mac.os.System("restart"), "osascript: execution error: -128");
}

// With kCGSessionTool present in the file table, lock starts it with `-suspend` rather than
// pressing keys.
TEST(OSSystemTest, LockUsesTheSessionToolWhenThereIsOne) {
  FakeMac mac;
  OS os(OSOptions{.tools = mac.tools,
                  .native = mac.sim.native,
                  .runner = mac.programs,
                  .stat = FakeFiles({{kCGSessionTool, kExecutable}})});
  ASSERT_OK(os.System("lock"));
  EXPECT_EQ(mac.tools->StartLines(),
            std::vector<std::string>{std::string(kCGSessionTool) + " [-suspend]"});
  EXPECT_TRUE(mac.sim.journal->LinesForTest().empty());  // no keys pressed
}

TEST(OSHostTest, PCName) {
  // The array starts zeroed and gethostname gets one byte less, so the name always ends in a NUL.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string fallback = host;
  // The 6 is the length of ".local", the suffix the fallback name drops.
  if (fallback.ends_with(".local")) fallback.resize(fallback.size() - 6);

  struct Case {
    const char* name;
    RunResult answer;
    std::string want;
  } cases[] = {
      {"scutil's answer", Exited(0, "  Anns-MacBook-Air\n"), "Anns-MacBook-Air"},
      {"scutil fails", Exited(1, "", "No such key"), fallback},
      {"scutil says nothing", Exited(0, " \n"), fallback},
  };
  // PCName asks scutil for LocalHostName with a 3-second limit and trims its answer. It falls back
  // to the host name when scutil fails or prints only blanks.
  for (const auto& c : cases) {
    FakeMac mac;
    mac.tools->answer = [&](const Command&) { return c.answer; };
    EXPECT_EQ(mac.os.PCName(), c.want) << c.name;
    EXPECT_EQ(mac.tools->RunLines(),
              std::vector<std::string>{"/usr/sbin/scutil [--get] [LocalHostName]"});
    EXPECT_EQ(mac.tools->timeouts[0], seconds(3));
  }
}

// The fake answers with a failure, and ShowMessage's outcome is not checked. Both strings are
// quoted the way AppleScriptString does, inside a single `-e` line.
TEST(OSHostTest, ShowMessageIgnoresTheOutcome) {
  FakeMac mac;
  mac.tools->answer = [](const Command&) { return Exited(1, "", "no window server"); };
  mac.os.ShowMessage("Can’t start", "port \"8765\" is busy");
  EXPECT_EQ(mac.tools->RunLines(),
            std::vector<std::string>{"/usr/bin/osascript [-e] [display alert \"Can’t start\" "
                                     "message \"port \\\"8765\\\" is busy\"]"});
}

// Each pane name maps to one settings URL, which is opened with open.
TEST(OSHostTest, OpenPrivacySettings) {
  struct Case {
    const char* pane;
    const char* url;
  } cases[] = {
      {"accessibility",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
      {"localnetwork",
       "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"},
      {"automation", "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation"},
      {"loginitems", "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"},
  };
  for (const auto& c : cases) {
    FakeMac mac;
    ASSERT_OK(mac.os.OpenPrivacySettings(c.pane));
    EXPECT_EQ(mac.tools->RunLines(),
              std::vector<std::string>{"/usr/bin/open [" + std::string(c.url) + "]"});
    // Only the Accessibility pane asks macOS for its prompt first.
    const bool prompted =
        mac.sim.journal->LinesForTest() == std::vector<std::string>{"accessibility prompt"};
    EXPECT_EQ(prompted, std::string_view(c.pane) == "accessibility") << c.pane;
  }
  FakeMac mac;
  // An unknown pane is refused before open runs.
  EXPECT_ERROR(mac.os.OpenPrivacySettings("camera"), "unknown settings pane \"camera\"");
  EXPECT_TRUE(mac.tools->runs.empty());
  // open's failure comes back with the "open: " prefix, as in Launch.
  mac.tools->answer = [](const Command&) { return Exited(1, "", "LSOpenURLsWithRole() failed"); };
  EXPECT_ERROR(mac.os.OpenPrivacySettings("automation"), "open: LSOpenURLsWithRole() failed");
}

}  // namespace
}  // namespace emberslate::platform
