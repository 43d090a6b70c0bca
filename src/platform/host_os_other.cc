// The OS of every host but the Mac: the simulated Mac stands in for it.
#include "platform/os.h"

namespace emberslate::platform {

std::unique_ptr<OS> NewHostOS(logx::LogFunc logf) { return NewSimulatedMacOS(std::move(logf)); }

}  // namespace emberslate::platform
