#include "tlsutil/manager.h"

#include <openssl/err.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/digest.h"
#include "base/files.h"

namespace emberslate::tlsutil {

using base::Fail;
using base::Result;

const base::Error kNoCertificate = base::Error::Sentinel("no certificate yet");

namespace {

using namespace std::chrono_literals;

// Certificates are renewed this long before they run out, so a phone never meets an expired one.
constexpr auto kRenewBefore = 30 * 24h;

// The Mac's host name as the system reports it; empty when it cannot be read.
std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace

ServerCert::ServerCert(X509Ptr leaf, std::string leaf_der, X509Ptr authority,
                       std::string authority_der, EvpPkeyPtr key)
    : leaf_(std::move(leaf)),
      authority_(std::move(authority)),
      key_(std::move(key)),
      chain_der_{std::move(leaf_der), std::move(authority_der)},
      not_after_(NotAfterOf(leaf_.get())) {}

Result<void> ServerCert::InstallOn(SSL* ssl) const {
  // Each call takes its own references, so the connection keeps them after this object is gone.
  if (SSL_use_certificate(ssl, leaf_.get()) != 1) return Fail(OsslError("use certificate"));
  if (SSL_use_PrivateKey(ssl, key_.get()) != 1) return Fail(OsslError("use key"));
  if (SSL_clear_chain_certs(ssl) != 1 || SSL_add1_chain_cert(ssl, authority_.get()) != 1) {
    return Fail(OsslError("use certificate chain"));
  }
  return {};
}

Manager::Manager(std::string dir, const base::Clock& clock) : dir_(std::move(dir)), clock_(clock) {}

Result<std::unique_ptr<Manager>> Manager::Open(std::string dir, const base::Clock& clock) {
  auto m = std::make_unique<Manager>(std::move(dir), clock);
  if (auto r = m->Load(); !r) return Fail(r.error());
  return m;
}

Result<void> Manager::Load() {
  base::MutexLock lock(&mu_);
  if (auto r = base::MakeDirs(dir_, 0700); !r) return r;
  const std::string cert_path = base::JoinPath(dir_, "ca.crt");
  const std::string key_path = base::JoinPath(dir_, "ca.key");

  const base::Time t = now();
  auto loaded = ReadPair(cert_path, key_path);
  if (loaded && t.Before(NotAfterOf(loaded->cert.get()).Add(-kRenewBefore))) {
    ca_ = std::move(*loaded);
    return {};
  }
  // Whatever was wrong with the old files, a new authority is the cure; phones that trusted the
  // old one will have to trust the new one.
  auto fresh = NewCA(t, hostName());
  if (!fresh) return Fail(fresh.error());
  if (auto r = WritePair(cert_path, key_path, fresh->der, fresh->key.get()); !r) return r;
  ca_ = std::move(*fresh);
  leaf_.reset();
  ips_.clear();
  names_.clear();
  return {};
}

Result<bool> Manager::SetHosts(std::vector<std::string> ips, std::vector<std::string> names) {
  base::MutexLock lock(&mu_);
  std::sort(ips.begin(), ips.end());
  std::sort(names.begin(), names.end());
  const base::Time t = now();
  if (leaf_ && ips == ips_ && names == names_ && t.Before(leaf_->NotAfter().Add(-kRenewBefore))) {
    return false;
  }
  if (!ca_.cert) return Fail("certificate authority not loaded");
  auto cert = Issue(ca_, t, ips, names);
  if (!cert) return Fail(cert.error());
  leaf_ = std::move(*cert);
  ips_ = std::move(ips);
  names_ = std::move(names);
  return true;
}

Result<std::shared_ptr<const ServerCert>> Manager::GetCertificate() const {
  base::MutexLock lock(&mu_);
  if (!leaf_) return Fail(kNoCertificate);
  return leaf_;
}

std::string Manager::CADER() const {
  base::MutexLock lock(&mu_);
  return ca_.der;
}

std::string Manager::CAPEM() const {
  base::MutexLock lock(&mu_);
  return PemEncode("CERTIFICATE", ca_.der);
}

std::string Manager::Fingerprint() const {
  std::string hex;
  {
    base::MutexLock lock(&mu_);
    hex = base::Sha256Hex(ca_.der);
  }
  std::string out;
  out.reserve(95);
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i > 0) out.push_back(':');
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i]))));
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1]))));
  }
  return out;
}

}  // namespace emberslate::tlsutil
