// The computer of every host but the Mac: the Linux desktop where the session probe found one, the
// simulated Mac otherwise.
#include "platform/computer.h"
#include "platform/linux/desktop.h"
#include "platform/os.h"

namespace emberslate::platform {

std::unique_ptr<OS> NewHostOS(logx::LogFunc logf) { return NewSimulatedMacOS(std::move(logf)); }

HostSystem ThisHostSystem() { return HostSystem::kOther; }

PlatformKind Available(PlatformKind wanted) {
  // The Mac exists only on macOS.
  return wanted == PlatformKind::kLinuxDesktop ? wanted : PlatformKind::kSimulatedMac;
}

std::unique_ptr<Computer> NewComputer(const SessionChoice& session, logx::LogFunc logf) {
  if (Available(session.platform) == PlatformKind::kLinuxDesktop) {
    if (auto desktop = linux_desktop::NewLinuxDesktop(session, logf)) return desktop;
    // Without its bus thread the desktop could do nothing; the simulated Mac at least answers.
    if (logf) logf("the Linux desktop could not start; the simulated Mac stands in for it");
  }
  return NewSimulatedMacOS(std::move(logf));
}

}  // namespace emberslate::platform
