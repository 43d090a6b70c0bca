// libcurl's name on every host but the Mac: its soname.
#include "update/curl_api.h"

namespace emberslate::update::internal {

const char* const kCurlLibrary = "libcurl.so.4";

}  // namespace emberslate::update::internal
