// A desktop of its own for the tests of the GIO backends: a temporary tree that the XDG variables
// (HOME, XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CONFIG_HOME, XDG_CONFIG_DIRS) point at, holding
// - desktop entries whose Exec= runs a recording script (bin/marker.sh), which writes a marker
//   file named after its first argument with its working folder, its session and its other
//   arguments, and, for a first argument beginning with "hold", waits for a release file first;
// - a mimeapps.list sending the scheme emberslate-test: and the file type text/x-emberslate-test
//   (files named *.emberslatetest) to those entries; the tree's MIME database holds its own types
//   (compiled with shared-mime-info's update-mime-database) beside the system's;
// - icon themes (EmberTest inheriting EmberBase and EmberOther, hicolor, a pixmaps folder) with
//   PNG, SVG and XPM icons, each of one solid colour so a test can tell which file was drawn;
// - an xdg-open on PATH that records its arguments like the script.
//
// GLib reads the XDG variables once per process, at its first use, so Get() must come before any
// GLib call of the process: a test fixture calls it in SetUp. The tree is made once per process
// and removed when the process ends. Tests call it from their main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emberslate::platform::linux_desktop::testdesktop {

// Solid colours of the test icons, as 0xRRGGBBAA.
inline constexpr uint32_t kRed = 0xff0000ff;      // EmberTest's ember-png, ember-sized at 48
inline constexpr uint32_t kGreen = 0x00ff00ff;    // EmberTest's ember-svg (SVG)
inline constexpr uint32_t kBlue = 0x0000ffff;     // EmberBase's ember-inherited
inline constexpr uint32_t kYellow = 0xffff00ff;   // ember-both in EmberTest (EmberBase: kBlue)
inline constexpr uint32_t kCyan = 0x00ffffff;     // hicolor's ember-hicolor, ember-sized at 16
inline constexpr uint32_t kMagenta = 0xff00ffff;  // pixmaps/ember-pixmap.xpm
inline constexpr uint32_t kGrey = 0x808080ff;     // EmberBase's text-x-generic
inline constexpr uint32_t kOrange = 0xff8000ff;   // EmberTest's text-x-emberslate-icon
inline constexpr uint32_t kPurple = 0x8000ffff;   // pictures/entry-icon.png (an absolute Icon=)
inline constexpr uint32_t kBrown = 0x804000ff;    // hicolor's folder
inline constexpr uint32_t kWhite = 0xffffffff;    // pictures/photo.png; EmberTest's ember-wide

// What the recording script wrote.
struct Marker {
  std::string pwd;
  long sid = 0;          // the session it ran in
  bool released = true;  // false: a "hold" run was never released (it gave up waiting)
  std::vector<std::string> args;
};

class Desktop {
 public:
  // The process's desktop, made and pointed at on first use.
  static Desktop& Get();
  // Why the desktop cannot serve (it could not be made, or GLib had read other XDG folders
  // before); empty when it can. Fixtures assert it is empty.
  const std::string& problem() const { return problem_; }

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string Home() const { return Path("home"); }
  std::string ConfigHome() const { return Path("config"); }
  // The recording script (under the home folder: "~/bin/marker.sh").
  std::string Script() const { return Path("home/bin/marker.sh"); }

  // Forgets the marker of `tag` (and its release file) before a run that is to write it.
  void Clear(const std::string& tag) const;
  // Lets a "hold" run of `tag` go on.
  void Release(const std::string& tag) const;
  // Whether the marker of `tag` exists now.
  bool Written(const std::string& tag) const;
  // The marker of `tag` once the script has written it, waiting up to 20 s; nothing when it
  // never comes.
  std::optional<Marker> Wait(const std::string& tag) const;

 private:
  Desktop() = default;
  std::string make();
  std::string compileMime() const;

  std::string root_;
  std::string problem_;
};

// The picture of PNG bytes: its size and pixels.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBBAA, row by row
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
std::optional<Picture> DecodePNG(const std::string& png);

}  // namespace emberslate::platform::linux_desktop::testdesktop
