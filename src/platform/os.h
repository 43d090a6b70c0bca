// The Mac as the rest of the program sees it. `OS` carries out what the action engine asks for —
// starting applications, programs, documents, links and shell commands; pressing keys, typing,
// media keys, volume and power — and serves the HTTP service (icons, the program's own pages),
// the LaunchBox runner (starting and watching programs) and the application (the Mac's name,
// alerts, the privacy settings). Applications, documents and links are opened with the Mac's
// command-line tools rather than framework calls; keyboard and media input goes through the
// native routines and needs the user's Accessibility permission.
//
// Its effects leave through three injected seams: `Tools` for the Mac's tools, `Native` for the
// native routines and `Runner` for ordinary programs. NewHostOS wires the real ones on a Mac and
// the simulated Mac (macsim/macsim.h) elsewhere.
//
// One OS lives as long as the application; every method may be called from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/engine.h"
#include "actions/keys.h"
#include "base/clock.h"
#include "base/error.h"
#include "logx/logger.h"
#include "platform/computer.h"
#include "platform/keymap_mac.h"
#include "platform/native.h"
#include "platform/process.h"
#include "platform/tools.h"

namespace emberslate::platform {

// What the launch plans need to know about a file.
struct FileStatus {
  bool folder = false;
  unsigned permissions = 0;  // the permission bits, 0777 at most
};
// Reads a file's status, following symbolic links; fails with "stat %s: %s".
using StatFunc = std::function<base::Result<FileStatus>(const std::string& path)>;
base::Result<FileStatus> StatFile(const std::string& path);

// The error of every input operation while the Accessibility permission is missing.
extern const base::Error kNoAccessibility;

struct OSOptions {
  // Where the module writes its log lines; unset: nothing is logged.
  logx::LogFunc logf;
  // The Mac's tools, the native routines and the runner of ordinary programs. All required.
  std::shared_ptr<Tools> tools;
  std::shared_ptr<Native> native;
  std::shared_ptr<Runner> runner;
  // File status; unset: StatFile.
  StatFunc stat;
  // The user's home folder, for "~"; empty: "~" is left as it is.
  std::string home;
  // Where icon conversions put their temporary files; empty: $TMPDIR, else /tmp.
  std::string temp_dir;
  // The clock of the short pauses between typed characters and repeated key presses; null: the
  // machine's.
  const base::Clock* clock = nullptr;
  // What stands in for the Mac's tools and native routines, named as the backend of every
  // capability the report lists ("simulated Mac"); empty on the real Mac.
  std::string stand_in;
};

class OS final : public Computer {
 public:
  explicit OS(OSOptions options);

  // --- Starting things ---

  // Starts an application (bundle path, bundle identifier or name, through `open`) or an
  // executable (directly, detached, in `dir` or else its own folder). Logs "launch %s". Fails with
  // "nothing to launch", "%s is a Windows program — pick the Mac app instead", "%s not found",
  // open's error, or the start error.
  base::Result<void> Launch(const std::string& target, const std::string& args,
                            const std::string& dir) override;
  // Opens a file or folder ("~" allowed) with its default application; "%s not found" when its
  // status cannot be read, else open's error.
  base::Result<void> OpenPath(const std::string& path) override;
  // Opens a URL with its default handler; logs "open url %s"; open's error, or "invalid url
  // scheme" for a URL beginning with "-" (which open would read as an option).
  base::Result<void> OpenURL(const std::string& url) override;
  // Opens one of the program's own pages; nothing is logged and the URL is not checked beyond
  // refusing one that begins with "-" ("invalid url scheme").
  base::Result<void> OpenBrowser(const std::string& url) override;
  // Starts `command` detached under zsh ("", "cmd", "zsh"), bash, PowerShell or AppleScript, in
  // `dir` ("~" allowed; empty: this process's folder), and returns at once; logs "started %s
  // command pid=%d". Fails with "PowerShell isn't installed on this Mac — use a zsh command
  // instead", "unknown shell %q" or the start error. `window` has no meaning on a Mac.
  base::Result<void> RunCommand(const std::string& shell, const std::string& command,
                                const std::string& dir, actions::CommandWindow window) override;
  // Runs `program` in its own folder and waits at most `timeout` for its exit (not for programs
  // it started and left running, such as a game, which keep running). Gives 0, the program's
  // non-zero exit status, or -1 when a signal ended it. Fails (exit code -1) with
  // base::kDeadlineExceeded when it outlived the time-out (it and its process group are killed; a
  // time-out of zero or less fails at once), or with the error that kept it from starting.
  base::Result<int> RunWait(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) override;
  // Whether a process with one of these names runs ("Foo.exe" is looked for as "Foo"). Each name
  // is asked of pgrep, which gets 5 s; one that does not answer in time counts as not found.
  bool ProcessRunning(const std::vector<std::string>& names) override;

  // --- Keyboard, media, volume, power ---

  // Presses the combination once. Fails with ToMacCombo's error, kNoAccessibility, or "couldn't
  // create a keyboard event".
  base::Result<void> SendCombo(const actions::Combo& combo) override;
  // Presses a media key (173 to 179) or an ordinary key `count` times (at least once). Volume up
  // and down repeated, and mute and volume without the permission, go through AppleScript.
  base::Result<void> TapKey(uint16_t code, int count) override;
  // Types the text; tabs and line feeds press Tab and Return. Fails with kNoAccessibility or
  // "couldn't create a keyboard event".
  base::Result<void> TypeText(const std::string& text) override;
  // The Mac sets the volume with AppleScript, which needs no permission.
  bool CanSetVolume() override { return true; }
  // Sets the output volume to `percent` (clamped to 0..100), unmuting above 0.
  base::Result<void> SetVolume(int percent) override;
  // "lock", "sleep", "restart", "signout", "shutdown" or "monitoroff"; logs "system %s". Fails
  // with "unknown system action %q", the start error or the AppleScript error.
  base::Result<void> System(const std::string& action) override;

  // Whether the program may post input right now (asked every time: granting it needs no restart).
  bool AccessibilityTrusted();
  // Asks macOS to prompt the user for the Accessibility permission; only the first call in the
  // life of this object does anything.
  void RequestAccessibility();
  // The Accessibility permission is the Mac's permission to post input.
  bool InputAllowed() override { return AccessibilityTrusted(); }
  void RequestInputPermission() override { RequestAccessibility(); }

  // --- Host services ---

  // The Mac's name: scutil's LocalHostName, else the host name without ".local".
  std::string PCName() override;
  // Shows a modal alert (up to 20 s); its outcome is ignored.
  void ShowMessage(const std::string& title, const std::string& message) override;
  // Opens the System Settings pane "accessibility" (after asking for the permission),
  // "localnetwork", "automation" or "loginitems". Fails with "unknown settings pane %q" or open's
  // error.
  base::Result<void> OpenPrivacySettings(const std::string& pane);
  base::Result<void> OpenSettingsPane(const std::string& pane) override {
    return OpenPrivacySettings(pane);
  }
  // PNG bytes of the icon of `path`, `edge` pixels square: an application bundle's own icon when
  // it can be converted, else the icon Finder shows. Fails with "no icon".
  base::Result<std::string> ExtractIconPNG(const std::string& path, int edge);
  base::Result<std::string> IconPNG(const std::string& path, int edge) override {
    return ExtractIconPNG(path, edge);
  }
  // The login item: a launchd agent in the home folder's Library/LaunchAgents (host.h).
  base::Result<void> SetAutoStart(AutoStart mode, const std::string& executable) override;
  bool AutoStartEnabled() override;

  // --- What the Mac can do ---

  // Launching through Launch Services, media keys, keys and typing through the Accessibility
  // permission (unavailable without it, with the way to grant it), the volume and power through
  // AppleScript and the Mac's tools, the login item through launchd, icons through the
  // workspace. With a stand-in, each backend is the stand-in's name.
  std::vector<Capability> Capabilities() override;

  // The Mac's tools, for the parts that run tools of their own (the update installer).
  Tools* MacTools() override { return opt_.tools.get(); }

 private:
  void log(std::string_view message) const;
  base::Result<std::string> run(std::chrono::milliseconds timeout, const std::string& program,
                                const std::vector<std::string>& args);
  base::Result<std::string> osascript(const std::vector<std::string>& lines);
  base::Result<void> requireAccessibility();
  base::Result<void> postKey(uint16_t mac_key, KeyDirection direction, uint64_t flags);
  base::Result<void> postCombo(uint16_t mac_key, uint64_t flags,
                               const std::vector<uint16_t>& modifiers);
  base::Result<void> typeText(std::string_view text);
  base::Result<void> changeVolume(int step);
  base::Result<std::string> bundleIconPNG(const std::string& bundle, int edge);
  base::Result<std::string> workspaceIconPNG(const std::string& path, int edge);
  void pause(std::chrono::milliseconds d) const;

  const OSOptions opt_;
  // Set by the first RequestAccessibility: macOS is asked to prompt once per run.
  std::atomic<bool> prompted_{false};
};

// The OS of this host: on a Mac its real tools and native routines (host_os_mac.cc), elsewhere the
// simulated Mac (host_os_other.cc). Ordinary programs run for real on both; "~" is the user's home
// folder.
std::unique_ptr<OS> NewHostOS(logx::LogFunc logf);

// The simulated Mac, on any host: journal and Accessibility answer from EMBERSLATE_MACSIM_JOURNAL
// and EMBERSLATE_MACSIM_AX (macsim/macsim.h); ordinary programs run for real, "~" is the user's
// home folder.
std::unique_ptr<OS> NewSimulatedMacOS(logx::LogFunc logf);

// Splits a command line the way a small shell would: white space separates, single and double
// quotes group (no escapes inside single quotes), a backslash escapes the next character. Never
// fails; an unclosed quote or a final backslash ends the last argument.
std::vector<std::string> SplitArgs(std::string_view text);

// `path` with a leading "~" (alone, or followed by "/") replaced by `home`; unchanged when `home`
// is empty or the "~" is followed by anything else.
std::string ExpandHome(std::string_view path, std::string_view home);

// `path` as an argument of a tool that cannot be read as one of its options: a path beginning
// with "-" (necessarily relative) gets "./" in front, which names the same file.
std::string PathArgument(std::string path);

// `text` as an AppleScript string literal.
std::string AppleScriptString(std::string_view text);

// How `Launch` starts a target.
struct LaunchPlan {
  enum class Kind {
    kOpen,    // run /usr/bin/open with `args`
    kDirect,  // execute args[0] with the rest as its arguments
  };
  Kind kind = Kind::kOpen;
  std::vector<std::string> args;

  friend bool operator==(const LaunchPlan&, const LaunchPlan&) = default;
};

// Steps of the operations above, declared for their tests.
namespace internal {

// Runs a tool through `tools`, waiting at most `timeout`. Gives its standard output. A failure
// whose standard error is not blank becomes "%s: %s" (the program's last path element and that
// text, trimmed); otherwise the run's own error ("exit status 1", the deadline error...).
base::Result<std::string> run(Tools& tools, std::chrono::milliseconds timeout,
                              const std::string& program, const std::vector<std::string>& args);

// Runs the AppleScript `lines` with osascript ("-e" and a line, for each line) for at most 20 s.
base::Result<std::string> osascript(Tools& tools, const std::vector<std::string>& lines);

// True for texts like "com.apple.Safari": at least two dots, only letters, digits, "-", "." and
// "_" (Unicode letters and digits count).
bool looksLikeBundleID(std::string_view text);

// The plan for launching `target` with `args` (see Launch for the failures); `stat` answers for
// the files named, `home` expands "~".
base::Result<LaunchPlan> macLaunchPlan(const std::string& target, const std::string& args,
                                       const StatFunc& stat, const std::string& home);

}  // namespace internal

}  // namespace emberslate::platform
