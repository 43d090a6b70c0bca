list(APPEND importer_sources openemu/openemu.cc)
list(APPEND importer_tests openemu/openemu_test.cc)
