/*
 * Reads and writes the per-user desktop entry that a sign-in session starts. Set either builds the
 * entry in memory with GLib's key file, makes its folder and writes it atomically, or unlinks it.
 * Enabled loads the same file back and applies its Hidden and X-GNOME-Autostart-enabled keys. Both
 * methods work only through path_, which is fixed at construction, so they share no other state
 * and need no call order.
 */
#include "platform/linux/autostart.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "platform/linux/desktop_apps.h"
#include "platform/linux/gio_refs.h"

namespace emberslate::platform::linux_desktop {

namespace {

using gio_refs::KeyFileRef;
using gio_refs::Take;

// The program's own option for a start at sign-in: it stays in the tray without opening a window.
constexpr const char* kBackgroundOption = "-background";

// The entry's boolean `key`; `fallback` when it is missing or not a boolean.
bool entryBool(GKeyFile* keys, const char* key, bool fallback) {
  // A missing group, a missing key or a value that is not a boolean all set error, so each of
  // these cases gives the fallback rather than v.
  GError* error = nullptr;
  const gboolean v = g_key_file_get_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, key, &error);
  if (error != nullptr) {
    g_error_free(error);
    return fallback;
  }
  return v != FALSE;
}

}  // namespace

// Two joins give <config_home>/autostart/emberslate.desktop, so "/home/u/.config" becomes
// "/home/u/.config/autostart/emberslate.desktop".
Autostart::Autostart(std::string config_home)
    : path_(base::JoinPath(base::JoinPath(config_home, "autostart"), kAutostartFile)) {}

base::Result<void> Autostart::Set(AtSignIn when, const std::string& executable) {
  if (when == AtSignIn::kStay) {
    // ENOENT means there was no entry, so removing nothing counts as success; any other errno,
    // such as a permission error, is reported with the path.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      return base::Fail(base::PathError("remove", path_, errno));
    }
    return {};
  }
  // Checked only for kStart: kStay ignores executable, so an empty one is accepted there.
  if (!executable.starts_with("/")) return base::Fail("the program's path is not absolute");
  const KeyFileRef keys(g_key_file_new());
  GKeyFile* k = keys.get();
  const char* g = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(k, g, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(k, g, G_KEY_FILE_DESKTOP_KEY_VERSION, "1.0");
  g_key_file_set_string(k, g, G_KEY_FILE_DESKTOP_KEY_NAME, "EmberSlate");
  g_key_file_set_string(k, g, G_KEY_FILE_DESKTOP_KEY_COMMENT,
                        "Serves EmberSlate to your paired phones");
  // DesktopExecArgument makes the path one Exec= argument and the option follows after a space, so
  // /opt/emberslate/emberslate yields Exec=/opt/emberslate/emberslate -background.
  const std::string exec = DesktopExecArgument(executable) + " " + kBackgroundOption;
  g_key_file_set_string(k, g, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
  g_key_file_set_boolean(k, g, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  // The whole file is rewritten, so a Hidden key or a false value left in the old entry is dropped
  // and Enabled reads true again.
  g_key_file_set_boolean(k, g, "X-GNOME-Autostart-enabled", TRUE);
  const std::string data = Take(g_key_file_to_data(k, nullptr, nullptr));

  // The folder is made only after the text is ready; a configuration path that is a regular file
  // fails here.
  if (auto made = base::MakeDirs(base::DirName(path_), 0755); !made) {
    return base::Fail(made.error());
  }
  return base::WriteFileAtomic(path_, data, 0644);
}

bool Autostart::Enabled() const {
  const KeyFileRef keys(g_key_file_new());
  // A missing, unreadable or malformed file reads as off, and the load error is not kept.
  if (!g_key_file_load_from_file(keys.get(), path_.c_str(), G_KEY_FILE_NONE, nullptr)) {
    return false;
  }
  if (!g_key_file_has_group(keys.get(), G_KEY_FILE_DESKTOP_GROUP)) return false;
  // Hidden defaults to false and the GNOME key to true, so an entry with neither key counts as on.
  return !entryBool(keys.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) &&
         entryBool(keys.get(), "X-GNOME-Autostart-enabled", true);
}

}  // namespace emberslate::platform::linux_desktop
