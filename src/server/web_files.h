// The web files embedded into the program at build time (the folder web/), read-only, each in the
// forms it may be sent in: as it is, and gzip and Brotli forms made at build time where they are
// worth it, each with a strong entity tag of its bytes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace emberslate::server {

// One body a file may be sent as.
struct WebBody {
  std::string_view bytes;
  // The strong entity tag of exactly `bytes`: the first 16 hexadecimal digits of their SHA-256,
  // quoted. A compressed form is another body, so it has a tag of its own.
  std::string etag;
};

// A file in the forms it is offered in. Cheap to copy: the bytes are never copied.
class WebFile {
 public:
  // Bytes that live as long as the program (the embedded table), with their gzip and Brotli
  // forms ("" where the file has none).
  static WebFile Static(std::string_view identity, std::string_view gzip, std::string_view br);
  // Keeps `bytes` of the file `name` and compresses them here, where that is worth it
  // (http::Precompress): for files made at start-up, and for tests' tables.
  static WebFile New(std::string_view name, std::string bytes);

  // The bytes as they are.
  const WebBody& Identity() const { return identity_; }
  // The form in content coding `coding` ("gzip", "br"), or null when the file has none.
  const WebBody* Coded(std::string_view coding) const;
  // Whether the file has any compressed form: then every answer with it varies by
  // Accept-Encoding.
  bool HasCodings() const { return !gzip_.bytes.empty() || !br_.bytes.empty(); }

 private:
  struct Owned {
    std::string identity, gzip, br;
  };
  WebFile(std::string_view identity, std::string_view gzip, std::string_view br,
          std::shared_ptr<const Owned> owned);

  WebBody identity_, gzip_, br_;
  std::shared_ptr<const Owned> owned_;  // what the views point into, for files made at run time
};

class WebFiles {
 public:
  // One file of the table generated at build time; "" where a form is missing.
  struct Embedded {
    std::string_view name, identity, gzip, br;
  };
  // The table generated at build time; its bytes live as long as the program.
  static WebFiles FromTable(std::span<const Embedded> table);

  // Files given by their bytes (tests' tables), copied and compressed here where that is worth
  // it.
  static WebFiles ForTest(const std::map<std::string, std::string_view>& files);

  // The bytes of `name` ("index.html", "icons/icon-192.png") as they are, or nothing (tests
  // compare what was served with it).
  std::optional<std::string_view> ReadForTest(std::string_view name) const;
  // The file `name` with its forms, or null.
  const WebFile* Find(std::string_view name) const;

 private:
  WebFiles() = default;

  std::map<std::string, WebFile, std::less<>> files_;
};

// The files of web/ as this build embedded them.
const WebFiles& EmbeddedWeb();

}  // namespace emberslate::server
