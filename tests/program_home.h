// What the built program finds around it in a black-box test: a user whose home is a temporary
// folder, and a configuration whose three services listen on free ports.
#pragma once

#include <map>
#include <string>

#include "config/config.h"
#include "testing/temp_dir.h"

namespace emberslate::blackbox {

// The environment of a user whose home and XDG folders are inside `home`, with `journal` as the
// simulated Mac's journal. Callers add what their test needs (EMBERSLATE_DATA, say).
std::map<std::string, std::string> UserEnv(const testing::TempDir& home,
                                           const std::string& journal);

// The default configuration with the settings, phone and landing services on free ports.
config::Config ConfigOnFreePorts();

}  // namespace emberslate::blackbox
