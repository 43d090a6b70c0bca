/*
 * Joins a capability report into one log line, one "name: backend" part per entry separated by ";
 * ", with the unavailable reason in parentheses when there is one and the fix never included.
 */
#include "platform/computer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace emberslate::platform {

std::string CapabilityLine(const std::vector<Capability>& report) {
  std::vector<std::string> parts;
  parts.reserve(report.size());
  for (const Capability& c : report) {
    std::string part = fmt::format("{}: {}", c.name, c.backend);
    if (!c.unavailable.empty()) part += fmt::format(" (unavailable: {})", c.unavailable);
    parts.push_back(std::move(part));
  }
  return fmt::format("capabilities: {}", fmt::join(parts, "; "));
}

}  // namespace emberslate::platform
