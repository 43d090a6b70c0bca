#include "platform/linux/launcher.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <vector>

#include "actions/vocabulary.h"
#include "base/files.h"
#include "base/text.h"
#include "platform/linux/desktop_apps.h"
#include "platform/linux/gio_refs.h"
#include "platform/os.h"

namespace emberslate::platform::linux_desktop {

namespace {

using gio_refs::KeyFileRef;
using gio_refs::Ref;
using gio_refs::Take;
using gio_refs::TakeMessage;

// Endings of the programs and shortcuts of Windows that a button made there may carry.
constexpr std::string_view kWindowsEndings[] = {".exe", ".bat", ".cmd", ".com", ".lnk", ".msi"};

std::string_view launcherLastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool windowsProgram(std::string_view target) {
  const std::string lower = base::ToLowerASCII(target);
  if (lower.starts_with("shell:")) return true;
  for (std::string_view ending : kWindowsEndings) {
    if (lower.ends_with(ending)) return true;
  }
  return false;
}

struct PathKind {
  bool exists = false;
  bool folder = false;
  bool executable = false;  // a file that this user may execute
};

PathKind inspectPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const bool folder = S_ISDIR(st.st_mode);
  return PathKind{.exists = true,
                  .folder = folder,
                  .executable = S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0};
}

// Runs in the launched child between fork and exec: only async-signal-safe calls belong here.
void newSession(gpointer) { ::setsid(); }

// Starts the entry detached: GLib's double fork leaves the child to init (nothing to reap), the
// child leads a session of its own, and its standard streams go to /dev/null rather than into
// this program's console.
base::Result<void> startEntry(GDesktopAppInfo* info, const std::vector<std::string>& uris) {
  GList* list = nullptr;
  for (auto it = uris.rbegin(); it != uris.rend(); ++it) {
    list = g_list_prepend(list, const_cast<char*>(it->c_str()));
  }
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  GError* error = nullptr;
  const gboolean ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
      info, list, nullptr, G_SPAWN_SEARCH_PATH, newSession, nullptr, nullptr, nullptr, null_fd,
      null_fd, null_fd, &error);
  if (null_fd >= 0) ::close(null_fd);
  g_list_free(list);
  if (!ok) return base::Fail(TakeMessage(error));
  return {};
}

// `arg` as a URI when it is one or names an existing file; empty otherwise.
std::string asURI(const std::string& arg, const std::string& home) {
  if (g_uri_peek_scheme(arg.c_str()) != nullptr) {
    if (g_uri_is_valid(arg.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr)) return arg;
  }
  const std::string path = ExpandHome(arg, home);
  if (!path.starts_with("/") || !inspectPath(path).exists) return {};
  GError* error = nullptr;
  std::string uri = Take(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (uri.empty()) g_clear_error(&error);
  return uri;
}

// The entry with `args` added to its command line, for arguments it would not take as files or
// links. Field codes with nothing to stand for expand to nothing, so they may stay.
base::Result<Ref<GDesktopAppInfo>> withArguments(GDesktopAppInfo* info,
                                                 const std::vector<std::string>& args) {
  const char* file = g_desktop_app_info_get_filename(info);
  if (file == nullptr) return base::Fail("the application has no desktop file");
  const KeyFileRef keys(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(keys.get(), file, G_KEY_FILE_KEEP_TRANSLATIONS, &error)) {
    return base::Fail(base::Errorf("read {}: {}", file, TakeMessage(error)));
  }
  std::string exec = Take(g_key_file_get_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP,
                                                G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  for (const std::string& a : args) exec += " " + DesktopExecArgument(a);
  g_key_file_set_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        exec.c_str());
  // Activation over D-Bus would start the application without its command line.
  g_key_file_remove_key(keys.get(), G_KEY_FILE_DESKTOP_GROUP, "DBusActivatable", nullptr);
  Ref<GDesktopAppInfo> copy(g_desktop_app_info_new_from_keyfile(keys.get()));
  if (!copy) return base::Fail(base::Errorf("{} cannot be started", file));
  return copy;
}

// Starts the entry with the launch arguments: as files or links when every one is such and the
// entry takes them, else on its command line.
base::Result<void> startEntryWith(GDesktopAppInfo* info, const std::string& args,
                                  const std::string& home) {
  const std::vector<std::string> split = SplitArgs(args);
  if (split.empty()) return startEntry(info, {});
  GAppInfo* app = G_APP_INFO(info);
  const bool takes_uris = g_app_info_supports_uris(app);
  const bool takes_files = takes_uris || g_app_info_supports_files(app);
  std::vector<std::string> uris;
  for (const std::string& a : split) {
    std::string uri = asURI(a, home);
    const bool fits = !uri.empty() && (takes_uris || (takes_files && uri.starts_with("file:")));
    if (!fits) {
      uris.clear();
      break;
    }
    uris.push_back(std::move(uri));
  }
  if (!uris.empty()) return startEntry(info, uris);
  auto copy = withArguments(info, split);
  if (!copy) return base::Fail(copy.error());
  return startEntry(copy->get(), {});
}

// The first of `paths` this user may execute; the first of them when none is.
std::string firstExecutable(std::initializer_list<const char*> paths) {
  for (const char* p : paths) {
    if (::access(p, X_OK) == 0) return p;
  }
  return *paths.begin();
}

std::string passwordShell() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_shell == nullptr) {
    return {};
  }
  return found->pw_shell;
}

// The program of the default shell: the user's login shell when it is bash or zsh and can be run.
std::string defaultShell(const std::string& configured) {
  const std::string shell = configured.empty() ? passwordShell() : configured;
  const std::string_view name = launcherLastElement(shell);
  if ((name == "bash" || name == "zsh") && shell.starts_with("/") &&
      ::access(shell.c_str(), X_OK) == 0) {
    return shell;
  }
  return firstExecutable({"/bin/bash", "/usr/bin/bash"});
}

}  // namespace

Launcher::Launcher(LauncherOptions options) : opt_(std::move(options)) {}

void Launcher::log(std::string_view message) const {
  if (opt_.logf) opt_.logf(message);
}

base::Result<void> Launcher::Launch(const std::string& target, const std::string& args,
                                    const std::string& dir) {
  const std::string t(base::TrimSpace(ExpandHome(base::TrimSpace(target), opt_.home)));
  if (t.empty()) return base::Fail("nothing to launch");
  if (windowsProgram(t)) {
    return base::Fail(
        base::Errorf("{} is a Windows program — pick a Linux app instead", launcherLastElement(t)));
  }
  const std::string a(base::TrimSpace(args));

  if (t.find('/') == std::string::npos) {
    std::optional<DesktopApp> app = DesktopAppByID(t);
    if (!app) app = DesktopAppByName(t);
    if (!app) return base::Fail(base::Errorf("{} not found", t));
    const Ref<GDesktopAppInfo> info(g_desktop_app_info_new(app->id.c_str()));
    if (!info) return base::Fail(base::Errorf("{} not found", t));
    log("launch " + base::LogSafe(target));
    return startEntryWith(info.get(), a, opt_.home);
  }

  // A target of only slashes is the root folder, not an empty name.
  std::string path = t;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const PathKind kind = inspectPath(path);
  if (!kind.exists) return base::Fail(base::Errorf("{} not found", path));
  if (!kind.folder && base::ToLowerASCII(path).ends_with(".desktop")) {
    const Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(path.c_str()));
    if (!info) return base::Fail(base::Errorf("{} is not an application's desktop entry", path));
    log("launch " + base::LogSafe(target));
    return startEntryWith(info.get(), a, opt_.home);
  }
  log("launch " + base::LogSafe(target));
  if (kind.executable) {
    Command command{
        .program = path,
        .args = SplitArgs(a),
        .dir = dir.empty() ? base::DirName(path) : ExpandHome(base::TrimSpace(dir), opt_.home)};
    auto pid = opt_.runner->Start(command);
    if (!pid) return base::Fail(pid.error());
    return {};
  }
  return openWithDefault(path);
}

base::Result<void> Launcher::OpenPath(const std::string& path) {
  const std::string p = ExpandHome(base::TrimSpace(path), opt_.home);
  if (p.empty() || !inspectPath(p).exists) return base::Fail(base::Errorf("{} not found", p));
  return openWithDefault(p);
}

base::Result<void> Launcher::openWithDefault(const std::string& path) {
  const Ref<GFile> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  const Ref<GAppInfo> handler(g_file_query_default_handler(file.get(), nullptr, &error));
  if (!handler || !G_IS_DESKTOP_APP_INFO(handler.get())) {
    g_clear_error(&error);
    return base::Fail(base::Errorf("no application opens {}", path));
  }
  return startEntry(G_DESKTOP_APP_INFO(handler.get()), {Take(g_file_get_uri(file.get()))});
}

base::Result<void> Launcher::OpenURL(const std::string& url) {
  log("open url " + base::LogSafe(url));
  // xdg-open would take it for one of its options.
  if (url.starts_with("-")) return base::Fail("invalid url scheme");
  Ref<GAppInfo> handler;
  // GLib keeps the scheme (lower-cased) for good: it is not to be freed.
  if (const char* scheme = g_uri_peek_scheme(url.c_str()); scheme != nullptr) {
    if (std::string_view(scheme) == "file") {
      const Ref<GFile> file(g_file_new_for_uri(url.c_str()));
      handler.reset(g_file_query_default_handler(file.get(), nullptr, nullptr));
    } else {
      handler.reset(g_app_info_get_default_for_uri_scheme(scheme));
    }
  }
  if (handler && G_IS_DESKTOP_APP_INFO(handler.get())) {
    return startEntry(G_DESKTOP_APP_INFO(handler.get()), {url});
  }
  // GIO reads only the desktop entries; xdg-open also knows the desktops' own settings and
  // $BROWSER. It may wait for the browser it starts, so it is never waited for.
  const std::string xdg_open = Take(g_find_program_in_path("xdg-open"));
  if (xdg_open.empty()) return base::Fail(base::Errorf("no application opens {}", url));
  auto pid = opt_.runner->Start(Command{.program = xdg_open, .args = {url}});
  if (!pid) return base::Fail(pid.error());
  return {};
}

base::Result<void> Launcher::RunCommand(const std::string& shell, const std::string& command,
                                        const std::string& dir) {
  const actions::ShellInfo* interpreter =
      shell.empty() ? &actions::Row(actions::Shell::kCmd) : actions::FindShell(shell);
  if (interpreter == nullptr) {
    return base::Fail(base::Errorf("unknown shell {}", base::Quote(shell)));
  }
  Command c{.dir = ExpandHome(dir, opt_.home)};
  switch (interpreter->shell) {
    case actions::Shell::kCmd:
      c.program = defaultShell(opt_.login_shell);
      break;
    case actions::Shell::kBash:
      c.program = firstExecutable({"/bin/bash", "/usr/bin/bash"});
      break;
    case actions::Shell::kZsh:
      c.program = firstExecutable({"/bin/zsh", "/usr/bin/zsh"});
      break;
    case actions::Shell::kPowerShell:
      return base::Fail("PowerShell isn't available on Linux — use a bash command instead");
    case actions::Shell::kAppleScript:
      return base::Fail("AppleScript runs only on a Mac — use a bash command instead");
  }
  // "--": a command beginning with "-" is still the command, not more of the shell's options.
  c.args = {"-l", "-c", "--", command};
  auto pid = opt_.runner->Start(c);
  if (!pid) return base::Fail(pid.error());
  log(fmt::format("started {} command pid={}", shell.empty() ? "cmd" : shell, *pid));
  return {};
}

}  // namespace emberslate::platform::linux_desktop
