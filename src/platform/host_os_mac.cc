// The computer of a Mac: its real tools and native routines, or the simulated Mac when asked for.
#include "platform/computer.h"
#include "platform/folders.h"
#include "platform/native_mac.h"
#include "platform/os.h"

namespace emberslate::platform {

std::unique_ptr<OS> NewHostOS(logx::LogFunc logf) {
  auto runner = std::make_shared<ProcessRunner>();
  return std::make_unique<OS>(OSOptions{.logf = std::move(logf),
                                        .tools = std::make_shared<ExecTools>(runner),
                                        .native = NewNative(MacRoutines()),
                                        .runner = runner,
                                        .home = HostEnv::FromProcess().home});
}

HostSystem ThisHostSystem() { return HostSystem::kMacOS; }

PlatformKind Available(PlatformKind wanted) {
  // The Linux desktop's parts are not built on the Mac.
  return wanted == PlatformKind::kLinuxDesktop ? PlatformKind::kSimulatedMac : wanted;
}

std::unique_ptr<Computer> NewComputer(const SessionChoice& session, logx::LogFunc logf) {
  if (Available(session.platform) == PlatformKind::kMac) return NewHostOS(std::move(logf));
  return NewSimulatedMacOS(std::move(logf));
}

}  // namespace emberslate::platform
