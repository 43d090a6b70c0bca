// Test helpers that read certificates back with OpenSSL's own parsers, so the tests check what a
// phone will see rather than what the code meant to write.
#pragma once

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/time.h"
#include "tlsutil/ossl.h"

namespace emberslate::tlsutil::testutil {

inline X509Ptr ParseDER(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

inline base::Time ToTime(const ASN1_TIME* t) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return base::Time();
  return base::Time::FromUnix(::timegm(&tm));
}

inline std::string NameEntry(const X509_NAME* name, int nid) {
  char buf[256] = {};
  if (X509_NAME_get_text_by_NID(name, nid, buf, sizeof buf) < 0) return "<none>";
  return buf;
}

// "a.b.c.d" or an IPv6 text; with a mask (constraint form) "addr/prefix-length".
inline std::string IPText(const ASN1_OCTET_STRING* s) {
  const unsigned char* d = ASN1_STRING_get0_data(s);
  const int len = ASN1_STRING_length(s);
  const bool masked = len == 8 || len == 32;
  const int alen = masked ? len / 2 : len;
  char buf[64] = {};
  if (inet_ntop(alen == 4 ? AF_INET : AF_INET6, d, buf, sizeof buf) == nullptr) return "<bad>";
  std::string out = buf;
  if (masked) {
    int bits = 0;
    for (int i = alen; i < len; ++i) bits += __builtin_popcount(d[i]);
    out += "/" + std::to_string(bits);
  }
  return out;
}

inline std::string GeneralNameText(const GENERAL_NAME* gn) {
  int type = 0;
  void* v = GENERAL_NAME_get0_value(gn, &type);
  if (type == GEN_DNS) {
    const auto* s = static_cast<const ASN1_IA5STRING*>(v);
    return "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                ASN1_STRING_length(s));
  }
  if (type == GEN_IPADD) return "IP:" + IPText(static_cast<const ASN1_OCTET_STRING*>(v));
  return "other:" + std::to_string(type);
}

inline std::vector<std::string> SubjectAltNames(X509* cert) {
  std::vector<std::string> out;
  auto* gens =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(gens); ++i) {
    out.push_back(GeneralNameText(sk_GENERAL_NAME_value(gens, i)));
  }
  GENERAL_NAMES_free(gens);
  return out;
}

// -1 when the extension is absent.
inline int Critical(X509* cert, int nid) {
  const int pos = X509_get_ext_by_NID(cert, nid, -1);
  if (pos < 0) return -1;
  return X509_EXTENSION_get_critical(X509_get_ext(cert, pos));
}

// The result of verifying `leaf` against `ca` as trust anchor, as a TLS client would for a server,
// at instant `at`: X509_V_OK or the verification error.
inline int Verify(X509* leaf, X509* ca, base::Time at) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), at.UnixSeconds());
  const int ok = X509_verify_cert(ctx);
  const int err = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  ERR_clear_error();
  return err;
}

}  // namespace emberslate::tlsutil::testutil
