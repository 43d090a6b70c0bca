/*
 * Mounts a downloaded disk image, checks the application inside, and hands the bundle swap to a
 * generated shell script. Install makes a private mount point, then runs codesign verification, a
 * Gatekeeper assessment and a team comparison in that order. Any failure after the attach detaches
 * the image before returning. When the checks pass, writeScript puts SwapScript's filled template
 * in a fresh private folder, and Tools::Start runs bash with the new bundle, the running bundle,
 * the pid to wait for and the mount point. Every tool is reached through the Tools held in the
 * constant options.
 */
#include "app/installer.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>

#include "app/tray.h"
#include "base/files.h"
#include "base/text.h"

namespace emberslate::app {

namespace {

constexpr std::chrono::seconds kToolLimit(60);
constexpr const char* kNewBundleName = "EmberSlate.app";
constexpr const char* kScriptName = "emberslate-swap.sh";

// A value for the script, inside single quotes.
std::string shellQuote(std::string_view s) {
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'
  // and bash reads one literal word with no expansion.
  std::string quoted(s);
  base::ReplaceAll(quoted, "'", "'\\''");
  return "'" + quoted + "'";
}

// Both streams are joined before trimming, so an error message gets whatever the tool printed on
// either.
std::string combined(const platform::RunResult& r) {
  return std::string(base::TrimSpace(r.out + r.err));
}

}  // namespace

std::string SwapScript(const SwapScriptOptions& o) {
  // The copy goes next to the old bundle first, so the old one is only moved aside once the new
  // one is complete, and is put back when the final rename fails.
  std::string s = R"(#!/bin/bash
# Replaces the EmberSlate bundle once the running copy has exited, then starts it again.
NEW="$1"
APP="$2"
PID="$3"
MNT="$4"
for ((i = 0; i < @CHECKS@; i++)); do
  kill -0 "$PID" 2>/dev/null || break
  sleep @INTERVAL@
done
@RM@ -rf "$APP.emberslate-new" "$APP.emberslate-old"
if @DITTO@ "$NEW" "$APP.emberslate-new"; then
  if @MV@ "$APP" "$APP.emberslate-old"; then
    if ! @MV@ "$APP.emberslate-new" "$APP"; then
      @MV@ "$APP.emberslate-old" "$APP"
    fi
  fi
fi
@RM@ -rf "$APP.emberslate-old" "$APP.emberslate-new"
@HDIUTIL@ detach -quiet "$MNT"
@OPEN@ "$APP"
)";
  // Only the count goes in bare, as an int; every path and the interval are quoted, so a value
  // with spaces stays one word.
  base::ReplaceAll(s, "@CHECKS@", std::to_string(o.wait_checks));
  base::ReplaceAll(s, "@INTERVAL@", shellQuote(o.wait_interval));
  base::ReplaceAll(s, "@RM@", shellQuote(o.rm));
  base::ReplaceAll(s, "@DITTO@", shellQuote(o.ditto));
  base::ReplaceAll(s, "@MV@", shellQuote(o.mv));
  base::ReplaceAll(s, "@HDIUTIL@", shellQuote(o.hdiutil));
  base::ReplaceAll(s, "@OPEN@", shellQuote(o.open));
  return s;
}

std::string internal::teamID(platform::Tools& tools, const std::string& bundle) {
  const platform::RunResult r =
      tools.Run({.program = platform::kCodesignTool, .args = {"-dv", bundle}}, kToolLimit);
  // (?m) lets ^ match at each line start, so the TeamIdentifier line is found anywhere in the
  // output, and \S+ stops at the first whitespace.
  static const re2::RE2 kTeam(R"((?m)^TeamIdentifier=(\S+))");
  std::string team;
  // Both streams are searched; no match, including a failed codesign run, yields an empty team.
  if (!re2::RE2::PartialMatch(r.out + r.err, kTeam, &team)) return "";
  return team;
}

bool InstallPlaceOK(const std::string& bundle) {
  // Only the folder holding the bundle is tested, because the script creates the .emberslate-new
  // and .emberslate-old siblings there.
  return !bundle.empty() && CanCreateFileIn(base::DirName(bundle));
}

void Installer::log(std::string_view message) const {
  if (o_.logf) o_.logf(message);
}

void Installer::detach(const std::string& mount_point) const {
  (void)o_.tools.Run({.program = platform::kHdiutilTool, .args = {"detach", "-quiet", mount_point}},
                     kToolLimit);
  ::rmdir(mount_point.c_str());
}

base::Result<void> Installer::refuse(const std::string& reason, const std::string& output) const {
  // The returned error carries just the reason; the tool output goes only to the log, through
  // LogSafe.
  log(output.empty() ? "update refused: " + reason
                     : fmt::format("update refused: {} {}", reason, base::LogSafe(output)));
  return base::Fail("update refused: " + reason);
}

base::Result<std::string> Installer::writeScript(const std::string& temp) const {
  auto folder = base::MakePrivateDir(temp, "emberslate-swap-");
  if (!folder) return base::Fail(folder.error());
  const std::string path = base::JoinPath(*folder, kScriptName);
  // The folder is fresh and ours alone, and O_EXCL|O_NOFOLLOW refuse anything already there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    // errno is saved before RemoveAll, which may change it.
    const int err = errno;
    (void)base::RemoveAll(*folder);
    return base::Fail(base::PathError("open", path, err));
  }
  const std::string script = SwapScript(o_.script);
  const bool written =
      ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  // errno is read right after the write, before close; a short write that set no error is reported
  // as EIO.
  const int err = errno;
  ::close(fd);
  if (!written) {
    (void)base::RemoveAll(*folder);
    return base::Fail(base::PathError("write", path, err == 0 ? EIO : err));
  }
  return path;
}

base::Result<void> Installer::Install(const std::string& image) {
  if (o_.bundle.empty()) {
    return base::Fail(
        "EmberSlate isn't running from EmberSlate.app \u2014 update from the download page");
  }
  const std::string temp = o_.temp_dir.empty() ? base::TempDir() : o_.temp_dir;
  auto mount_point = base::MakePrivateDir(temp, "emberslate-update-");
  if (!mount_point) return base::Fail(mount_point.error());

  const platform::RunResult attach =
      o_.tools.Run({.program = platform::kHdiutilTool,
                    .args = {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint",
                             *mount_point, image}},
                   kToolLimit);
  if (auto st = platform::RunStatus(attach); !st) {
    // A failed attach may still have mounted it.
    detach(*mount_point);
    return base::Fail(
        fmt::format("opening the update: {} {}", st.error().message(), combined(attach)));
  }
  const std::string new_bundle = base::JoinPath(*mount_point, kNewBundleName);

  const platform::RunResult verify = o_.tools.Run(
      {.program = platform::kCodesignTool, .args = {"--verify", "--deep", "--strict", new_bundle}},
      kToolLimit);
  if (!platform::RunStatus(verify)) {
    detach(*mount_point);
    return refuse("the new app's code signature is invalid", combined(verify));
  }
  const platform::RunResult assess = o_.tools.Run(
      {.program = platform::kSpctlTool, .args = {"--assess", "--type", "execute", new_bundle}},
      kToolLimit);
  if (!platform::RunStatus(assess)) {
    detach(*mount_point);
    return refuse("Gatekeeper rejected the new app (not notarized?)", combined(assess));
  }
  // When the running bundle has no team, the comparison is skipped and any team is accepted.
  const std::string running_team = internal::teamID(o_.tools, o_.bundle);
  if (!running_team.empty()) {
    const std::string new_team = internal::teamID(o_.tools, new_bundle);
    if (new_team != running_team) {
      detach(*mount_point);
      return refuse("the new app is signed by a different developer (" + new_team + ")", "");
    }
  }

  auto script = writeScript(temp);
  if (!script) {
    detach(*mount_point);
    return base::Fail(script.error());
  }
  // The script polls this pid with kill -0 until it is gone or wait_checks run out, then swaps
  // anyway.
  const pid_t pid = o_.pid != 0 ? o_.pid : ::getpid();
  auto started =
      o_.tools.Start({.program = "/bin/bash",
                      .args = {*script, new_bundle, o_.bundle, std::to_string(pid), *mount_point}});
  if (!started) {
    (void)base::RemoveAll(base::DirName(*script));
    detach(*mount_point);
    return base::Fail(started.error());
  }
  // On success the image stays attached; the script detaches it after the swap.
  log(fmt::format("update verified; swapping {} and relaunching", base::LogSafe(o_.bundle)));
  return {};
}

}  // namespace emberslate::app
