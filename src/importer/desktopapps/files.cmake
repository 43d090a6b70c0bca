# The Linux desktop's menu entries, read through the platform's GIO backend: on every host but the
# Mac, which has none.
if(APPLE)
  list(APPEND importer_sources desktopapps/none_mac.cc)
else()
  list(APPEND importer_sources desktopapps/desktopapps.cc)
  list(APPEND importer_tests desktopapps/desktopapps_test.cc)
endif()
