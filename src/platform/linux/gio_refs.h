// Owning handles for the GLib and GObject values the desktop-entry, launching and icon code keeps
// beyond one statement, so that every early return lets go of them. Plain types; a handle belongs
// to whichever thread holds it.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace emberslate::platform::linux_desktop::gio_refs {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// A GObject reference (GAppInfo, GFile, GIcon, GdkPixbuf...), dropped when the handle goes.
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorRef = std::unique_ptr<GError, ErrorFree>;

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFileRef = std::unique_ptr<GKeyFile, KeyFileFree>;

struct CharsFree {
  void operator()(gchar* text) const { g_free(text); }
};
using CharsRef = std::unique_ptr<gchar, CharsFree>;

// The text of a string GLib handed over (nullptr: empty), which it then frees.
inline std::string Take(gchar* text) {
  const CharsRef owned(text);
  return text == nullptr ? std::string() : std::string(text);
}

// The message of a GError it then frees (nullptr: empty).
inline std::string TakeMessage(GError* error) {
  const ErrorRef owned(error);
  return error == nullptr ? std::string() : std::string(error->message);
}

}  // namespace emberslate::platform::linux_desktop::gio_refs
