# The Linux desktop's backends, included by the platform module's CMakeLists.txt on every host but
# the Mac. Each section appends its files to linux_sources, its libraries to linux_libs and its
# tests to linux_test_sources.

# --- D-Bus: the bus thread, media players (MPRIS), power and sessions (logind, session managers,
# --- the screensaver)


# --- X11: key combinations and typing (XTest), the screen's power (DPMS)


# --- Sound: the default sink (libpulse)
list(APPEND linux_sources linux/sink_volume.cc)
if(NOT TARGET PkgConfig::PULSE)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
endif()
list(APPEND linux_libs PkgConfig::PULSE)
list(APPEND linux_test_sources linux/sink_volume_test.cc linux/pulse_test_env.cc)


# --- GIO: desktop entries and launching, URIs and files, icons, the autostart entry


