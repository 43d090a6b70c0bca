/*
 * Lists, looks up and quotes the desktop's application entries through GIO. DesktopApps asks GIO
 * for every app info, keeps those that listed() accepts, copies each into a DesktopApp, pairs it
 * with a case-folded name and sorts by that key, then by id. DesktopAppByName searches that same
 * sorted list, so it returns the first match in that order. DesktopAppByID goes straight to GIO,
 * so it also finds entries the menus hide. DesktopExecArgument stands apart: it quotes one
 * argument for an Exec= line.
 */
#include "platform/linux/desktop_apps.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>

#include "platform/linux/gio_refs.h"

namespace emberslate::platform::linux_desktop {

namespace {

using gio_refs::Ref;
using gio_refs::Take;

// The GIO getters may return null, and a std::string must not be built from null; null becomes the
// empty string.
std::string appText(const char* text) { return text == nullptr ? std::string() : text; }

// The Icon string is newly allocated by GIO for the caller, so it goes through Take; the other
// getters' strings belong to the info and are copied by appText.
DesktopApp describeApp(GDesktopAppInfo* info) {
  GAppInfo* app = G_APP_INFO(info);
  return DesktopApp{
      .id = appText(g_app_info_get_id(app)),
      .name = appText(g_app_info_get_name(app)),
      .icon = Take(g_desktop_app_info_get_string(info, G_KEY_FILE_DESKTOP_KEY_ICON)),
      .exec = appText(g_app_info_get_commandline(app)),
      .file = appText(g_desktop_app_info_get_filename(info)),
  };
}

// Whether the menus list the entry. GIO already drops Hidden entries and those of other types;
// should_show adds NoDisplay and OnlyShowIn/NotShowIn against $XDG_CURRENT_DESKTOP.
bool listed(GAppInfo* app) {
  if (!G_IS_DESKTOP_APP_INFO(app) || !g_app_info_should_show(app)) return false;
  GDesktopAppInfo* info = G_DESKTOP_APP_INFO(app);
  if (g_desktop_app_info_get_is_hidden(info) || g_desktop_app_info_get_nodisplay(info)) {
    return false;
  }
  // Only Type=Application passes, so Link and Directory entries are dropped here.
  const std::string type = Take(g_desktop_app_info_get_string(info, G_KEY_FILE_DESKTOP_KEY_TYPE));
  return type == G_KEY_FILE_DESKTOP_TYPE_APPLICATION;
}

// Case folding reads its input as UTF-8, so text from outside is made valid first.
std::string caseKey(std::string_view text) {
  // Invalid bytes are replaced with U+FFFD; the explicit length means the view need not end in a
  // NUL.
  const std::string valid = Take(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  // Folding rather than lowering makes "Straße" and "STRASSE" give the same key, "strasse".
  return Take(g_utf8_casefold(valid.c_str(), -1));
}

}  // namespace

std::vector<DesktopApp> DesktopApps() {
  std::vector<std::pair<std::string, DesktopApp>> keyed;
  // Each listed info holds a reference, and g_list_free_full drops them after the loop;
  // describeApp has already copied every string into std::string by then.
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* app = static_cast<GAppInfo*>(l->data);
    if (!listed(app)) continue;
    DesktopApp d = describeApp(G_DESKTOP_APP_INFO(app));
    std::string key = caseKey(d.name);
    keyed.emplace_back(std::move(key), std::move(d));
  }
  g_list_free_full(all, g_object_unref);
  // Ties in the folded name fall back to the id, so two "Terminal" entries with ids a.desktop and
  // b.desktop always come out a first.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.id < b.second.id;
  });
  std::vector<DesktopApp> out;
  out.reserve(keyed.size());
  for (auto& [key, app] : keyed) out.push_back(std::move(app));
  return out;
}

std::optional<DesktopApp> DesktopAppByID(std::string_view id) {
  if (id.empty()) return std::nullopt;
  std::string desktop_id(id);
  // "firefox" becomes "firefox.desktop"; an id that already ends in ".desktop" is used as given.
  if (!desktop_id.ends_with(".desktop")) desktop_id += ".desktop";
  const Ref<GDesktopAppInfo> info(g_desktop_app_info_new(desktop_id.c_str()));
  if (!info) return std::nullopt;
  return describeApp(info.get());
}

std::optional<DesktopApp> DesktopAppByName(std::string_view name) {
  const std::string want = caseKey(name);
  // An empty name, or one that folds to nothing, matches nothing rather than every nameless entry.
  if (want.empty()) return std::nullopt;
  for (DesktopApp& app : DesktopApps()) {
    if (caseKey(app.name) == want) return std::move(app);
  }
  return std::nullopt;
}

std::string DesktopExecArgument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted so that it still counts as one argument: it becomes "".
  const bool quoted = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quoted) out.push_back('"');
  for (char c : arg) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    // For example, `50% off` contains a space and becomes "50%% off", and `a$b` becomes "a\$b".
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  if (quoted) out.push_back('"');
  return out;
}

}  // namespace emberslate::platform::linux_desktop
