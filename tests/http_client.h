// A small HTTP(S) client for black-box tests, on libcurl: one request per call, on its own
// connection, answers and failures as values. Any thread may call Fetch.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace emberslate::blackbox {

struct Fetch {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; a "Host" header replaces curl's own
  std::string body;                  // sent when not empty, or when the method is not GET
  std::string ca_file;               // the authority to trust for https; empty: the system's
  std::string source;                // the local IP address to send from; empty: any
};

struct Answer {
  long status = 0;                             // 0: no answer (see error)
  std::map<std::string, std::string> headers;  // names in lower case; the last value of each
  std::string body;
  std::string error;  // curl's complaint when there was no answer
};

Answer Do(const Fetch& fetch);

}  // namespace emberslate::blackbox
