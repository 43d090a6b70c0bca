/*
 * Builds, once per process, a throwaway XDG desktop under a private temporary folder, points GLib
 * at it, and gives tests helpers to read what launched programs recorded and to decode PNG output.
 * Get() runs make(), which sets the environment variables and checks that GLib took them. It then
 * writes desktop entries, mimeapps.list, GTK settings, a compiled MIME database, icon themes and
 * pictures in a fixed order, stopping at the first error and keeping its message as problem().
 * Launched entries run marker.sh, whose marker files Clear, Release, Written and Wait share by tag
 * under markers/. DecodePNG turns rendered icons into 0xRRGGBBAA pixels so tests can compare them
 * with the header's colours.
 */
#include "platform/linux/gio_test_desktop.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/files.h"
#include "platform/process.h"

namespace emberslate::platform::linux_desktop::testdesktop {

namespace {

// The recording script. The marker appears whole (written aside, then renamed), so a reader never
// sees half of it. A "hold" run waits (at most 30 s) for its release file before writing.
constexpr const char* kScript = R"sh(#!/bin/sh
tag=$1
shift
dir=@MARKERS@
released=yes
case "$tag" in
  hold*)
    i=0
    while [ ! -e "$dir/$tag.release" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
    [ -e "$dir/$tag.release" ] || released=no
    ;;
esac
{
  echo "pwd=$(pwd)"
  echo "sid=$(cut -d' ' -f6 /proc/$$/stat)"
  echo "released=$released"
  for a in "$@";
do echo "arg=$a";
done
} > "$dir/$tag.tmp.$$"
mv "$dir/$tag.tmp.$$" "$dir/$tag"
)sh";

// One desktop entry: its file name under data/applications and the key lines written after the
// [Desktop Entry] group line, with placeholders filled by fill() before writing.
struct Entry {
  const char* file;
  const char* body;  // after the group line; @BIN@ is the script's folder
};

// Each entry runs the script with its own tag as first argument, so a marker's name shows which
// entry ran. %U and %F pass URIs or files, "args first" passes a fixed argument, and the
// NoDisplay, Hidden and Type=Link entries give the listing code cases to leave out or treat apart.
constexpr Entry kEntries[] = {
    {"org.emberslate.Marker.desktop",
     "Type=Application\nName=Ember Marker\nExec=\"@BIN@/marker.sh\" marker %U\nIcon=ember-svg\n"
     "MimeType=x-scheme-handler/emberslate-test;\n"},
    {"ember-files.desktop",
     "Type=Application\nName=Ember Files\nExec=\"@BIN@/marker.sh\" files %F\n"
     "Icon=@ROOT@/pictures/entry-icon.png\nMimeType=text/x-emberslate-test;\n"},
    {"ember-args.desktop",
     "Type=Application\nName=Ember Args\nExec=\"@BIN@/marker.sh\" args first\nIcon=ember-png\n"},
    {"ember-quiet.desktop",
     "Type=Application\nName=Ember Quiet\nExec=\"@BIN@/marker.sh\" quiet\nNoDisplay=true\n"},
    {"ember-gone.desktop",
     "Type=Application\nName=Ember Gone\nExec=\"@BIN@/marker.sh\" gone\nHidden=true\n"},
    {"ember-link.desktop", "Type=Link\nName=Ember Link\nURL=https://127.0.0.1/\n"},
};

// Defaults for the scheme and the file type, so opening an emberslate-test: URI reaches the Marker
// entry and a *.emberslatetest file reaches the Files entry.
constexpr const char* kMimeApps =
    "[Default Applications]\n"
    "x-scheme-handler/emberslate-test=org.emberslate.Marker.desktop\n"
    "text/x-emberslate-test=ember-files.desktop\n";

// The tree's own file types, compiled into its MIME database beside the system's (which
// gdk-pixbuf needs to recognise pictures).
constexpr const char* kMimePackage = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="text/x-emberslate-test">
    <comment>EmberSlate test document</comment>
    <glob pattern="*.emberslatetest"/>
  </mime-type>
  <mime-type type="text/x-emberslate-icon">
    <comment>EmberSlate test picture</comment>
    <glob pattern="*.emberslateicon"/>
  </mime-type>
</mime-info>
)xml";
// Linked into the tree as sys/mime, so the system's database is found through XDG_DATA_DIRS, which
// points only at sys.
constexpr const char* kSystemMime = "/usr/share/mime";

// An icon theme's folder, relative to the root, and the text of its index.theme.
struct Theme {
  const char* path;  // from the root
  const char* index;
};

// EmberTest, the theme named in the GTK settings, inherits EmberBase and then EmberOther.
// EmberBase names EmberGhost, which has no folder here, so a lookup has to skip a missing parent.
// hicolor is the last theme.
constexpr Theme kThemes[] = {
    {"data/icons/EmberTest",
     "[Icon Theme]\nName=Ember Test\nInherits=EmberBase,EmberOther\n"
     "Directories=16x16/apps,48x48/apps,scalable/apps\n\n"
     "[16x16/apps]\nSize=16\nType=Fixed\n\n"
     "[48x48/apps]\nSize=48\nType=Fixed\n\n"
     "[scalable/apps]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n"},
    {"sys/icons/EmberBase",
     "[Icon Theme]\nName=Ember Base\nInherits=EmberGhost\nDirectories=32x32/apps\n\n"
     "[32x32/apps]\nSize=32\n"},
    {"sys/icons/EmberOther",
     "[Icon Theme]\nName=Ember Other\nDirectories=32x32/apps\n\n"
     "[32x32/apps]\nSize=32\n"},
    {"sys/icons/hicolor",
     "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n"},
};

// A solid-colour PNG to write: its place, its size and the 0xRRGGBBAA colour that fills it.
struct Png {
  const char* path;  // from the root
  int width;
  int height;
  uint32_t colour;
};

// ember-sized exists at 48 and at 16 in different colours, so a test can see which size was
// chosen. ember-both exists in EmberTest and EmberBase, so the child theme's copy should win.
// ember-wide is 48×24, to test centring in a square.
constexpr Png kPngs[] = {
    {"data/icons/EmberTest/48x48/apps/ember-png.png", 48, 48, kRed},
    {"data/icons/EmberTest/48x48/apps/ember-sized.png", 48, 48, kRed},
    {"data/icons/EmberTest/16x16/apps/ember-sized.png", 16, 16, kCyan},
    {"data/icons/EmberTest/48x48/apps/ember-both.png", 48, 48, kYellow},
    {"data/icons/EmberTest/48x48/apps/ember-wide.png", 48, 24, kWhite},
    {"data/icons/EmberTest/48x48/apps/text-x-emberslate-icon.png", 48, 48, kOrange},
    {"sys/icons/EmberBase/32x32/apps/ember-inherited.png", 32, 32, kBlue},
    {"sys/icons/EmberBase/32x32/apps/ember-both.png", 32, 32, kBlue},
    {"sys/icons/EmberBase/32x32/apps/text-x-generic.png", 32, 32, kGrey},
    {"sys/icons/hicolor/48x48/apps/ember-hicolor.png", 48, 48, kCyan},
    {"sys/icons/hicolor/48x48/apps/folder.png", 48, 48, kBrown},
    {"pictures/entry-icon.png", 64, 64, kPurple},
    {"pictures/photo.png", 40, 40, kWhite},
};

// The scalable SVG icon, filled with the same green as kGreen.
constexpr const char* kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
    "<rect width=\"16\" height=\"16\" fill=\"#00ff00\"/></svg>\n";

// The icon for the pixmaps fallback folder, which holds no theme.
constexpr const char* kXpm =
    "/* XPM */\nstatic char *ember_pixmap[] = {\n\"4 4 1 1\",\n\". c #FF00FF\",\n\"....\",\n"
    "\"....\",\n\"....\",\n\"....\"};\n";

// Replaces every occurrence of each placeholder with a folder under root. For example, with root
// "/tmp/r", "@BIN@/marker.sh" becomes "/tmp/r/home/bin/marker.sh".
std::string fill(std::string text, const std::string& root) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"@BIN@", root + "/home/bin"},
                                 {"@MARKERS@", root + "/markers"},
                                 {"@ROOT@", root}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      // Searching on after the inserted text means a replacement that itself contains the
      // placeholder is not expanded again, so the loop always ends.
      at += to.size();
    }
  }
  return text;
}

// Writes data to root/relative with the given mode, making parent folders first. Returns the error
// message, or empty on success, so make() can chain calls on an empty err.
std::string writeAt(const std::string& root, const std::string& relative, std::string_view data,
                    mode_t mode = 0644) {
  const std::string path = root + "/" + relative;
  if (auto made = base::MakeDirs(base::DirName(path), 0755); !made) return made.error().message();
  if (auto written = base::WriteFile(path, data, mode); !written) {
    return written.error().message();
  }
  return {};
}

// Saves a width × height RGBA picture with 8 bits per sample, filled with png.colour, at path.
// Returns a message naming the path on failure, else empty.
std::string writePng(const std::string& path, const Png& png) {
  if (auto made = base::MakeDirs(base::DirName(path), 0755); !made) return made.error().message();
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, png.width, png.height);
  // gdk_pixbuf_fill takes a 0xRRGGBBAA value, the same form as the header's colour constants.
  gdk_pixbuf_fill(pixbuf, png.colour);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = "save " + path + ": " + error->message;
    g_error_free(error);
    return message;
  }
  return {};
}

}  // namespace

// The function-local static is built once, on the first call, and never deleted, so the desktop
// outlives every test. A failure is kept in problem_ rather than thrown.
Desktop& Desktop::Get() {
  static Desktop* desktop = [] {
    auto* d = new Desktop();
    d->problem_ = d->make();
    return d;
  }();
  return *desktop;
}

// Returns empty on success, or the first error's message. Every step after the environment check
// runs only while err is still empty, so later files are skipped once one write fails.
std::string Desktop::make() {
  auto root = base::MakePrivateDir(base::TempDir(), "emberslate-gio-");
  if (!root) return root.error().message();
  root_ = *root;
  // Removed when the process ends, after the tests.
  static const std::string removed_at_exit = root_;
  // atexit takes a plain function, so the lambda cannot capture; it reads the path from the static
  // copy above.
  std::atexit([] { (void)base::RemoveAll(removed_at_exit); });

  // Before anything else touches GLib in this process.
  const std::pair<const char*, std::string> env[] = {
      {"HOME", Path("home")},
      {"XDG_DATA_HOME", Path("data")},
      {"XDG_DATA_DIRS", Path("sys")},
      {"XDG_CONFIG_HOME", Path("config")},
      {"XDG_CONFIG_DIRS", Path("etc-xdg")},
      {"XDG_CACHE_HOME", Path("cache")},
      {"PATH", Path("path") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
      // No desktop services: local files only, settings in memory.
      {"GIO_USE_VFS", "local"},
      {"GSETTINGS_BACKEND", "memory"},
  };
  // Overwrites inherited values. PATH puts the tree's path folder first, so its xdg-open is found
  // before the system's.
  for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  // GLib caches these folders at first use. If they differ from the tree, something in the process
  // already called GLib, and the variables set above have no effect on it.
  if (g_get_user_data_dir() != Path("data") || g_get_home_dir() != Path("home")) {
    return "GLib read the XDG folders before the test desktop was made; run each GIO test in a "
           "process of its own (ctest does) or only the GIO suites together";
  }

  // Folders the later writes do not create through their files, made so that they exist even when
  // empty.
  for (const char* dir :
       {"home/bin", "markers", "config/gtk-3.0", "etc-xdg", "cache", "files", "sys"}) {
    if (auto made = base::MakeDirs(Path(dir), 0755); !made) return made.error().message();
  }
  // Written executable (0755) because the entries' Exec= runs the script directly.
  std::string err = writeAt(root_, "home/bin/marker.sh", fill(kScript, root_), 0755);
  if (err.empty()) {
    // xdg-open, found on PATH, records like the script under the tag "xdg-open".
    err = writeAt(root_, "path/xdg-open",
                  fill("#!/bin/sh\nexec \"@BIN@/marker.sh\" xdg-open \"$@\"\n", root_), 0755);
  }
  for (const Entry& e : kEntries) {
    if (err.empty()) {
      err = writeAt(root_, std::string("data/applications/") + e.file,
                    fill(std::string("[Desktop Entry]\n") + e.body, root_));
    }
  }
  if (err.empty()) err = writeAt(root_, "config/mimeapps.list", kMimeApps);
  if (err.empty()) {
    err = writeAt(root_, "config/gtk-3.0/settings.ini",
                  "[Settings]\ngtk-icon-theme-name = EmberTest\n");
  }
  if (err.empty()) err = writeAt(root_, "data/mime/packages/emberslate-test.xml", kMimePackage);
  // Compiled only after the package file above exists, because update-mime-database reads
  // data/mime/packages.
  if (err.empty()) err = compileMime();
  for (const Theme& t : kThemes) {
    if (err.empty()) err = writeAt(root_, std::string(t.path) + "/index.theme", t.index);
  }
  // writePng takes a full path, so the relative path goes through Path first.
  for (const Png& p : kPngs) {
    if (err.empty()) err = writePng(Path(p.path), p);
  }
  if (err.empty()) err = writeAt(root_, "data/icons/EmberTest/scalable/apps/ember-svg.svg", kSvg);
  if (err.empty()) err = writeAt(root_, "sys/pixmaps/ember-pixmap.xpm", kXpm);
  if (err.empty()) err = writeAt(root_, "files/doc.emberslatetest", "a document\n");
  if (err.empty()) err = writeAt(root_, "files/pic.emberslateicon", "a picture\n");
  return err;
}

// Needs the system's compiled database. Links it into sys/mime, then runs update-mime-database on
// the tree's data/mime with a 60 s limit. The message on failure carries the tool's standard
// error.
std::string Desktop::compileMime() const {
  if (!base::Exists(std::string(kSystemMime) + "/mime.cache")) {
    return std::string(kSystemMime) + " has no MIME database: install shared-mime-info";
  }
  // symlink fails when sys/mime already exists; here the root is newly made, so sys holds nothing
  // yet.
  if (::symlink(kSystemMime, Path("sys/mime").c_str()) != 0) return "symlink sys/mime failed";
  ProcessRunner runner;
  RunResult r =
      runner.Run(Command{.program = "/usr/bin/update-mime-database", .args = {Path("data/mime")}},
                 std::chrono::seconds(60));
  if (auto status = RunStatus(r); !status) {
    return "update-mime-database (from shared-mime-info): " + status.error().message() + " " +
           r.err;
  }
  return {};
}

// Removing both before a run stops a marker or release file left by an earlier run of the same tag
// from being taken for this one. Errors, such as a missing file, are ignored.
void Desktop::Clear(const std::string& tag) const {
  ::unlink(Path("markers/" + tag).c_str());
  ::unlink(Path("markers/" + tag + ".release").c_str());
}

// The script only checks that this empty file exists, polling every 0.05 s for at most 600 rounds,
// which is 30 s.
void Desktop::Release(const std::string& tag) const {
  (void)base::WriteFile(Path("markers/" + tag + ".release"), "", 0644);
}

bool Desktop::Written(const std::string& tag) const { return base::Exists(Path("markers/" + tag)); }

// Polls every 5 ms for up to 20 s. The script renames a finished file into place, so the text read
// here is whole. Lines are parsed by key, with args kept in order; unknown lines are ignored, and
// a missing released line leaves the default true.
std::optional<Marker> Desktop::Wait(const std::string& tag) const {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Written(tag)) {
    if (std::chrono::steady_clock::now() > limit) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto text = base::ReadFile(Path("markers/" + tag));
  if (!text) return std::nullopt;
  Marker m;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(start, end - start);
    start = end + 1;
    if (line.starts_with("pwd=")) m.pwd = line.substr(4);
    // strtol yields 0 when the text after "sid=" is not a number.
    if (line.starts_with("sid=")) m.sid = std::strtol(line.c_str() + 4, nullptr, 10);
    if (line.starts_with("released=")) m.released = line.substr(9) == "yes";
    if (line.starts_with("arg=")) m.args.push_back(line.substr(4));
  }
  return m;
}

// Decodes with a PNG-only loader and copies pixels into 0xRRGGBBAA words, row by row. It reads
// through the rowstride, because rows may be padded. Returns nothing when the bytes do not decode
// or the samples are not 8 bits.
std::optional<Picture> DecodePNG(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::nullopt;
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                          png.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Picture> out;
  if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    Picture p{.width = gdk_pixbuf_get_width(pixbuf), .height = gdk_pixbuf_get_height(pixbuf)};
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const guchar* px = bytes + static_cast<size_t>(y) * stride + x * channels;
        // Pictures without alpha count as opaque. For example, a 3-channel pixel (255, 0, 0)
        // becomes 0xff0000ff, equal to kRed.
        const uint32_t alpha = channels == 4 ? px[3] : 0xff;
        p.pixels.push_back(uint32_t{px[0]} << 24 | uint32_t{px[1]} << 16 | uint32_t{px[2]} << 8 |
                           alpha);
      }
    }
    out = std::move(p);
  }
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return out;
}

}  // namespace emberslate::platform::linux_desktop::testdesktop
