// Facts about the Linux computer that the settings page and the phones show. Reads small system
// files on every call; every function may be called from any thread.
#pragma once

#include <string>

namespace emberslate::platform::linux_desktop {

// Where systemd keeps the computer's descriptive name (hostnamectl set-hostname --pretty).
inline constexpr const char* kMachineInfoPath = "/etc/machine-info";

// The computer's name as its owner gave it: PRETTY_HOSTNAME of the machine-info file at
// `machine_info` when it is set and not blank ("Ann's Laptop"), else the host name ("ann-laptop"),
// else "Linux".
std::string ComputerName(const std::string& machine_info = kMachineInfoPath);

}  // namespace emberslate::platform::linux_desktop
