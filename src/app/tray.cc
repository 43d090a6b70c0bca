// What the settings page learns of the computer's permissions and capabilities, whether a folder
// takes new files, and the click queue of the status items.
#include <stdlib.h>
#include <unistd.h>

#include "app/app.h"
#include "base/files.h"
#include "platform/host.h"

namespace emberslate::app {

server::PermissionReport App::permissions() {
  server::PermissionReport report{.accessibility = os_->InputAllowed(),
                                  .accessibility_known = true,
                                  .app_bundle = !platform::RunningAppBundle().empty()};
  // The Mac's page knows its answer without the report (and the service leaves it out there);
  // elsewhere it asks the buses and servers, so it is gathered only where it is shown.
  if (platform_ != platform::PlatformKind::kLinuxDesktop) return report;
  for (platform::Capability& c : os_->Capabilities()) {
    report.capabilities.push_back({.name = std::move(c.name),
                                   .backend = std::move(c.backend),
                                   .unavailable = std::move(c.unavailable),
                                   .fix = std::move(c.fix)});
  }
  return report;
}

bool CanCreateFileIn(const std::string& folder) {
  std::string name = base::JoinPath(folder, ".emberslate-write-test-XXXXXX");
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  const bool closed = ::close(fd) == 0;
  const bool removed = ::unlink(name.c_str()) == 0;
  return closed && removed;
}

// ---- ClickQueue.

void ClickQueue::Push(int item) {
  {
    base::MutexLock lock(&mu_);
    if (closed_) return;
    clicks_.push_back(item);
  }
  cv_.Signal();
}

void ClickQueue::Close() {
  {
    base::MutexLock lock(&mu_);
    closed_ = true;
  }
  cv_.SignalAll();
}

std::optional<int> ClickQueue::Next() {
  base::MutexLock lock(&mu_);
  while (!closed_ && clicks_.empty()) cv_.Wait();
  if (closed_) return std::nullopt;
  const int item = clicks_.front();
  clicks_.pop_front();
  return item;
}

}  // namespace emberslate::app
