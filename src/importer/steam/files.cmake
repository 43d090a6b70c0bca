list(APPEND importer_sources steam/steam.cc)
list(APPEND importer_tests steam/steam_test.cc)
