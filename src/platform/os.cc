// The half of OS that starts things, the shared routines, and the wiring of the simulated Mac.
#include "platform/os.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "actions/vocabulary.h"
#include "base/files.h"
#include "base/text.h"
#include "platform/folders.h"
#include "platform/macsim/macsim.h"

namespace emberslate::platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kOpenTimeout = seconds(30);
constexpr milliseconds kAppleScriptTimeout = seconds(20);
// pgrep answers at once; one that hangs must not hold up the caller (a LaunchBox wait) for good.
constexpr milliseconds kPgrepTimeout = seconds(5);

constexpr const char* kPwshPaths[] = {
    "/opt/homebrew/bin/pwsh",
    "/usr/local/bin/pwsh",
    "/usr/local/microsoft/powershell/7/pwsh",
};

// The text after the last "/" (all of it when there is none).
std::string_view lastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view trimQuotes(std::string_view s) {
  const size_t first = s.find_first_not_of("\"'");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of("\"'");
  return s.substr(first, last - first + 1);
}

// The extra arguments `open` passes for the launch arguments `args` (already trimmed): one
// existing document to open with the application, or the application's own command line.
std::vector<std::string> openExtras(const std::string& args, const StatFunc& stat,
                                    const std::string& home) {
  if (args.empty()) return {};
  const std::string expanded = ExpandHome(args, home);
  const std::string document(trimQuotes(expanded));
  if (document.starts_with("/") && stat(document)) return {document};
  std::vector<std::string> out{"--args"};
  for (auto& a : SplitArgs(args)) out.push_back(std::move(a));
  return out;
}

}  // namespace

base::Result<FileStatus> StatFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  return FileStatus{.folder = S_ISDIR(st.st_mode),
                    .permissions = static_cast<unsigned>(st.st_mode & 0777)};
}

// ---- Routines ----

base::Result<std::string> internal::run(Tools& tools, milliseconds timeout,
                                        const std::string& program,
                                        const std::vector<std::string>& args) {
  RunResult result = tools.Run(Command{.program = program, .args = args}, timeout);
  auto status = RunStatus(result);
  if (status) return std::move(result.out);
  const std::string_view err = base::TrimSpace(result.err);
  if (!err.empty()) {
    return base::Fail(base::Wrapf(status.error(), "{}: {}", lastElement(program), err));
  }
  return base::Fail(status.error());
}

base::Result<std::string> internal::osascript(Tools& tools, const std::vector<std::string>& lines) {
  std::vector<std::string> args;
  for (const auto& line : lines) {
    args.push_back("-e");
    args.push_back(line);
  }
  return run(tools, kAppleScriptTimeout, kOsascriptTool, args);
}

std::string ExpandHome(std::string_view path, std::string_view home) {
  if (home.empty()) return std::string(path);
  if (path == "~" || path.starts_with("~/")) return base::JoinPath(home, path.substr(1));
  return std::string(path);
}

std::vector<std::string> SplitArgs(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;  // the open quote, or 0
  bool started = false, escaped = false;
  size_t i = 0;
  while (i < text.size()) {
    const auto [rune, size] = base::DecodeRune(text.substr(i));
    const std::string_view raw = text.substr(i, size);  // kept as written, even if not UTF-8
    i += size;
    if (escaped) {
      cur.append(raw);
      escaped = false;
      continue;
    }
    if (rune == '\\' && quote != '\'') {
      started = true;
      escaped = true;
      continue;
    }
    if (quote != 0) {
      if (rune == static_cast<char32_t>(quote)) {
        quote = 0;
      } else {
        cur.append(raw);
      }
      continue;
    }
    if (rune == '"' || rune == '\'') {
      quote = static_cast<char>(rune);
      started = true;
    } else if (base::IsSpace(rune)) {
      if (started) out.push_back(std::move(cur));
      cur.clear();
      started = false;
    } else {
      cur.append(raw);
      started = true;
    }
  }
  if (started) out.push_back(std::move(cur));
  return out;
}

bool internal::looksLikeBundleID(std::string_view text) {
  int dots = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto [rune, size] = base::DecodeRune(text.substr(i));
    i += size;
    if (rune == '.') {
      ++dots;
      continue;
    }
    if (rune == '-' || rune == '_') continue;
    if (size == 1 && rune == base::kRuneError) return false;  // not UTF-8
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_ND:
        continue;
      default:
        return false;  // among others: space, "/" and "\"
    }
  }
  return dots >= 2;
}

std::string PathArgument(std::string path) {
  if (path.starts_with("-")) path.insert(0, "./");
  return path;
}

std::string AppleScriptString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

base::Result<LaunchPlan> internal::macLaunchPlan(const std::string& target, const std::string& args,
                                                 const StatFunc& stat, const std::string& home) {
  const std::string t(base::TrimSpace(ExpandHome(target, home)));
  if (t.empty()) return base::Fail("nothing to launch");
  const std::string lower = base::ToLowerASCII(t);
  if (lower.starts_with("shell:") || lower.ends_with(".exe") || lower.ends_with(".lnk")) {
    return base::Fail(
        base::Errorf("{} is a Windows program — pick the Mac app instead", lastElement(t)));
  }
  const std::string a(base::TrimSpace(args));

  // A target of only slashes is the root folder, not an empty application name.
  std::string bare = t;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  const auto open = [&](std::vector<std::string> head) {
    for (auto& e : openExtras(a, stat, home)) head.push_back(std::move(e));
    return LaunchPlan{.kind = LaunchPlan::Kind::kOpen, .args = std::move(head)};
  };
  if (base::ToLowerASCII(bare).ends_with(".app")) return open({"-a", bare});
  if (bare.find('/') == std::string::npos) {
    return open({internal::looksLikeBundleID(bare) ? "-b" : "-a", bare});
  }
  auto st = stat(bare);
  if (!st) return base::Fail(base::Errorf("{} not found", bare));
  if (!st->folder && (st->permissions & 0111) != 0) {
    LaunchPlan plan{.kind = LaunchPlan::Kind::kDirect, .args = {bare}};
    for (auto& e : SplitArgs(a)) plan.args.push_back(std::move(e));
    return plan;
  }
  return LaunchPlan{.kind = LaunchPlan::Kind::kOpen, .args = {PathArgument(bare)}};
}

// ---- OS: starting things ----

namespace {

OSOptions withDefaults(OSOptions o) {
  if (!o.stat) o.stat = StatFile;
  if (!o.clock) o.clock = &base::RealClock();
  return o;
}

}  // namespace

OS::OS(OSOptions options) : opt_(withDefaults(std::move(options))) {}

void OS::log(std::string_view message) const {
  if (opt_.logf) opt_.logf(message);
}

void OS::pause(milliseconds d) const { opt_.clock->Sleep(d); }

base::Result<std::string> OS::run(milliseconds timeout, const std::string& program,
                                  const std::vector<std::string>& args) {
  return internal::run(*opt_.tools, timeout, program, args);
}

base::Result<std::string> OS::osascript(const std::vector<std::string>& lines) {
  return internal::osascript(*opt_.tools, lines);
}

base::Result<void> OS::Launch(const std::string& target, const std::string& args,
                              const std::string& dir) {
  auto plan = internal::macLaunchPlan(target, args, opt_.stat, opt_.home);
  if (!plan) return base::Fail(plan.error());
  log("launch " + base::LogSafe(target));
  if (plan->kind == LaunchPlan::Kind::kOpen) {
    auto out = run(kOpenTimeout, kOpenTool, plan->args);
    if (!out) return base::Fail(out.error());
    return {};
  }
  Command command{.program = plan->args.front(),
                  .args = {plan->args.begin() + 1, plan->args.end()},
                  .dir = dir.empty() ? base::DirName(plan->args.front()) : dir};
  auto pid = opt_.runner->Start(command);
  if (!pid) return base::Fail(pid.error());
  return {};
}

base::Result<void> OS::OpenURL(const std::string& url) {
  log("open url " + base::LogSafe(url));
  return OpenBrowser(url);
}

base::Result<void> OS::OpenBrowser(const std::string& url) {
  // `open` would take it for one of its options.
  if (url.starts_with("-")) return base::Fail("invalid url scheme");
  auto out = run(kOpenTimeout, kOpenTool, {url});
  if (!out) return base::Fail(out.error());
  return {};
}

base::Result<void> OS::OpenPath(const std::string& path) {
  const std::string p = ExpandHome(base::TrimSpace(path), opt_.home);
  if (!opt_.stat(p)) return base::Fail(base::Errorf("{} not found", p));
  auto out = run(kOpenTimeout, kOpenTool, {PathArgument(p)});
  if (!out) return base::Fail(out.error());
  return {};
}

base::Result<void> OS::RunCommand(const std::string& shell, const std::string& command,
                                  const std::string& dir, actions::CommandWindow) {
  Command c{.dir = ExpandHome(dir, opt_.home)};
  Runner* runner = opt_.runner.get();
  Tools* tools = nullptr;
  const actions::ShellInfo* interpreter =
      shell.empty() ? &actions::Row(actions::Shell::kCmd) : actions::FindShell(shell);
  if (interpreter == nullptr)
    return base::Fail(base::Errorf("unknown shell {}", base::Quote(shell)));
  switch (interpreter->shell) {
    case actions::Shell::kCmd:
    case actions::Shell::kZsh:
      c.program = "/bin/zsh";
      // "--": a command beginning with "-" is still the command, not more of the shell's options.
      c.args = {"-l", "-c", "--", command};
      break;
    case actions::Shell::kBash:
      c.program = "/bin/bash";
      c.args = {"-l", "-c", "--", command};
      break;
    case actions::Shell::kPowerShell:
      for (const char* p : kPwshPaths) {
        if (opt_.stat(p)) {
          c.program = p;
          break;
        }
      }
      if (c.program.empty()) {
        return base::Fail("PowerShell isn't installed on this Mac — use a zsh command instead");
      }
      c.args = {"-NoProfile", "-Command", command};
      break;
    case actions::Shell::kAppleScript:
      c.program = kOsascriptTool;
      c.args = {"-"};
      c.input = command;
      tools = opt_.tools.get();
      break;
  }
  auto pid = tools != nullptr ? tools->Start(c) : runner->Start(c);
  if (!pid) return base::Fail(pid.error());
  log(fmt::format("started {} command pid={}", shell.empty() ? "cmd" : shell, *pid));
  return {};
}

base::Result<int> OS::RunWait(const std::string& program, const std::vector<std::string>& args,
                              milliseconds timeout) {
  return RunInItsFolder(*opt_.runner, program, args, timeout);
}

bool OS::ProcessRunning(const std::vector<std::string>& names) {
  for (std::string name : names) {
    if (name.size() > 3 && name.ends_with(".exe")) name.resize(name.size() - 4);
    if (name.empty()) continue;
    RunResult r =
        opt_.tools->Run(Command{.program = kPgrepTool, .args = {"-xq", "--", name}}, kPgrepTimeout);
    if (RunStatus(r)) return true;
  }
  return false;
}

// ---- The simulated Mac ----

std::unique_ptr<OS> NewSimulatedMacOS(logx::LogFunc logf) {
  macsim::Mac mac = macsim::NewMac(macsim::OptionsFromEnvironment());
  return std::make_unique<OS>(OSOptions{.logf = std::move(logf),
                                        .tools = mac.tools,
                                        .native = mac.native,
                                        .runner = std::make_shared<ProcessRunner>(),
                                        .home = HostEnv::FromProcess().home,
                                        .stand_in = "simulated Mac"});
}

}  // namespace emberslate::platform
