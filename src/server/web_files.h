// The web files embedded into the program at build time (the folder web/), read-only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace emberslate::server {

class WebFiles {
 public:
  explicit WebFiles(std::map<std::string, std::string_view> files) : files_(std::move(files)) {}

  // The bytes of `name` ("index.html", "icons/icon-192.png"), or nothing.
  std::optional<std::string_view> Read(std::string_view name) const {
    const auto it = files_.find(std::string(name));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string_view> files_;
};

// The files of web/ as this build embedded them.
const WebFiles& EmbeddedWeb();

}  // namespace emberslate::server
