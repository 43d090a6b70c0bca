// The OS of a Mac: its real tools and native routines.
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

}  // namespace emberslate::platform
