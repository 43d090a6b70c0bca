list(APPEND importer_sources epic/epic.cc)
list(APPEND importer_tests epic/epic_test.cc)
