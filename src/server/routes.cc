/*
 * Checks the route table so that no single service is handed the same pattern twice.
 */
#include "server/routes.h"

#include <set>
#include <utility>

#include "base/text.h"

namespace emberslate::server {

base::Result<void> Routes::Check() const {
  std::set<std::pair<bool, std::string>> seen;  // (settings service, pattern)
  for (const Route& r : routes_) {
    for (const bool admin : {false, true}) {
      // A kBoth route counts for both services, so it clashes with the same pattern on either one.
      const bool served = r.on == On::kBoth || (r.on == On::kAdmin) == admin;
      if (served && !seen.insert({admin, r.pattern}).second) {
        return base::Fail(base::Errorf("route {} is registered twice", base::Quote(r.pattern)));
      }
    }
  }
  return {};
}

}  // namespace emberslate::server
