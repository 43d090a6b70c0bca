/*
 * On a Mac, no interfaces are substituted, and the address shower does nothing.
 */
#include "app/stand_in.h"

namespace emberslate::app {

base::Result<std::shared_ptr<const netutil::InterfaceLister>> HostShownInterfaces() {
  return std::shared_ptr<const netutil::InterfaceLister>();
}

std::function<void(const std::string&)> AddressShower() {
  return [](const std::string&) {};
}

}  // namespace emberslate::app
