#include "tlsutil/certs.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <span>
#include <string_view>

#include "base/files.h"
#include "base/text.h"
#include "netutil/addr.h"
#include "tlsutil/manager.h"

namespace emberslate::tlsutil {

using base::Fail;
using base::Result;

namespace {

using namespace std::chrono_literals;

constexpr auto kBackdate = 1h;  // tolerates a phone whose clock runs a little behind
constexpr auto kCALifetime = 3650 * 24h;
constexpr auto kServerLifetime = 397 * 24h;  // the longest lifetime browsers accept

// Home-network names and addresses, the only ones the authority may sign for.
constexpr std::string_view kPermittedDNS[] = {"local", "localhost", "lan", "home.arpa"};
constexpr std::string_view kPermittedIP[] = {
    "10.0.0.0/8",  "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16",
    "127.0.0.0/8", "fc00::/7",      "fe80::/10",      "::1/128",
};

using X509NamePtr = std::unique_ptr<X509_NAME, OsslDeleter<X509_NAME_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OsslDeleter<X509_EXTENSION_free>>;
using NameConstraintsPtr = std::unique_ptr<NAME_CONSTRAINTS, OsslDeleter<NAME_CONSTRAINTS_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OsslDeleter<GENERAL_NAMES_free>>;
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, OsslDeleter<GENERAL_NAME_free>>;
using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, OsslDeleter<OSSL_DECODER_CTX_free>>;

Result<EvpPkeyPtr> newKey() {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail(OsslError("generate key"));
  return key;
}

GeneralNamePtr dnsName(std::string_view name) {
  GeneralNamePtr gn(GENERAL_NAME_new());
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  if (!gn || s == nullptr || ASN1_STRING_set(s, name.data(), static_cast<int>(name.size())) != 1) {
    ASN1_IA5STRING_free(s);
    return nullptr;
  }
  GENERAL_NAME_set0_value(gn.get(), GEN_DNS, s);
  return gn;
}

// An iPAddress name: the address alone (a subject name) or followed by its mask (a constraint).
GeneralNamePtr ipName(std::span<const uint8_t> bytes) {
  GeneralNamePtr gn(GENERAL_NAME_new());
  ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
  if (!gn || s == nullptr ||
      ASN1_OCTET_STRING_set(s, bytes.data(), static_cast<int>(bytes.size())) != 1) {
    ASN1_OCTET_STRING_free(s);
    return nullptr;
  }
  GENERAL_NAME_set0_value(gn.get(), GEN_IPADD, s);
  return gn;
}

// Address and mask bytes of "address/prefix-length".
std::vector<uint8_t> ipRange(std::string_view cidr) {
  const size_t slash = cidr.find('/');
  const auto addr = netutil::Addr::Parse(cidr.substr(0, slash));
  const int bits = std::stoi(std::string(cidr.substr(slash + 1)));
  const auto b = addr->bytes();
  std::vector<uint8_t> out(b.begin(), b.end());
  for (size_t i = 0; i < b.size(); ++i) {
    const int on = std::clamp(bits - static_cast<int>(i) * 8, 0, 8);
    out.push_back(static_cast<uint8_t>(0xff00 >> on));
  }
  return out;
}

Result<void> addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return Fail(OsslError(std::string("certificate extension ") + OBJ_nid2sn(nid)));
  }
  return {};
}

Result<void> addNameConstraints(X509* cert) {
  NameConstraintsPtr nc(NAME_CONSTRAINTS_new());
  if (!nc) return Fail(OsslError("name constraints"));
  nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
  if (nc->permittedSubtrees == nullptr) return Fail(OsslError("name constraints"));
  const auto push = [&](GeneralNamePtr gn) -> bool {
    if (!gn) return false;
    GENERAL_SUBTREE* st = GENERAL_SUBTREE_new();
    if (st == nullptr) return false;
    GENERAL_NAME_free(st->base);
    st->base = gn.release();
    if (sk_GENERAL_SUBTREE_push(nc->permittedSubtrees, st) == 0) {
      GENERAL_SUBTREE_free(st);
      return false;
    }
    return true;
  };
  for (std::string_view dns : kPermittedDNS) {
    if (!push(dnsName(dns))) return Fail(OsslError("name constraints"));
  }
  for (std::string_view range : kPermittedIP) {
    if (!push(ipName(ipRange(range)))) return Fail(OsslError("name constraints"));
  }
  // Not critical: clients that do not understand the extension still accept the authority.
  if (X509_add1_ext_i2d(cert, NID_name_constraints, nc.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return Fail(OsslError("name constraints"));
  }
  return {};
}

Result<void> addSubjectAltNames(X509* cert, const std::vector<std::string>& ips,
                                const std::vector<std::string>& names) {
  GeneralNamesPtr gens(sk_GENERAL_NAME_new_null());
  if (!gens) return Fail(OsslError("subject alternative names"));
  const auto push = [&](GeneralNamePtr gn) -> bool {
    if (!gn || sk_GENERAL_NAME_push(gens.get(), gn.get()) == 0) return false;
    gn.release();
    return true;
  };
  for (const std::string& name : names) {
    for (unsigned char c : name) {
      // A DNS name is an IA5String: ASCII only.
      if (c >= 0x80) return Fail(base::Errorf("host name {} is not ASCII", base::Quote(name)));
    }
    if (!push(dnsName(name))) return Fail(OsslError("subject alternative names"));
  }
  for (const std::string& ip : ips) {
    const auto addr = netutil::Addr::Parse(ip);
    // A zone names an interface of this Mac; a certificate cannot carry it.
    if (!addr || !addr->zone().empty()) continue;
    if (!push(ipName(addr->Unmap().bytes()))) return Fail(OsslError("subject alternative names"));
  }
  if (sk_GENERAL_NAME_num(gens.get()) == 0) return {};
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, gens.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return Fail(OsslError("subject alternative names"));
  }
  return {};
}

Result<X509NamePtr> makeName(std::string_view organisation, std::string_view common_name) {
  X509NamePtr name(X509_NAME_new());
  // UTF8String set directly: the table-driven setter would refuse a common name longer than 64
  // characters, and a long host name must not keep the program from starting.
  const auto add = [&](int nid, std::string_view v) {
    return X509_NAME_add_entry_by_NID(name.get(), nid, V_ASN1_UTF8STRING,
                                      reinterpret_cast<const unsigned char*>(v.data()),
                                      static_cast<int>(v.size()), -1, 0) == 1;
  };
  if (!name || !add(NID_organizationName, organisation) || !add(NID_commonName, common_name)) {
    return Fail(OsslError("certificate name"));
  }
  return name;
}

// The common parts of both certificates: version 3, serial, names, validity and public key.
Result<X509Ptr> newCertificate(const X509_NAME* subject, const X509_NAME* issuer, base::Time now,
                               std::chrono::hours lifetime, EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  if (!cert) return Fail(OsslError("new certificate"));
  auto sn = internal::serial();
  if (!sn) return Fail(sn.error());
  ASN1_INTEGER* asn1_sn = BN_to_ASN1_INTEGER(sn->get(), nullptr);
  const bool ok =
      asn1_sn != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
      X509_set_serialNumber(cert.get(), asn1_sn) == 1 &&
      X509_set_subject_name(cert.get(), subject) == 1 &&
      X509_set_issuer_name(cert.get(), issuer) == 1 &&
      ASN1_TIME_set(X509_getm_notBefore(cert.get()), now.Add(-kBackdate).UnixSeconds()) !=
          nullptr &&
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), now.Add(lifetime).UnixSeconds()) != nullptr &&
      X509_set_pubkey(cert.get(), key) == 1;
  ASN1_INTEGER_free(asn1_sn);
  if (!ok) return Fail(OsslError("new certificate"));
  return cert;
}

std::string derOf(X509* cert) {
  unsigned char* buf = nullptr;
  const int len = i2d_X509(cert, &buf);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  OPENSSL_free(buf);
  return out;
}

X509Ptr parseDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Trailing bytes after the certificate mean the file is not what it claims to be.
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
  return cert;
}

// Signs `cert` with `signer`, then parses the encoding back, so what is kept is exactly what a
// peer will see.
Result<std::pair<X509Ptr, std::string>> signAndParse(X509* cert, EVP_PKEY* signer) {
  if (X509_sign(cert, signer, EVP_sha256()) <= 0) return Fail(OsslError("sign certificate"));
  std::string der = derOf(cert);
  if (der.empty()) return Fail(OsslError("encode certificate"));
  X509Ptr parsed = parseDER(der);
  if (!parsed) return Fail(OsslError("parse certificate"));
  return std::pair{std::move(parsed), std::move(der)};
}

// The first PEM block's bytes (of any type), or "bad pem".
Result<std::string> firstPEMBlock(const std::string& text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return Fail("bad pem");
  }
  std::string out(reinterpret_cast<char*>(data), static_cast<size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return out;
}

// Whether `der` has the outer shape of a SEC 1 ECPrivateKey: SEQUENCE { INTEGER 1, OCTET STRING,
// ... }. OpenSSL's decoders treat the requested structure only as a hint and would also take
// PKCS #8, which is not what this file holds.
bool looksLikeSEC1(std::string_view der) {
  using SequencePtr = std::unique_ptr<ASN1_SEQUENCE_ANY, decltype([](ASN1_SEQUENCE_ANY* s) {
                                        sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free);
                                      })>;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  SequencePtr seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size())));
  if (!seq || sk_ASN1_TYPE_num(seq.get()) < 2) return false;
  const ASN1_TYPE* version = sk_ASN1_TYPE_value(seq.get(), 0);
  const ASN1_TYPE* private_key = sk_ASN1_TYPE_value(seq.get(), 1);
  return version->type == V_ASN1_INTEGER && ASN1_INTEGER_get(version->value.integer) == 1 &&
         private_key->type == V_ASN1_OCTET_STRING;
}

// A SEC 1 EC private key; PKCS #8 and every other key type are refused.
Result<EvpPkeyPtr> parseECKey(std::string_view der) {
  if (!looksLikeSEC1(der)) {
    ERR_clear_error();
    return Fail("parse key: not a SEC 1 EC private key");
  }
  EVP_PKEY* raw = nullptr;
  DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", "type-specific", "EC",
                                                  OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr));
  if (!ctx) return Fail(OsslError("parse key"));
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  size_t len = der.size();
  if (OSSL_DECODER_from_data(ctx.get(), &p, &len) != 1 || raw == nullptr) {
    EVP_PKEY_free(raw);
    return Fail(OsslError("parse key"));
  }
  EvpPkeyPtr key(raw);
  if (!EVP_PKEY_is_a(key.get(), "EC")) return Fail("parse key: not an EC key");
  return key;
}

}  // namespace

base::Error OsslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return base::Errorf("{}: {}", what, reason != nullptr ? reason : "unknown OpenSSL failure");
}

Result<BignumPtr> internal::serial() {
  BignumPtr n(BN_new());
  // 126 random bits with neither end forced: uniform in [0, 2^126).
  if (!n || BN_rand(n.get(), 126, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_add_word(n.get(), 1) != 1) {
    return Fail(OsslError("serial number"));
  }
  return n;
}

base::Time NotAfterOf(const X509* cert) {
  std::tm tm{};
  if (cert == nullptr || ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) {
    ERR_clear_error();
    return base::Time();
  }
  return base::Time::FromUnix(::timegm(&tm));
}

std::string PemEncode(std::string_view type, std::string_view der) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), std::string(type).c_str(), "",
                            reinterpret_cast<const unsigned char*>(der.data()),
                            static_cast<long>(der.size())) <= 0) {
    ERR_clear_error();
    return {};
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

Result<Authority> ReadPair(const std::string& cert_path, const std::string& key_path) {
  auto cert_text = base::ReadFile(cert_path);
  if (!cert_text) return Fail(cert_text.error());
  auto key_text = base::ReadFile(key_path);
  if (!key_text) return Fail(key_text.error());
  auto cert_der = firstPEMBlock(*cert_text);
  if (!cert_der) return Fail(cert_der.error());
  auto key_der = firstPEMBlock(*key_text);
  if (!key_der) return Fail(key_der.error());

  X509Ptr cert = parseDER(*cert_der);
  if (!cert) return Fail(OsslError("parse certificate"));
  auto key = parseECKey(*key_der);
  if (!key) return Fail(key.error());
  // Certificates signed with a key that is not the authority's would fail on every phone.
  if (X509_check_private_key(cert.get(), key->get()) != 1) {
    ERR_clear_error();
    return Fail("the key does not belong to the certificate");
  }
  return Authority{.cert = std::move(cert), .der = std::move(*cert_der), .key = std::move(*key)};
}

Result<void> WritePair(const std::string& cert_path, const std::string& key_path,
                       std::string_view cert_der, EVP_PKEY* key) {
  // For an EC key, the type-specific encoding is SEC 1.
  unsigned char* buf = nullptr;
  const int len = i2d_PrivateKey(key, &buf);
  if (len <= 0) return Fail(OsslError("encode key"));
  std::string key_der(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  OPENSSL_clear_free(buf, static_cast<size_t>(len));
  const std::string key_pem = PemEncode("EC PRIVATE KEY", key_der);
  OPENSSL_cleanse(key_der.data(), key_der.size());
  if (key_pem.empty()) return Fail("encode key: PEM");
  if (auto r = base::WriteFileAtomic(key_path, key_pem, 0600); !r) return r;

  const std::string cert_pem = PemEncode("CERTIFICATE", cert_der);
  if (cert_pem.empty()) return Fail("encode certificate: PEM");
  return base::WriteFileAtomic(cert_path, cert_pem, 0644);
}

Result<Authority> NewCA(base::Time now, std::string_view host_name) {
  auto key = newKey();
  if (!key) return Fail(key.error());
  auto name = makeName("EmberSlate (local, this PC only)",
                       fmt::format("EmberSlate Local CA ({})", host_name));
  if (!name) return Fail(name.error());
  auto cert = newCertificate(name->get(), name->get(), now, kCALifetime, key->get());
  if (!cert) return Fail(cert.error());
  X509* c = cert->get();
  for (auto r : {addExtension(c, c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0"),
                 addExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign"),
                 addExtension(c, c, NID_subject_key_identifier, "hash"), addNameConstraints(c)}) {
    if (!r) return Fail(r.error());
  }
  auto signed_cert = signAndParse(c, key->get());
  if (!signed_cert) return Fail(signed_cert.error());
  return Authority{.cert = std::move(signed_cert->first),
                   .der = std::move(signed_cert->second),
                   .key = std::move(*key)};
}

Result<std::shared_ptr<const ServerCert>> Issue(const Authority& ca, base::Time now,
                                                const std::vector<std::string>& ips,
                                                const std::vector<std::string>& names) {
  auto key = newKey();
  if (!key) return Fail(key.error());
  auto name = makeName("EmberSlate (local)", "EmberSlate on this PC");
  if (!name) return Fail(name.error());
  auto cert = newCertificate(name->get(), X509_get_subject_name(ca.cert.get()), now,
                             kServerLifetime, key->get());
  if (!cert) return Fail(cert.error());
  X509* c = cert->get();
  for (auto r : {addExtension(c, ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE"),
                 addExtension(c, ca.cert.get(), NID_key_usage, "critical,digitalSignature"),
                 addExtension(c, ca.cert.get(), NID_ext_key_usage, "serverAuth"),
                 addExtension(c, ca.cert.get(), NID_authority_key_identifier, "keyid"),
                 addSubjectAltNames(c, ips, names)}) {
    if (!r) return Fail(r.error());
  }
  auto signed_cert = signAndParse(c, ca.key.get());
  if (!signed_cert) return Fail(signed_cert.error());
  X509Ptr authority(X509_dup(ca.cert.get()));
  if (!authority) return Fail(OsslError("copy certificate"));
  return std::make_shared<const ServerCert>(std::move(signed_cert->first),
                                            std::move(signed_cert->second), std::move(authority),
                                            ca.der, std::move(*key));
}

}  // namespace emberslate::tlsutil
