/*
 * Sends one HTTP(S) request on a fresh libcurl easy handle and gives back an Answer. Two write
 * callbacks fill it during the transfer: collect appends body bytes, and header parses each header
 * line into a lower-cased map. A transfer failure leaves status at 0 and puts curl's message in
 * error.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace emberslate::blackbox {

namespace {

// Returning fewer bytes than given makes curl abort the transfer, so the whole chunk is always
// accepted.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Lines without a colon, such as the status line and the closing blank line, are skipped, and a
// repeated name keeps its last value: "Content-Type: image/jpeg\r\n" becomes content-type →
// image/jpeg.
size_t header(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

}  // namespace

Answer Do(const Fetch& f) {
  static std::once_flag init;
  // curl_global_init must run once before any handle, whichever thread calls first.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Answer a;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : f.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, f.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, f.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Stops curl from using signals for its 20-second timeout, which it needs when several threads
  // call.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.headers);
  if (f.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // Any method other than GET or HEAD gets a body, even an empty one. curl reads it from f.body
  // during perform without copying.
  if (!f.body.empty() || (f.method != "GET" && f.method != "HEAD")) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, f.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(f.body.size()));
  }
  if (!f.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, f.ca_file.c_str());
  // The host! prefix makes curl read the value as an address, not an interface name. The string
  // lives outside the if so it outlasts perform.
  const std::string source = "host!" + f.source;
  if (!f.source.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, source.c_str());
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  } else {
    a.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return a;
}

}  // namespace emberslate::blackbox
