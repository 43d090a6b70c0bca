// For tests outside the update module: a release server on 127.0.0.1 over https, certified by an
// authority made at run time (its PEM file is what Checker::Options::ca_file or
// EMBERSLATE_UPDATE_CA names), and a release key pair made at run time that signs file entries as
// scripts/sign-release does.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/time.h"
#include "http/server.h"
#include "tlsutil/certs.h"
#include "tlsutil/manager.h"
#include "update/manifest.h"
#include "update/test_keys.h"

namespace emberslate::update::testing {

// A release key pair made at run time, with the entries it signs.
class ReleaseKey : public test::TestKey {
 public:
  std::string Public() const { return Pub(); }
  std::string PublicBase64() const { return test::Base64(Pub()); }

  // An entry of `version` for `content` served at `url`, signed.
  File Entry(std::string_view version, std::string name, std::string_view content, std::string url,
             std::string kind = "dmg", std::string arch = "universal") const {
    return Signed(version, File{.name = std::move(name),
                                .kind = std::move(kind),
                                .arch = std::move(arch),
                                .size = static_cast<int64_t>(content.size()),
                                .sha256 = base::Sha256Hex(content),
                                .url = std::move(url)});
  }
};

// Serves what a test puts on it, over https on 127.0.0.1.
class ReleaseServer {
 public:
  // `folder` receives the authority's PEM file.
  explicit ReleaseServer(const std::string& folder) : runtime_(1) {
    const base::Time now = base::Time::Now();
    auto ca = tlsutil::NewCA(now, "release-test");
    if (!ca) return;
    auto cert = tlsutil::Issue(*ca, now, {"127.0.0.1"}, {"localhost"});
    if (!cert) return;
    cert_ = *cert;
    ca_file_ = base::JoinPath(folder, "release-ca.pem");
    (void)base::WriteFile(ca_file_, tlsutil::PemEncode("CERTIFICATE", ca->der), 0644);
    auto server = http::Server::New(
        runtime_, "127.0.0.1:0",
        [this](http::Request& req, http::Response& resp) { serve(req, resp); },
        {.certificate = [cert = cert_](SSL* ssl) { return cert->InstallOn(ssl); }});
    if (server) server_ = std::move(*server);
  }
  ~ReleaseServer() {
    if (server_) server_->Close();
  }

  bool Up() const { return server_ != nullptr; }
  const std::string& CAFile() const { return ca_file_; }
  std::string URL(std::string_view path) const {
    return "https://" + (server_ ? server_->AddrForTest() : std::string("127.0.0.1:1")) +
           std::string(path);
  }

  void Put(const std::string& path, std::string body, int status = 200) {
    base::MutexLock lock(&mu_);
    files_[path] = {status, std::move(body)};
  }
  // Serves `m` as the manifest at /latest.json.
  void Publish(const Manifest& m) { Put("/latest.json", ToJson(m).dump()); }

  // How many requests asked for `path`.
  int Requests(const std::string& path) {
    base::MutexLock lock(&mu_);
    return requests_[path];
  }

 private:
  void serve(http::Request& req, http::Response& resp) {
    base::MutexLock lock(&mu_);
    ++requests_[req.path];
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      resp.status = 404;
      resp.body = "not found";
      return;
    }
    resp.status = it->second.first;
    resp.body = it->second.second;
    resp.headers.Set("Content-Type", "application/octet-stream");
  }

  std::shared_ptr<const tlsutil::ServerCert> cert_;
  std::string ca_file_;
  base::Mutex mu_;  // guards files_ and requests_
  std::map<std::string, std::pair<int, std::string>> files_ GUARDED_BY(mu_);
  std::map<std::string, int> requests_ GUARDED_BY(mu_);
  // Last, so they go first: the runtime's end waits for a handler still on its way out before
  // the maps it touches are gone.
  http::Runtime runtime_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace emberslate::update::testing
