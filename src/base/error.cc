/*
 * Builds sentinel and wrapping errors, and matches identities along cause chains.
 */
#include "base/error.h"

namespace emberslate::base {

Error Error::Sentinel(std::string message) {
  Error e(std::move(message));
  // The new allocation's address is unique, and every copy shares the pointer.
  e.identity_ = std::make_shared<const char>('\0');
  return e;
}

Error Error::Wrapping(std::string message, const Error& cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

bool Error::Is(const Error& target) const {
  // Plain errors have no identity; without this check, two null identities would match.
  if (!target.identity_) return false;
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

}  // namespace emberslate::base
