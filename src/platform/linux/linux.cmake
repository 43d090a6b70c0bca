# The Linux desktop's backends, included by the platform module's CMakeLists.txt on every host but
# the Mac. Each section appends its files to linux_sources, its libraries to linux_libs and its
# tests to linux_test_sources.

# --- D-Bus: the bus thread, media players (MPRIS), power and sessions (logind, session managers,
# --- the screensaver)
if(NOT TARGET PkgConfig::GIO)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
endif()
list(APPEND linux_sources linux/bus_thread.cc linux/mpris.cc linux/power.cc)
list(APPEND linux_libs PkgConfig::GIO)
list(APPEND linux_test_sources linux/dbus_test_env.cc linux/bus_thread_test.cc linux/mpris_test.cc
            linux/power_test.cc)


# --- X11: key combinations and typing (XTest), the screen's power (DPMS)


# --- Sound: the default sink (libpulse)


# --- GIO: desktop entries and launching, URIs and files, icons, the autostart entry


