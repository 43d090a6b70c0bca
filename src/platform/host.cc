/*
 * Builds the file-system side of the Mac host and the OS methods that need its tools. The free
 * functions work only from a HostEnv's home folder: they write and remove the launchd login item,
 * find the .app bundle around an executable, and look up application and launcher folders. The OS
 * methods run scutil, open, defaults and sips through run(), each with its own timeout, and fall
 * back to the native icon routine in opt_.native. Icon conversion writes to a temporary file that
 * TempFile deletes however the conversion ends. Capabilities reports which services work, several
 * of them tied to the Accessibility permission.
 */
#include "platform/host.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/text.h"
#include "platform/os.h"
#include "platform/self_path.h"

namespace emberslate::platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Pairs a pane name accepted by OpenPrivacySettings with the URL handed to the open tool.
struct Pane {
  const char* name;
  const char* url;
};

// Searched by exact name; a name not listed here makes OpenPrivacySettings fail.
constexpr Pane kPanes[] = {
    {"accessibility",
     "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
    {"localnetwork",
     "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"},
    {"automation", "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation"},
    {"loginitems", "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"},
};

// Replaces the five characters XML reserves with entities and copies every other byte unchanged,
// so UTF-8 names pass through; "Tom & Jerry's" becomes "Tom &amp; Jerry&apos;s".
std::string xmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The extension of the last path element, with its dot ("" when there is none).
std::string_view extension(std::string_view name) {
  // Walks back from the end and stops at the first slash, so a dot in a folder name is never
  // taken: "a.b/icon" gives "" while "icon.v2" gives ".v2".
  for (size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/') break;
    if (name[i - 1] == '.') return name.substr(i - 1);
  }
  return {};
}

// The configured folder wins; otherwise TMPDIR when it is set and non-empty, else "/tmp".
std::string tempDir(const std::string& configured) {
  if (!configured.empty()) return configured;
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

// A file removed when the object goes away.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  // The result of unlink is ignored, since a destructor cannot report it.
  ~TempFile() { ::unlink(path_.c_str()); }
  // Copying is deleted so only one object ever unlinks the path.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// ---- Login item ----

std::string LoginItemPath(const HostEnv& env) {
  // Callers read the empty text as "home folder unknown".
  if (env.home.empty()) return "";
  return base::JoinPath(env.home, "Library/LaunchAgents/com.quillworks.emberslate.plist");
}

std::string internal::loginItemPlist(std::string_view executable) {
  // Only the executable is escaped; the label is a fixed constant. RunAtLoad starts the program
  // with "--background" when launchd loads the file, and the Aqua session type limits it to
  // graphical logins.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>{}</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n"
      "\t\t<string>{}</string>\n"
      "\t\t<string>--background</string>\n"
      "\t</array>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "\t<key>ProcessType</key>\n"
      "\t<string>Interactive</string>\n"
      "\t<key>LimitLoadToSessionType</key>\n"
      "\t<string>Aqua</string>\n"
      "</dict>\n"
      "</plist>\n",
      kLoginItemLabel, xmlEscape(executable));
}

base::Result<void> SetAutoStart(const HostEnv& env, AutoStart mode, const std::string& executable) {
  const std::string path = LoginItemPath(env);
  if (path.empty()) return base::Fail("the home folder is unknown");
  // Turning off only deletes the file; ENOENT counts as success so a second call is fine, while
  // other errors, such as ENOTDIR when a file stands where Library should be, are returned.
  if (mode == AutoStart::kOff) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(base::PathError("remove", path, errno));
    }
    return {};
  }
  // The LaunchAgents folder may not exist on a fresh account, so it is made first and its error
  // returned as is.
  if (auto r = base::MakeDirs(base::DirName(path), 0755); !r) return r;
  return base::WriteFileAtomic(path, internal::loginItemPlist(executable), 0644);
}

bool AutoStartEnabled(const HostEnv& env) {
  const std::string path = LoginItemPath(env);
  // Checks presence only; a plist naming another executable still counts as enabled.
  return !path.empty() && base::Exists(path);
}

// ---- The running bundle ----

std::string internal::appBundleOf(std::string_view path) {
  // ASCII folding keeps every byte where it was, so positions found in the lower-cased copy hold
  // in the original.
  const std::string lower = base::ToLowerASCII(path);
  // Takes the first ".app/", so a bundle nested in another gives the outer one; at + 4 keeps
  // ".app" and drops the slash: "/A/X.app/Contents" gives "/A/X.app".
  if (const size_t at = lower.find(".app/"); at != std::string::npos) {
    return std::string(path.substr(0, at + 4));
  }
  // The bundle path itself, with no trailing slash.
  if (lower.ends_with(".app")) return std::string(path);
  return "";
}

std::string BundleOfExecutable(const std::string& executable) {
  if (executable.empty()) return "";
  std::string resolved = executable;
  // Resolving links finds the bundle even through a link placed outside it; when realpath fails,
  // as for a missing file, the path is examined as given.
  if (char* real = ::realpath(executable.c_str(), nullptr)) {
    resolved = real;
    ::free(real);
  }
  return internal::appBundleOf(resolved);
}

// Empty when SelfPath gives the empty text, because BundleOfExecutable returns early then.
std::string RunningAppBundle() { return BundleOfExecutable(SelfPath()); }

// ---- Application and launcher folders ----

std::vector<std::string> MacAppDirs(const HostEnv& env) {
  // System folders first; the user's Applications last, and only with a known home.
  std::vector<std::string> dirs{"/Applications", "/System/Applications"};
  if (!env.home.empty()) dirs.push_back(base::JoinPath(env.home, "Applications"));
  return dirs;
}

std::string AppSupport(const HostEnv& env, std::initializer_list<std::string_view> elements) {
  if (env.home.empty()) return "";
  std::string path = base::JoinPath(env.home, "Library/Application Support");
  // Elements are joined in order: {"A", "B"} gives home/Library/Application Support/A/B.
  for (std::string_view e : elements) path = base::JoinPath(path, e);
  return path;
}

std::string SteamRoot(const HostEnv& env) {
  const std::string root = AppSupport(env, {"Steam"});
  // A folder without steamapps inside counts as absent.
  if (root.empty() || !base::Exists(base::JoinPath(root, "steamapps"))) return "";
  return root;
}

std::string SteamRootLinux(const HostEnv& env) {
  if (env.home.empty()) return "";
  // Steam's own installer uses the first; the second is the link Steam keeps to its folder, which
  // older installs and some distributions' packages have as the folder itself.
  constexpr std::string_view kPlaces[] = {".local/share/Steam", ".steam/steam",
                                          ".var/app/com.valvesoftware.Steam/.local/share/Steam"};
  // The first place holding steamapps wins, even when a later one holds it too.
  for (std::string_view place : kPlaces) {
    const std::string root = base::JoinPath(env.home, place);
    if (base::Exists(base::JoinPath(root, "steamapps"))) return root;
  }
  return "";
}

OpenEmuPlaces OpenEmuLibrary(const HostEnv& env) {
  OpenEmuPlaces places;
  // The first of these that exists is kept, so /Applications beats the home folder's copy.
  std::vector<std::string> apps{"/Applications/OpenEmu.app"};
  if (!env.home.empty()) apps.push_back(base::JoinPath(env.home, "Applications/OpenEmu.app"));
  for (const auto& app : apps) {
    if (base::Exists(app)) {
      places.app = app;
      break;
    }
  }
  const std::string library = AppSupport(env, {"OpenEmu", "Game Library"});
  // Each field is filled only when its own place exists, independent of the other.
  if (!library.empty() && base::Exists(library)) places.library = library;
  return places;
}

std::string DetectLaunchBox(const HostEnv& env, const LaunchBoxTest& is_launchbox_root) {
  // With no test function nothing can be confirmed, so no folder is checked.
  if (env.home.empty() || !is_launchbox_root) return "";
  const std::string candidate = base::JoinPath(env.home, "LaunchBox");
  return is_launchbox_root(candidate) ? candidate : "";
}

// ---- The services of OS that need the Mac's tools ----

std::string OS::PCName() {
  // The scutil answer is trimmed of its newline; a failed or empty answer falls through to
  // gethostname.
  if (auto out = run(seconds(3), kScutilTool, {"--get", "LocalHostName"}); out) {
    const std::string_view name = base::TrimSpace(*out);
    if (!name.empty()) return std::string(name);
  }
  // Zero-filled and read with one byte to spare, so the name stays NUL-terminated even when
  // gethostname truncates it.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  std::string_view name(host);
  // Drops a trailing ".local" (6 characters): "anns-mac.local" gives "anns-mac".
  if (name.ends_with(".local")) name.remove_suffix(6);
  return std::string(name);
}

// The result of osascript is dropped; title and message go through AppleScriptString before being
// joined into the script.
void OS::ShowMessage(const std::string& title, const std::string& message) {
  (void)osascript(
      {"display alert " + AppleScriptString(title) + " message " + AppleScriptString(message)});
}

base::Result<void> OS::OpenPrivacySettings(const std::string& pane) {
  for (const Pane& p : kPanes) {
    if (pane != p.name) continue;
    // Only the accessibility pane calls RequestAccessibility first; then it is opened like the
    // others.
    if (pane == "accessibility") RequestAccessibility();
    // Only a failure to run open is reported; what the pane then shows is not checked.
    auto out = run(seconds(30), kOpenTool, {p.url});
    if (!out) return base::Fail(out.error());
    return {};
  }
  return base::Fail(base::Errorf("unknown settings pane {}", base::Quote(pane)));
}

base::Result<std::string> OS::ExtractIconPNG(const std::string& path, int edge) {
  // A path inside a bundle, or the bundle itself, tries the bundle's declared icon first; any
  // failure there, and any path outside a bundle, uses the native icon of the bundle or of the
  // path.
  const std::string bundle = internal::appBundleOf(path);
  if (!bundle.empty()) {
    if (auto png = bundleIconPNG(bundle, edge); png) return png;
  }
  return workspaceIconPNG(bundle.empty() ? path : bundle, edge);
}

base::Result<std::string> OS::bundleIconPNG(const std::string& bundle, int edge) {
  // Kept when defaults fails or prints nothing.
  std::string name = "AppIcon";
  if (auto out =
          run(seconds(5), kDefaultsTool,
              {"read", PathArgument(base::JoinPath(bundle, "Contents/Info")), "CFBundleIconFile"});
      out) {
    if (const std::string_view n = base::TrimSpace(*out); !n.empty()) name = n;
  }
  // "Named" becomes "Named.icns", while "icon.v2" already has an extension and is used as written.
  if (extension(name).empty()) name += ".icns";
  const std::string icon = base::JoinPath(bundle, base::JoinPath("Contents/Resources", name));
  // A missing icon file fails here, before any temporary file exists, and ExtractIconPNG then
  // falls back.
  if (auto st = opt_.stat(icon); !st) return base::Fail(st.error());

  std::string pattern = base::JoinPath(tempDir(opt_.temp_dir), "emberslate-icon-XXXXXX.png");
  // The suffix length 4 keeps ".png" after the six X's that mkstemps replaces.
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return base::Fail(base::PathError("create", pattern, errno));
  ::close(fd);
  // Only the name is passed on, so the descriptor was closed; from here TempFile removes the file
  // on every return.
  const TempFile out(pattern);
  // -Z scales the image so its longer side is edge pixels; a failed or timed-out run becomes the
  // error.
  if (auto r = run(seconds(10), kSipsTool,
                   {"-s", "format", "png", "-Z", std::to_string(edge), PathArgument(icon), "--out",
                    PathArgument(out.path())});
      !r) {
    return base::Fail(r.error());
  }
  auto png = base::ReadFile(out.path());
  if (!png) return base::Fail(png.error());
  // sips reporting success without writing would otherwise hand out an empty picture.
  if (png->empty()) return base::Fail(base::Errorf("sips wrote no image for {}", icon));
  return png;
}

base::Result<std::string> OS::workspaceIconPNG(const std::string& path, int edge) {
  // A missing answer and an empty buffer both become the same "no icon" error.
  auto png = opt_.native->IconPNG(path, edge);
  if (!png || png->empty()) return base::Fail("no icon");
  return std::move(*png);
}

// ---- The login item and the report of OS ----

base::Result<void> OS::SetAutoStart(AutoStart mode, const std::string& executable) {
  // Only the home folder is carried into the HostEnv; the free function reads nothing else.
  return platform::SetAutoStart(HostEnv{.home = opt_.home}, mode, executable);
}

bool OS::AutoStartEnabled() { return platform::AutoStartEnabled(HostEnv{.home = opt_.home}); }

std::vector<Capability> OS::Capabilities() {
  // Every backend name becomes opt_.stand_in whenever that is non-empty.
  const auto backend = [this](const char* mac) {
    return opt_.stand_in.empty() ? std::string(mac) : opt_.stand_in;
  };
  // input is only a template: it has no name and is not returned, but its backend, unavailable and
  // fix are copied into media, keys and typing.
  Capability input{.backend = backend("Accessibility")};
  if (!AccessibilityTrusted()) {
    input.unavailable = "EmberSlate doesn't have the Accessibility permission";
    input.fix = "open System Settings → Privacy & Security → Accessibility and turn EmberSlate on";
  }
  Capability media = input;
  media.name = "media";
  // Mute and the volume keys go through AppleScript; only these keys need the permission.
  if (!media.unavailable.empty()) {
    // media keeps input's fix but narrows the reason to the keys that need the permission.
    media.unavailable = "play, pause and the track keys need the Accessibility permission";
  }
  Capability keys = input;
  keys.name = "keys";
  Capability typing = input;
  typing.name = "typing";
  // The login item depends on a home folder, not on the Accessibility permission.
  Capability login{.name = "login item", .backend = backend("launchd")};
  if (opt_.home.empty()) login.unavailable = "the home folder is unknown";
  // Eight entries in a fixed order, launch first.
  return {
      {.name = "launch", .backend = backend("Launch Services")},
      media,
      {.name = "volume", .backend = backend("AppleScript")},
      {.name = "power", .backend = backend("pmset and loginwindow")},
      keys,
      typing,
      login,
      {.name = "icons", .backend = backend("NSWorkspace")},
  };
}

}  // namespace emberslate::platform
