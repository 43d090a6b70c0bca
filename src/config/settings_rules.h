// The rules of the settings record: what a submitted record must hold before it replaces the
// stored settings, and the name the pages show for this computer. The settings page submits the
// whole record; the checks run before anything is stored. Pure apart from the LaunchBox-folder
// test the caller hands in; safe to call from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace emberslate::config {

// Whether a folder holds LaunchBox. The importers know what LaunchBox looks like; configuration
// sits above them, so the caller passes their test in.
using LaunchBoxTest = std::function<bool(const std::string& folder)>;

// Checks a submitted settings record by the rules of the settings table (settings_table.h) and
// trims its texts in place. Gives none when it may be stored, else the first problem, in the
// rules' order: "ports must be three different numbers between 1024 and 65535", "PC name is too
// long" (over 40 characters once trimmed), "unknown theme" (the name must be one of kThemes
// exactly), "that folder doesn't contain LaunchBox (no Data\Platforms folder)" (a non-empty
// LaunchBox folder that `is_launchbox_root` refuses; an empty test refuses every folder).
base::Result<void> ValidateSettings(Settings& s, const LaunchBoxTest& is_launchbox_root);

// The name the pages show for this computer: the pcName setting, else `host_name` (the name the
// Mac gives itself), else "This PC".
std::string DisplayPCName(const Settings& s, std::string_view host_name);

}  // namespace emberslate::config
