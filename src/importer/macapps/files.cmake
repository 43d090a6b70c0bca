list(APPEND importer_sources macapps/macapps.cc)
list(APPEND importer_tests macapps/macapps_test.cc)
