#include "tlsutil/certs.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <set>

#include "base/files.h"
#include "testing/status.h"
#include "testing/temp_dir.h"
#include "tlsutil/inspect_test_util.h"
#include "tlsutil/manager.h"

namespace emberslate::tlsutil {
namespace {

using namespace std::chrono_literals;
using testutil::Critical;
using testutil::NameEntry;
using testutil::SubjectAltNames;
using testutil::ToTime;
using testutil::Verify;

const base::Time kNow = base::Time::FromUnix(1'773'480'605);

std::string groupName(EVP_PKEY* key) {
  char buf[64] = {};
  size_t len = 0;
  if (EVP_PKEY_get_group_name(key, buf, sizeof buf, &len) != 1) return "<none>";
  return buf;
}

TEST(SerialTest, PositiveAtMostTwoTo126AndSpread) {
  BignumPtr limit(BN_new());
  ASSERT_EQ(BN_set_bit(limit.get(), 126), 1);  // 2^126
  BignumPtr half(BN_new());
  ASSERT_EQ(BN_set_bit(half.get(), 125), 1);
  std::set<std::string> seen;
  int upper_half = 0;
  for (int i = 0; i < 300; ++i) {
    auto s = internal::serial();
    ASSERT_OK(s);
    EXPECT_FALSE(BN_is_negative(s->get()));
    EXPECT_FALSE(BN_is_zero(s->get()));
    EXPECT_LE(BN_cmp(s->get(), limit.get()), 0);
    upper_half += BN_cmp(s->get(), half.get()) >= 0 ? 1 : 0;
    char* hex = BN_bn2hex(s->get());
    seen.insert(hex);
    OPENSSL_free(hex);
  }
  EXPECT_EQ(seen.size(), 300u);
  // Uniform over 126 bits: about half the draws land in the upper half of the range.
  EXPECT_GT(upper_half, 100);
  EXPECT_LT(upper_half, 200);
}

TEST(NewCATest, HasEveryFieldOfTheAuthority) {
  auto ca = NewCA(kNow, "Mac-mini.local");
  ASSERT_OK(ca);
  X509Ptr cert = testutil::ParseDER(ca->der);
  ASSERT_TRUE(cert);
  X509* c = cert.get();

  EXPECT_EQ(X509_get_version(c), X509_VERSION_3);
  EXPECT_EQ(NameEntry(X509_get_subject_name(c), NID_commonName),
            "EmberSlate Local CA (Mac-mini.local)");
  EXPECT_EQ(NameEntry(X509_get_subject_name(c), NID_organizationName),
            "EmberSlate (local, this PC only)");
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(c)), 2);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(c), X509_get_issuer_name(c)), 0);
  EXPECT_EQ(X509_verify(c, X509_get0_pubkey(c)), 1) << "self-signed with its own key";
  EXPECT_EQ(X509_check_private_key(c, ca->key.get()), 1);

  EXPECT_EQ(ToTime(X509_get0_notBefore(c)).Compare(kNow.Add(-1h)), 0);
  EXPECT_EQ(ToTime(X509_get0_notAfter(c)).Compare(kNow.Add(87'600h)), 0);
  EXPECT_EQ(NotAfterOf(c).Compare(kNow.Add(87'600h)), 0);

  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(c)), EVP_PKEY_EC);
  EXPECT_EQ(groupName(X509_get0_pubkey(c)), "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(c), NID_ecdsa_with_SHA256);

  EXPECT_EQ(X509_get_key_usage(c), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  auto* bc =
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(c, NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(bc, nullptr);
  EXPECT_TRUE(bc->ca);
  ASSERT_NE(bc->pathlen, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(bc->pathlen), 0);
  BASIC_CONSTRAINTS_free(bc);
  EXPECT_EQ(X509_get_pathlen(c), 0);
  EXPECT_EQ(Critical(c, NID_ext_key_usage), -1) << "no extended key usage";

  int crit = -2;
  auto* nc =
      static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(c, NID_name_constraints, &crit, nullptr));
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(crit, 0) << "name constraints must not be critical";
  std::vector<std::string> permitted;
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); ++i) {
    permitted.push_back(
        testutil::GeneralNameText(sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i)->base));
  }
  EXPECT_EQ(sk_GENERAL_SUBTREE_num(nc->excludedSubtrees), -1);  // absent
  NAME_CONSTRAINTS_free(nc);
  EXPECT_EQ(permitted,
            (std::vector<std::string>{"DNS:local", "DNS:localhost", "DNS:lan", "DNS:home.arpa",
                                      "IP:10.0.0.0/8", "IP:172.16.0.0/12", "IP:192.168.0.0/16",
                                      "IP:169.254.0.0/16", "IP:127.0.0.0/8", "IP:fc00::/7",
                                      "IP:fe80::/10", "IP:::1/128"}));

  // Two authorities never share a key or a serial.
  auto other = NewCA(kNow, "Mac-mini.local");
  ASSERT_OK(other);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(c), X509_get0_serialNumber(other->cert.get())),
            0);
  EXPECT_NE(EVP_PKEY_eq(ca->key.get(), other->key.get()), 1);
}

TEST(NewCATest, LongOrEmptyHostNamesStillMakeAnAuthority) {
  for (const std::string& host : {std::string(), std::string(200, 'h')}) {
    auto ca = NewCA(kNow, host);
    ASSERT_OK(ca);
    EXPECT_EQ(NameEntry(X509_get_subject_name(ca->cert.get()), NID_commonName),
              "EmberSlate Local CA (" + host + ")");
  }
}

TEST(IssueTest, HasEveryFieldOfTheServerCertificate) {
  auto ca = NewCA(kNow, "mac");
  ASSERT_OK(ca);
  auto issued = Issue(*ca, kNow, {"10.0.0.2", "127.0.0.1", "192.168.1.5", "fd12::3", "not-an-ip"},
                      {"localhost", "mac-mini.local"});
  ASSERT_OK(issued);
  const ServerCert& sc = **issued;
  X509* c = sc.LeafForTest();

  ASSERT_EQ(sc.ChainDERForTest().size(), 2u);
  EXPECT_EQ(sc.ChainDERForTest()[1], ca->der);
  X509Ptr reparsed = testutil::ParseDER(sc.ChainDERForTest()[0]);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(X509_cmp(reparsed.get(), c), 0);

  EXPECT_EQ(X509_get_version(c), X509_VERSION_3);
  EXPECT_EQ(NameEntry(X509_get_subject_name(c), NID_commonName), "EmberSlate on this PC");
  EXPECT_EQ(NameEntry(X509_get_subject_name(c), NID_organizationName), "EmberSlate (local)");
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(c)), 2);
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(c), X509_get_subject_name(ca->cert.get())), 0);
  EXPECT_EQ(X509_verify(c, ca->key.get()), 1) << "signed by the authority";
  EXPECT_EQ(X509_check_private_key(c, sc.KeyForTest()), 1);
  EXPECT_NE(EVP_PKEY_eq(sc.KeyForTest(), ca->key.get()), 1) << "a key of its own";
  EXPECT_EQ(groupName(sc.KeyForTest()), "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(c), NID_ecdsa_with_SHA256);

  EXPECT_EQ(ToTime(X509_get0_notBefore(c)).Compare(kNow.Add(-1h)), 0);
  EXPECT_EQ(ToTime(X509_get0_notAfter(c)).Compare(kNow.Add(9'528h)), 0);
  EXPECT_EQ(sc.NotAfter().Compare(kNow.Add(9'528h)), 0);

  EXPECT_EQ(X509_get_key_usage(c), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  auto* eku =
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(c, NID_ext_key_usage, nullptr, nullptr));
  ASSERT_NE(eku, nullptr);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 1);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_server_auth);
  EXTENDED_KEY_USAGE_free(eku);
  auto* bc =
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(c, NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(bc, nullptr);
  EXPECT_FALSE(bc->ca);
  BASIC_CONSTRAINTS_free(bc);

  EXPECT_EQ(SubjectAltNames(c),
            (std::vector<std::string>{"DNS:localhost", "DNS:mac-mini.local", "IP:10.0.0.2",
                                      "IP:127.0.0.1", "IP:192.168.1.5", "IP:fd12::3"}));
  EXPECT_EQ(Verify(c, ca->cert.get(), kNow), X509_V_OK);
}

TEST(IssueTest, IPv4InIPv6FormAndZonesAreHandled) {
  auto ca = NewCA(kNow, "mac");
  ASSERT_OK(ca);
  auto issued = Issue(*ca, kNow, {"::ffff:192.168.1.5", "fe80::1%en0", ""}, {});
  ASSERT_OK(issued);
  EXPECT_EQ(SubjectAltNames((*issued)->LeafForTest()), std::vector<std::string>{"IP:192.168.1.5"});
  EXPECT_EQ(Verify((*issued)->LeafForTest(), ca->cert.get(), kNow), X509_V_OK);
}

TEST(IssueTest, NonASCIINamesAreRefused) {
  auto ca = NewCA(kNow, "mac");
  ASSERT_OK(ca);
  EXPECT_ERROR(Issue(*ca, kNow, {},
                     {"localhost",
                      "m\xc3\xa4"
                      "c.local"}),
               "host name \"mäc.local\" is not ASCII");
}

TEST(IssueTest, NameConstraintsKeepEverythingButTheHomeNetworkOut) {
  auto ca = NewCA(kNow, "mac");
  ASSERT_OK(ca);
  struct Case {
    std::string name;
    std::vector<std::string> ips, names;
    int want;
  } cases[] = {
      {"home network",
       {"127.0.0.1", "192.168.1.5", "10.1.2.3", "172.31.0.1", "169.254.1.1"},
       {"localhost", "mac-mini.local", "nas.lan", "box.home.arpa"},
       X509_V_OK},
      {"IPv6 home network", {"::1", "fe80::1", "fd12::3"}, {}, X509_V_OK},
      {"public IPv4", {"192.168.1.5", "8.8.8.8"}, {}, X509_V_ERR_PERMITTED_VIOLATION},
      {"172.32 is public", {"172.32.0.1"}, {}, X509_V_ERR_PERMITTED_VIOLATION},
      {"public IPv6", {"2001:db8::1"}, {}, X509_V_ERR_PERMITTED_VIOLATION},
      {"public name", {"192.168.1.5"}, {"www.example.com"}, X509_V_ERR_PERMITTED_VIOLATION},
      {"look-alike name", {}, {"notlocal"}, X509_V_ERR_PERMITTED_VIOLATION},
      {"bare suffix of another", {}, {"evil-lan"}, X509_V_ERR_PERMITTED_VIOLATION},
  };
  for (const auto& c : cases) {
    auto issued = Issue(*ca, kNow, c.ips, c.names);
    ASSERT_OK(issued);
    EXPECT_EQ(Verify((*issued)->LeafForTest(), ca->cert.get(), kNow), c.want)
        << c.name << ": " << X509_verify_cert_error_string(c.want);
  }
  // Outside its validity the certificate fails as well.
  auto issued = Issue(*ca, kNow, {"127.0.0.1"}, {"localhost"});
  ASSERT_OK(issued);
  EXPECT_EQ(Verify((*issued)->LeafForTest(), ca->cert.get(), kNow.Add(9'529h)),
            X509_V_ERR_CERT_HAS_EXPIRED);
  // And against a different authority it is not trusted at all.
  auto other = NewCA(kNow, "mac");
  ASSERT_OK(other);
  EXPECT_NE(Verify((*issued)->LeafForTest(), other->cert.get(), kNow), X509_V_OK);
}

TEST(PairFilesTest, WriteThenReadGivesTheSameAuthority) {
  testing::TempDir dir;
  auto ca = NewCA(kNow, "mac");
  ASSERT_OK(ca);
  ASSERT_OK(WritePair(dir.Path("ca.crt"), dir.Path("ca.key"), ca->der, ca->key.get()));
  auto key_pem = base::ReadFile(dir.Path("ca.key"));
  ASSERT_OK(key_pem);
  EXPECT_TRUE(key_pem->starts_with("-----BEGIN EC PRIVATE KEY-----\n")) << *key_pem;
  EXPECT_TRUE(key_pem->ends_with("-----END EC PRIVATE KEY-----\n"));
  auto cert_pem = base::ReadFile(dir.Path("ca.crt"));
  ASSERT_OK(cert_pem);
  EXPECT_EQ(*cert_pem, PemEncode("CERTIFICATE", ca->der));

  auto back = ReadPair(dir.Path("ca.crt"), dir.Path("ca.key"));
  ASSERT_OK(back);
  EXPECT_EQ(back->der, ca->der);
  EXPECT_EQ(EVP_PKEY_eq(back->key.get(), ca->key.get()), 1);
}

TEST(PairFilesTest, ReadRefusesWhatIsNotAnECAuthority) {
  testing::TempDir dir;
  auto ca = NewCA(kNow, "mac");
  ASSERT_OK(ca);
  auto other = NewCA(kNow, "mac");
  ASSERT_OK(other);
  const std::string cert_pem = PemEncode("CERTIFICATE", ca->der);
  const auto keyPEM = [](EVP_PKEY* key, bool pkcs8) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (pkcs8) {
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
      PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, len);
  };
  const std::string key_pem = keyPEM(ca->key.get(), false);
  EvpPkeyPtr rsa(EVP_RSA_gen(1024));
  ASSERT_TRUE(rsa);

  struct Case {
    std::string name, cert, key, error;
  } cases[] = {
      {"empty certificate", "", key_pem, "bad pem"},
      {"no PEM block", "hello", key_pem, "bad pem"},
      {"empty key", cert_pem, "", "bad pem"},
      {"damaged DER", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", key_pem,
       ""},
      {"RSA key", cert_pem, keyPEM(rsa.get(), false), ""},
      {"PKCS #8 key", cert_pem, keyPEM(ca->key.get(), true), ""},
      {"key of another authority", cert_pem, keyPEM(other->key.get(), false),
       "the key does not belong to the certificate"},
      {"certificate as key", cert_pem, cert_pem, ""},
      {"key as certificate", key_pem, key_pem, ""},
      {"trailing bytes in the certificate",
       PemEncode("CERTIFICATE", ca->der + std::string("\0\0", 2)), key_pem, ""},
  };
  for (const auto& c : cases) {
    ASSERT_OK(base::WriteFile(dir.Path("c"), c.cert));
    ASSERT_OK(base::WriteFile(dir.Path("k"), c.key));
    auto r = ReadPair(dir.Path("c"), dir.Path("k"));
    ASSERT_FALSE(r) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name << ": OpenSSL error queue left dirty";
  }
  // A missing file is an error naming the file.
  auto missing = ReadPair(dir.Path("none.crt"), dir.Path("k"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::kNotExist));
}

}  // namespace
}  // namespace emberslate::tlsutil
