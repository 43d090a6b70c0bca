#include "app/stand_in.h"

namespace emberslate::app {

base::Result<std::shared_ptr<const netutil::InterfaceLister>> HostShownInterfaces() {
  return std::shared_ptr<const netutil::InterfaceLister>();
}

void ShowAddress(const std::string&) {}

}  // namespace emberslate::app
