/*
 * Loads libcurl at run time with dlopen, binds each libcurl function the updater calls into one
 * static CurlApi table, and runs libcurl's global set-up. LoadCurl keeps the result of the first
 * attempt, success or failure, so later calls neither retry nor load the library again.
 */
#include "update/curl_api.h"

#include <dlfcn.h>

namespace emberslate::update {

namespace {

using internal::kCurlLibrary;

template <class F>
bool bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

base::Result<const CurlApi*> load() {
  // RTLD_LOCAL keeps libcurl's symbols out of the global namespace, so they are reached only
  // through the pointers bound below.
  void* lib = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return base::Fail(base::Errorf("cannot load {}: {}", kCurlLibrary, why ? why : "unknown"));
  }
  // Static so the returned pointer stays valid after load() returns.
  static CurlApi a;
  if (!bind(lib, "curl_global_init", a.global_init) || !bind(lib, "curl_easy_init", a.easy_init) ||
      !bind(lib, "curl_easy_cleanup", a.easy_cleanup) ||
      !bind(lib, "curl_easy_setopt", a.easy_setopt) ||
      !bind(lib, "curl_easy_getinfo", a.easy_getinfo) ||
      !bind(lib, "curl_easy_perform", a.easy_perform) ||
      !bind(lib, "curl_easy_strerror", a.easy_strerror) || !bind(lib, "curl_url", a.url) ||
      !bind(lib, "curl_url_cleanup", a.url_cleanup) || !bind(lib, "curl_url_set", a.url_set) ||
      !bind(lib, "curl_url_get", a.url_get) || !bind(lib, "curl_free", a.free)) {
    return base::Fail(base::Errorf("{} lacks a function the updater uses", kCurlLibrary));
  }
  if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return base::Fail(base::Errorf("{}: global set-up failed", kCurlLibrary));
  }
  return &a;
}

}  // namespace

base::Result<const CurlApi*> LoadCurl() {
  // The static local is initialised once even when threads race, so load() and global_init run
  // only once.
  static const base::Result<const CurlApi*> api = load();
  return api;
}

}  // namespace emberslate::update
