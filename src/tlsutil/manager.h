// The local certificate authority. Phones reach the Mac over https on the home network, where no
// public certificate can name a private address, so the Mac keeps a small authority of its own in
// a folder ("ca.crt" and "ca.key") and issues from it, in memory, a server certificate naming every
// address and host name under which phones reach it. A phone that trusts the authority once trusts
// every later server certificate, even after the Mac's address changes. The authority may sign only
// for home-network names (.local, localhost, .lan, .home.arpa) and private addresses, so trusting
// it cannot expose a phone's traffic to other sites.
//
// Every Manager method may be called from any thread: one lock serialises them all, key
// generation and signing included. GetCertificate runs on TLS handshake threads; what it gives
// is immutable and may be used after the Manager has moved on to a newer certificate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "tlsutil/certs.h"
#include "tlsutil/ossl.h"

namespace emberslate::tlsutil {

// GetCertificate before the first certificate was issued.
extern const base::Error kNoCertificate;

// A server certificate ready for TLS handshakes: the chain [server certificate, authority] and the
// server's key. Immutable; shared by every handshake that uses it.
class ServerCert {
 public:
  ServerCert(X509Ptr leaf, std::string leaf_der, X509Ptr authority, std::string authority_der,
             EvpPkeyPtr key);

  base::Time NotAfter() const { return not_after_; }

  // Sets the certificate, its key and the authority as chain on one connection. Meant for the
  // certificate callback (SSL_CTX_set_cert_cb), so every handshake takes the current certificate.
  // Gives OpenSSL's complaint when it refuses any of them.
  base::Result<void> InstallOn(SSL* ssl) const;

  // The server certificate, then the authority's, as DER bytes.
  const std::vector<std::string>& ChainDERForTest() const { return chain_der_; }
  // Owned by this object; valid while it lives.
  X509* LeafForTest() const { return leaf_.get(); }
  EVP_PKEY* KeyForTest() const { return key_.get(); }

 private:
  X509Ptr leaf_;
  X509Ptr authority_;
  EvpPkeyPtr key_;
  std::vector<std::string> chain_der_;
  base::Time not_after_;
};

class Manager {
 public:
  // A manager of the authority in `dir` (the "tls" folder of the data folder), on `clock`, which
  // must outlive the manager. Nothing is read until Load.
  Manager(std::string dir, const base::Clock& clock);

  // A manager whose Load has succeeded.
  static base::Result<std::unique_ptr<Manager>> Open(std::string dir, const base::Clock& clock);

  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Creates the folder (0700) and loads the authority. An authority that is missing, unreadable,
  // malformed, not EC, whose key does not belong to its certificate, or that expires within 30
  // days is replaced by a new one without complaint ("ca.key" 0600, "ca.crt" 0644), and the
  // current server certificate is dropped. Fails only when the folder or the files cannot be
  // made or written, or a new authority cannot be made.
  base::Result<void> Load();

  // Makes sure the server certificate names exactly `ips` and `names` (in any order). Gives true
  // when it issued a new certificate, false when the current one already names them and has more
  // than 30 days left. On failure the previous certificate stays in service.
  base::Result<bool> SetHosts(std::vector<std::string> ips, std::vector<std::string> names);

  // The current server certificate, or kNoCertificate ("no certificate yet") before the first
  // SetHosts and after a new authority was made.
  base::Result<std::shared_ptr<const ServerCert>> GetCertificate() const;

  // A copy of the authority certificate's DER bytes (empty before Load).
  std::string CADER() const;
  // The authority certificate as one PEM "CERTIFICATE" block.
  std::string CAPEM() const;
  // SHA-256 of the authority certificate's DER bytes as 32 upper-case hexadecimal pairs joined by
  // ":" (95 characters).
  std::string Fingerprint() const;

 private:
  base::Time now() const { return clock_.Now(); }

  const std::string dir_;
  const base::Clock& clock_;

  mutable base::Mutex mu_;  // guards everything below, for the whole of every method
  Authority ca_ GUARDED_BY(mu_);
  std::shared_ptr<const ServerCert> leaf_ GUARDED_BY(mu_);  // null until the first SetHosts
  std::vector<std::string> ips_ GUARDED_BY(mu_);            // sorted; what leaf_ was issued for
  std::vector<std::string> names_ GUARDED_BY(mu_);          // sorted; what leaf_ was issued for
};

}  // namespace emberslate::tlsutil
