# LaunchBox: its library model, the readers of its XML files and the runner of its games.
list(APPEND importer_sources launchbox/launchbox.cc)
list(APPEND importer_tests launchbox/launchbox_test.cc)
