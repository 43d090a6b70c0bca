# The Linux desktop's backends, included by the platform module's CMakeLists.txt on every host but
# the Mac. Each section appends its files to linux_sources, its libraries to linux_libs, its tests
# to linux_test_sources and the test fixtures that start its real component (also used by the
# black-box test and the benchmark of the Linux desktop) to linux_testenv_sources.

# --- D-Bus: the bus thread, media players (MPRIS), power and sessions (logind, session managers,
# --- the screensaver)
if(NOT TARGET PkgConfig::GIO)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
endif()
list(APPEND linux_sources linux/bus_thread.cc linux/mpris.cc linux/power.cc)
list(APPEND linux_libs PkgConfig::GIO)
list(APPEND linux_test_sources linux/bus_thread_test.cc linux/mpris_test.cc linux/power_test.cc)
list(APPEND linux_testenv_sources linux/dbus_test_env.cc)


# --- X11: key combinations and typing (XTest), the screen's power (DPMS)
if(NOT TARGET PkgConfig::X11)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
if(NOT TARGET PkgConfig::XTST)
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
endif()
if(NOT TARGET PkgConfig::XEXT)
  pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
endif()
list(APPEND linux_sources linux/x_keysyms.cc linux/x_input.cc)
list(APPEND linux_libs PkgConfig::X11 PkgConfig::XTST PkgConfig::XEXT)
list(APPEND linux_test_sources linux/x_keysyms_test.cc linux/x_input_test.cc)
list(APPEND linux_testenv_sources linux/x_test_env.cc)
# Xlib's headers define macros (None, Bool, Status, KeyPress, Success...) that would leak into
# the files a unity batch compiles after them.
set_source_files_properties(linux/x_input.cc linux/x_input_test.cc linux/x_keysyms_test.cc
                            linux/x_test_env.cc
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)


# --- Sound: the default sink (libpulse)
list(APPEND linux_sources linux/sink_volume.cc)
if(NOT TARGET PkgConfig::PULSE)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
endif()
list(APPEND linux_libs PkgConfig::PULSE)
list(APPEND linux_test_sources linux/sink_volume_test.cc)
list(APPEND linux_testenv_sources linux/pulse_test_env.cc)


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
list(APPEND linux_testenv_sources linux/gio_test_desktop.cc)
list(APPEND linux_test_sources
  linux/launcher_test.cc
  linux/icons_test.cc
  linux/autostart_test.cc
  linux/host_facts_test.cc)



# --- The computer: the backends above composed behind the program's platform interfaces
list(APPEND linux_sources linux/desktop.cc)
list(APPEND linux_test_sources linux/desktop_test.cc)
# Its constants share names with the backends' tests, and it includes Xlib's keysym macros.
set_source_files_properties(linux/desktop_test.cc PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
