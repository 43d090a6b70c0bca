// The computer of every host but the Mac: the Linux desktop where the session probe found one, the
// simulated Mac otherwise.
#include "platform/computer.h"
#include "platform/os.h"

namespace emberslate::platform {

std::unique_ptr<OS> NewHostOS(logx::LogFunc logf) { return NewSimulatedMacOS(std::move(logf)); }

HostSystem ThisHostSystem() { return HostSystem::kOther; }

PlatformKind Available(PlatformKind wanted) {
  // The Linux desktop's computer is not built in yet: until it is, the simulated Mac stands in
  // for it. (Its factory goes into NewComputer below, and this then gives `wanted` for it.) The
  // Mac exists only on macOS.
  (void)wanted;
  return PlatformKind::kSimulatedMac;
}

std::unique_ptr<Computer> NewComputer(const SessionChoice& session, logx::LogFunc logf) {
  // The Linux desktop's factory goes here, once Available gives kLinuxDesktop for it:
  //   if (Available(session.platform) == PlatformKind::kLinuxDesktop) return <its New>(session,
  //   logf);
  (void)session;
  return NewSimulatedMacOS(std::move(logf));
}

}  // namespace emberslate::platform
