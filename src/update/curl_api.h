// libcurl, loaded when the updater first needs it. libcurl and what it pulls in (GnuTLS,
// Kerberos, LDAP, SSH, RTMP, p11-kit...) take about 4 MB of memory from the moment they are
// loaded, for an update check made once a day or less, so the program does not link it: the first
// transfer or address check loads it. Internal to the update module.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace emberslate::update {

// The functions of libcurl the updater uses.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_free) free = nullptr;
};

// libcurl, loaded and globally set up once (that set-up is not safe to race with other threads'
// first transfers); fails with "cannot load libcurl.so.4: …" when it cannot be loaded.
base::Result<const CurlApi*> LoadCurl();

namespace internal {

// The file name libcurl has on this host (curl_library_mac.cc, curl_library_other.cc).
extern const char* const kCurlLibrary;

}  // namespace internal

}  // namespace emberslate::update
