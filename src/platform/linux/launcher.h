// Starting things on the Linux desktop: applications by their desktop entry, executables, files
// and folders with their default application, links with their handler, and shell commands. What
// the Mac's OS does with `open` and its shells, done here with GIO, which reads the desktop
// entries and the user's default applications (mimeapps.list) as the desktop itself does.
//
// Everything started here runs detached, as the leader of a session of its own, and is never
// waited for: closing EmberSlate, or the terminal it was started from, leaves it running.
//
// A Launcher keeps no state of its own; every method may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "logx/logger.h"
#include "platform/process.h"

namespace emberslate::platform::linux_desktop {

struct LauncherOptions {
  // Where the launcher writes its log lines; unset: nothing is logged.
  logx::LogFunc logf;
  // Starts executables, shells and the xdg-open fallback. Required.
  std::shared_ptr<Runner> runner;
  // The user's home folder, for "~"; empty: "~" is left as it is.
  std::string home;
  // The user's login shell, for commands of the default shell; empty: the password database's.
  // Only bash and zsh are used as login shells (they read `-l -c -- command` alike); any other
  // gives way to bash.
  std::string login_shell;
};

class Launcher {
 public:
  explicit Launcher(LauncherOptions options);

  // Starts `target`, which is one of:
  // - a desktop-entry id ("firefox", "org.gnome.Nautilus.desktop") or an application's name as
  //   the menus show it ("Files", any letter case): the application, with `args` (split like a
  //   command line) handed over as the files or links it opens when each is one (an existing
  //   file, "~/…", or a URI) and the entry takes them, else added to its command line;
  // - a path (absolute, "~/…" or relative) to a .desktop file: that entry, likewise;
  // - a path to an executable: run with `args` split like a command line, in `dir` (empty: the
  //   executable's own folder);
  // - a path to any other file or folder: opened with its default application.
  // `dir` is the working folder of executables only; entries run where their Path= says.
  // Logs "launch %s". Fails with "nothing to launch", "%s is a Windows program — pick a Linux app
  // instead", "%s not found", "no application opens %s", or the start error.
  base::Result<void> Launch(const std::string& target, const std::string& args,
                            const std::string& dir);

  // Opens a file or folder ("~" allowed) with its default application. Fails with "%s not found"
  // when it does not exist, "no application opens %s", or the start error.
  base::Result<void> OpenPath(const std::string& path);

  // Opens a URL with the user's handler for its scheme (xdg-open when GIO knows none); logs
  // "open url %s". Fails with "invalid url scheme" for a URL beginning with "-", or the start
  // error.
  base::Result<void> OpenURL(const std::string& url);

  // Starts `command` detached under the user's login shell ("", "cmd"), bash or zsh, as a login
  // shell, in `dir` ("~" allowed; empty: this process's folder), and returns at once; logs
  // "started %s command pid=%d". Fails with "PowerShell isn't available on Linux — use a bash
  // command instead", "AppleScript runs only on a Mac — use a bash command instead", "unknown
  // shell %q", or the start error.
  base::Result<void> RunCommand(const std::string& shell, const std::string& command,
                                const std::string& dir);

 private:
  void log(std::string_view message) const;
  base::Result<void> openWithDefault(const std::string& path);

  const LauncherOptions opt_;
};

}  // namespace emberslate::platform::linux_desktop
