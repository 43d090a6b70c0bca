# The Linux desktop's backends, included by the platform module's CMakeLists.txt on every host but
# the Mac. Each section appends its files to linux_sources, its libraries to linux_libs and its
# tests to linux_test_sources.

# --- D-Bus: the bus thread, media players (MPRIS), power and sessions (logind, session managers,
# --- the screensaver)


# --- X11: key combinations and typing (XTest), the screen's power (DPMS)


# --- Sound: the default sink (libpulse)


# --- GIO: desktop entries and launching, URIs and files, icons, the autostart entry
if(NOT TARGET PkgConfig::GIO)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
endif()
if(NOT TARGET PkgConfig::GDKPIXBUF)
  pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
endif()
list(APPEND linux_sources
  linux/desktop_apps.cc
  linux/launcher.cc
  linux/icons.cc
  linux/autostart.cc
  linux/host_facts.cc)
list(APPEND linux_libs PkgConfig::GIO PkgConfig::GDKPIXBUF)
list(APPEND linux_test_sources
  linux/gio_test_desktop.cc
  linux/launcher_test.cc
  linux/icons_test.cc
  linux/autostart_test.cc
  linux/host_facts_test.cc)


