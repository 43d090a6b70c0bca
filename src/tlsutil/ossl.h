// Owning pointers for the OpenSSL objects this module hands around, and the conversion of OpenSSL's
// thread-local error queue into an Error. Safe from any thread.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string_view>

#include "base/error.h"

namespace emberslate::tlsutil {

template <auto Free>
struct OsslDeleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OsslDeleter<BN_free>>;
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO_free_all>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OsslDeleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OsslDeleter<SSL_free>>;

// An Error "what: <OpenSSL's reason>" from the oldest entry of this thread's OpenSSL error queue.
// Empties the queue, so a later, unrelated call on the same thread (a TLS handshake, say) does not
// pick up a stale failure.
base::Error OsslError(std::string_view what);

}  // namespace emberslate::tlsutil
