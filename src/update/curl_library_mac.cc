// libcurl's name on the Mac, which ships it with the system.
#include "update/curl_api.h"

namespace emberslate::update::internal {

const char* const kCurlLibrary = "libcurl.4.dylib";

}  // namespace emberslate::update::internal
