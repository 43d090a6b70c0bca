// The building blocks of the local certificate authority: the authority and server certificates,
// the authority's two files, and (for their tests) serial numbers. Manager (manager.h) is the only
// production caller; the pieces are declared here so tests can examine each one. Every function is
// safe from any thread; none keeps state.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "tlsutil/ossl.h"

namespace emberslate::tlsutil {

class ServerCert;

// The authority: its certificate, parsed and as DER bytes, and its key.
struct Authority {
  X509Ptr cert;
  std::string der;
  EvpPkeyPtr key;
};

// Reads the authority from its files: the first PEM block of each ("bad pem" when a file has none),
// the certificate as DER X.509, the key as a SEC 1 EC private key that belongs to the certificate.
// Any failure (unreadable, malformed, another key type, a key of another certificate) is an error.
base::Result<Authority> ReadPair(const std::string& cert_path, const std::string& key_path);

// Writes the key (one "EC PRIVATE KEY" PEM block, SEC 1, permissions 0600), then the certificate
// (one "CERTIFICATE" PEM block, permissions 0644), each atomically.
base::Result<void> WritePair(const std::string& cert_path, const std::string& key_path,
                             std::string_view cert_der, EVP_PKEY* key);

// A new self-signed authority named after `host_name`, valid from an hour before `now` for 3650
// days, allowed to sign only end-entity certificates for home-network names and addresses.
base::Result<Authority> NewCA(base::Time now, std::string_view host_name);

// A new server certificate and key from `ca` for every entry of `ips` that is an IP address (others
// are left out) and every entry of `names`, in the lists' order, valid from an hour before `now`
// for 397 days.
base::Result<std::shared_ptr<const ServerCert>> Issue(const Authority& ca, base::Time now,
                                                      const std::vector<std::string>& ips,
                                                      const std::vector<std::string>& names);

// The certificate's not-after instant; the zero time when it cannot be read.
base::Time NotAfterOf(const X509* cert);

// PEM text of one block of `type` ("CERTIFICATE", ...) holding `der`.
std::string PemEncode(std::string_view type, std::string_view der);

namespace internal {

// A new serial number: uniformly random in [0, 2^126) from the cryptographic random source, plus
// one, so always positive and at most 2^126.
base::Result<BignumPtr> serial();

}  // namespace internal

}  // namespace emberslate::tlsutil
