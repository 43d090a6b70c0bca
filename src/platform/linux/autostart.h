// Starting EmberSlate when the user signs in to the Linux desktop: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/emberslate.desktop, which the session starts in the background
// (with -background) at every sign-in. Desktops that honour the XDG autostart folder (GNOME, KDE
// Plasma, Xfce, Cinnamon, MATE, LXQt...) all read it.
//
// An Autostart only names the file; every method may be called from any thread, and callers that
// change the setting from several threads at once get the last change.
#pragma once

#include <string>

#include "base/error.h"

namespace emberslate::platform::linux_desktop {

// The entry's file name in the autostart folder.
inline constexpr const char* kAutostartFile = "emberslate.desktop";

enum class AtSignIn {
  kStay,   // not started at sign-in
  kStart,  // started in the background at sign-in
};

class Autostart {
 public:
  // `config_home` is the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
  explicit Autostart(std::string config_home);

  // The entry's path.
  const std::string& Path() const { return path_; }

  // kStart writes the entry (the folder made with 0755, the file with 0644, replaced atomically)
  // so that it runs `executable` -background; kStay removes it (nothing to remove is fine).
  // Fails with the write or remove error, or "the program's path is not absolute" for kStart.
  base::Result<void> Set(AtSignIn when, const std::string& executable);

  // Whether the session would start the entry: it exists, is readable, is not Hidden=true and
  // has not X-GNOME-Autostart-enabled=false (what GNOME's settings write to switch it off).
  bool Enabled() const;

 private:
  const std::string path_;
};

}  // namespace emberslate::platform::linux_desktop
