// Release keys made at run time for the update tests, and the signing the release script does,
// done here in process so the tests can sign whatever entry they need.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/random.h"
#include "update/manifest.h"

namespace emberslate::update::test {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

using base::Base64;

// A fresh Ed25519 key pair.
class TestKey {
 public:
  TestKey() : key_(nullptr, EVP_PKEY_free) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &made) == 1) {
      key_.reset(made);
    }
    EXPECT_NE(key_, nullptr) << "Ed25519 key generation failed";
    size_t n = 32;
    pub_.assign(32, '\0');
    if (key_ == nullptr ||
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(pub_.data()),
                                    &n) != 1 ||
        n != 32) {
      ADD_FAILURE() << "cannot read the public key";
    }
  }

  // The raw 32 bytes of the public half.
  const std::string& Pub() const { return pub_; }

  // Base64 of the Ed25519 signature of `message`.
  std::string Sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string sig(64, '\0');
    size_t n = sig.size();
    if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        n != 64) {
      ADD_FAILURE() << "signing failed";
      return "";
    }
    return Base64(sig);
  }

  // `f` with its signature for release `version`.
  File Signed(std::string_view version, File f) const {
    f.sig = Sign(internal::signedMessage(version, f));
    return f;
  }

 private:
  PkeyPtr key_;
  std::string pub_;
};

}  // namespace emberslate::update::test
