#include "tlsutil/manager.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <thread>

#include "base/files.h"
#include "testing/fake_clock.h"
#include "testing/status.h"
#include "testing/temp_dir.h"
#include "tlsutil/inspect_test_util.h"

namespace emberslate::tlsutil {
namespace {

using namespace std::chrono_literals;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::string hostNameOfThisMachine() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

std::string serialHex(X509* cert) {
  BignumPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  char* hex = BN_bn2hex(bn.get());
  std::string out = hex;
  OPENSSL_free(hex);
  return out;
}

struct Handshake {
  bool ok = false;
  long verify = -1;      // the client's verification result
  std::string peer_der;  // the certificate the server presented
  int chain_length = 0;  // certificates the server sent
};

// The server's certificate callback: the manager's current certificate at every handshake, as the
// phone listener installs it.
int installCurrent(SSL* ssl, void* arg) {
  const auto cert = static_cast<const Manager*>(arg)->GetCertificate();
  return cert && (*cert)->InstallOn(ssl) ? 1 : 0;
}

// A TLS handshake in memory between a server that takes its certificate from `m` at handshake
// time and a client that trusts only `ca_der` and expects `expect` (a host name or an address).
Handshake handshake(Manager& m, const std::string& ca_der, base::Time at,
                    const std::string& expect) {
  Handshake out;
  SslCtxPtr sctx(SSL_CTX_new(TLS_server_method()));
  SslCtxPtr cctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_min_proto_version(sctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_cert_cb(sctx.get(), &installCurrent, &m);
  SSL_CTX_set_verify(cctx.get(), SSL_VERIFY_PEER, nullptr);
  X509Ptr ca = testutil::ParseDER(ca_der);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(cctx.get()), ca.get());

  SslPtr server(SSL_new(sctx.get()));
  SslPtr client(SSL_new(cctx.get()));
  X509_VERIFY_PARAM* param = SSL_get0_param(client.get());
  X509_VERIFY_PARAM_set_time(param, at.UnixSeconds());
  if (X509_VERIFY_PARAM_set1_ip_asc(param, expect.c_str()) != 1) {
    ERR_clear_error();
    SSL_set_tlsext_host_name(client.get(), expect.c_str());
    X509_VERIFY_PARAM_set1_host(param, expect.c_str(), 0);
  }
  BIO* cbio = nullptr;
  BIO* sbio = nullptr;
  BIO_new_bio_pair(&cbio, 0, &sbio, 0);
  SSL_set_bio(client.get(), cbio, cbio);
  SSL_set_bio(server.get(), sbio, sbio);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());

  bool client_done = false;
  bool server_done = false;
  for (int round = 0; round < 50 && !(client_done && server_done); ++round) {
    if (!client_done) {
      const int r = SSL_do_handshake(client.get());
      if (r == 1) {
        client_done = true;
      } else if (const int e = SSL_get_error(client.get(), r);
                 e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        break;
      }
    }
    if (!server_done) {
      const int r = SSL_do_handshake(server.get());
      if (r == 1) {
        server_done = true;
      } else if (const int e = SSL_get_error(server.get(), r);
                 e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        break;
      }
    }
  }
  ERR_clear_error();
  out.ok = client_done && server_done;
  out.verify = SSL_get_verify_result(client.get());
  if (X509* peer = SSL_get0_peer_certificate(client.get())) {
    unsigned char* buf = nullptr;
    const int len = i2d_X509(peer, &buf);
    out.peer_der.assign(reinterpret_cast<char*>(buf), len);
    OPENSSL_free(buf);
  }
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client.get())) {
    out.chain_length = sk_X509_num(chain);
  }
  return out;
}

class ManagerTest : public ::testing::Test {
 protected:
  std::string dir() const { return tmp_.Path("data/tls"); }
  std::string crt() const { return tmp_.Path("data/tls/ca.crt"); }
  std::string key() const { return tmp_.Path("data/tls/ca.key"); }

  std::unique_ptr<Manager> load() {
    auto m = std::make_unique<Manager>(dir(), clock_);
    auto r = m->Load();
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return m;
  }

  testing::TempDir tmp_;
  testing::FakeClock clock_;
};

TEST_F(ManagerTest, FirstStartCreatesTheAuthoritySecondStartReusesIt) {
  auto first = load();
  EXPECT_EQ(modeOf(dir()), 0700u);
  EXPECT_EQ(modeOf(key()), 0600u);
  EXPECT_EQ(modeOf(crt()), 0644u);
  EXPECT_FALSE(base::Exists(key() + ".tmp"));
  auto cert_file = base::ReadFile(crt());
  ASSERT_OK(cert_file);
  EXPECT_EQ(*cert_file, first->CAPEM());
  auto key_file = base::ReadFile(key());
  ASSERT_OK(key_file);
  EXPECT_TRUE(key_file->starts_with("-----BEGIN EC PRIVATE KEY-----\n"));

  X509Ptr ca = testutil::ParseDER(first->CADER());
  ASSERT_TRUE(ca);
  EXPECT_EQ(testutil::NameEntry(X509_get_subject_name(ca.get()), NID_commonName),
            "EmberSlate Local CA (" + hostNameOfThisMachine() + ")");

  auto second = load();
  EXPECT_EQ(second->Fingerprint(), first->Fingerprint());
  EXPECT_EQ(second->CADER(), first->CADER());
  EXPECT_EQ(*base::ReadFile(key()), *key_file) << "a reused authority is not rewritten";
}

TEST_F(ManagerTest, OpenLoads) {
  auto m = Manager::Open(dir(), clock_);
  ASSERT_OK(m);
  EXPECT_FALSE((*m)->CADER().empty());
  EXPECT_TRUE(base::Exists(crt()));
}

TEST_F(ManagerTest, DamagedAuthorityIsReplacedSilently) {
  const auto write = [](const std::string& path, const std::string& text) {
    return [path, text] { ASSERT_OK(base::WriteFile(path, text, 0600)); };
  };
  testing::TempDir other_dir;
  auto other = Manager::Open(other_dir.path(), clock_);
  ASSERT_OK(other);
  const std::string other_key = *base::ReadFile(other_dir.Path("ca.key"));
  EvpPkeyPtr rsa(EVP_RSA_gen(1024));
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey_traditional(bio.get(), rsa.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long rsa_len = BIO_get_mem_data(bio.get(), &data);
  const std::string rsa_pem(data, rsa_len);
  ASSERT_TRUE(std::string_view(rsa_pem).starts_with("-----BEGIN RSA PRIVATE KEY-----"));

  struct Case {
    std::string name;
    std::function<void()> damage;
  } cases[] = {
      {"empty certificate", write(crt(), "")},
      {"certificate without PEM block", write(crt(), "not a certificate")},
      {"certificate of garbage",
       write(crt(), "-----BEGIN CERTIFICATE-----\nZ2FyYmFnZQ==\n-----END CERTIFICATE-----\n")},
      {"empty key", write(key(), "")},
      {"RSA key", write(key(), rsa_pem)},
      {"key of another authority", write(key(), other_key)},
      {"certificate missing", [this] { ::unlink(crt().c_str()); }},
      {"key missing", [this] { ::unlink(key().c_str()); }},
  };
  for (const auto& c : cases) {
    const std::string before = load()->Fingerprint();
    c.damage();
    auto m = std::make_unique<Manager>(dir(), clock_);
    ASSERT_OK(m->Load());
    EXPECT_NE(m->Fingerprint(), before) << c.name;
    // The replacement is on disk, whole and private.
    auto pair = ReadPair(crt(), key());
    ASSERT_OK(pair);
    EXPECT_EQ(pair->der, m->CADER()) << c.name;
    EXPECT_EQ(modeOf(key()), 0600u) << c.name;
    EXPECT_EQ(modeOf(crt()), 0644u) << c.name;
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name << ": OpenSSL error queue left dirty";
  }
}

TEST_F(ManagerTest, NewAuthorityDropsTheServerCertificate) {
  auto m = load();
  ASSERT_OK(m->SetHosts({"127.0.0.1"}, {"localhost"}));
  auto kept = m->GetCertificate();
  ASSERT_OK(kept);
  // A Load that finds the same authority keeps the certificate in service.
  ASSERT_OK(m->Load());
  auto still = m->GetCertificate();
  ASSERT_OK(still);
  EXPECT_EQ(still->get(), kept->get());

  ASSERT_OK(base::WriteFile(crt(), "damaged"));
  ASSERT_OK(m->Load());
  EXPECT_ERROR(m->GetCertificate(), "no certificate yet");
  // The same hosts now need a new certificate, from the new authority.
  auto issued = m->SetHosts({"127.0.0.1"}, {"localhost"});
  ASSERT_OK(issued);
  EXPECT_TRUE(*issued);
  auto fresh = m->GetCertificate();
  ASSERT_OK(fresh);
  X509Ptr ca = testutil::ParseDER(m->CADER());
  EXPECT_EQ(testutil::Verify((*fresh)->LeafForTest(), ca.get(), clock_.Now()), X509_V_OK);
  EXPECT_NE(testutil::Verify((*kept)->LeafForTest(), ca.get(), clock_.Now()), X509_V_OK);
}

TEST_F(ManagerTest, AuthorityNearExpiryIsReplacedAtStart) {
  struct Case {
    std::string name;
    std::chrono::hours left;
    bool replaced;
  } cases[] = {
      {"29 days left", 29 * 24h, true},
      {"exactly 30 days left", 30 * 24h, true},
      {"31 days left", 31 * 24h, false},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    const base::Time start = base::Time::FromUnix(1'700'000'000);
    testing::FakeClock clock(start);
    auto first = Manager::Open(tmp.path(), clock);
    ASSERT_OK(first);
    clock.Set(start.Add(87'600h - c.left));
    auto second = Manager::Open(tmp.path(), clock);
    ASSERT_OK(second);
    EXPECT_EQ((*second)->Fingerprint() != (*first)->Fingerprint(), c.replaced) << c.name;
  }
}

TEST_F(ManagerTest, LoadFailsWhenTheFilesCannotBeWritten) {
  // The folder cannot be made: a file stands where a parent folder should be.
  ASSERT_OK(base::WriteFile(tmp_.Path("data"), "a file"));
  Manager blocked(dir(), clock_);
  EXPECT_FALSE(blocked.Load());

  // The key cannot be written: a folder stands where it should be.
  testing::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.Path("ca.key").c_str(), 0700), 0);
  Manager m(tmp.path(), clock_);
  const auto r = m.Load();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("ca.key"), std::string::npos) << r.error().message();
  EXPECT_FALSE(base::Exists(tmp.Path("ca.crt"))) << "the key is written first";
}

TEST_F(ManagerTest, NoCertificateBeforeSetHosts) {
  Manager unloaded(dir(), clock_);
  const auto none = unloaded.GetCertificate();
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), kNoCertificate));
  EXPECT_EQ(none.error().message(), "no certificate yet");
  EXPECT_FALSE(unloaded.SetHosts({"127.0.0.1"}, {"localhost"})) << "no authority to issue from";

  auto m = load();
  EXPECT_ERROR(m->GetCertificate(), "no certificate yet");
}

TEST_F(ManagerTest, SetHostsIssuesOnlyWhenSomethingChanged) {
  auto m = load();
  auto r = m->SetHosts({"192.168.1.5", "127.0.0.1"}, {"mac.local", "localhost"});
  ASSERT_OK(r);
  EXPECT_TRUE(*r);
  auto first = m->GetCertificate();
  ASSERT_OK(first);
  EXPECT_EQ(testutil::SubjectAltNames((*first)->LeafForTest()),
            (std::vector<std::string>{"DNS:localhost", "DNS:mac.local", "IP:127.0.0.1",
                                      "IP:192.168.1.5"}));

  // Same lists in another order: nothing new.
  r = m->SetHosts({"127.0.0.1", "192.168.1.5"}, {"localhost", "mac.local"});
  ASSERT_OK(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(m->GetCertificate()->get(), first->get());

  // An added address: a new certificate with the sorted list.
  r = m->SetHosts({"192.168.1.5", "127.0.0.1", "10.0.0.9"}, {"mac.local", "localhost"});
  ASSERT_OK(r);
  EXPECT_TRUE(*r);
  auto second = m->GetCertificate();
  ASSERT_OK(second);
  EXPECT_NE(serialHex((*second)->LeafForTest()), serialHex((*first)->LeafForTest()));
  EXPECT_EQ(testutil::SubjectAltNames((*second)->LeafForTest()),
            (std::vector<std::string>{"DNS:localhost", "DNS:mac.local", "IP:10.0.0.9",
                                      "IP:127.0.0.1", "IP:192.168.1.5"}));

  // An entry that is not an address is left out of the certificate but counts as a change.
  r = m->SetHosts({"192.168.1.5", "127.0.0.1", "10.0.0.9", "junk"}, {"mac.local", "localhost"});
  ASSERT_OK(r);
  EXPECT_TRUE(*r);
  auto third = m->GetCertificate();
  ASSERT_OK(third);
  EXPECT_EQ(testutil::SubjectAltNames((*third)->LeafForTest()),
            testutil::SubjectAltNames((*second)->LeafForTest()));
  r = m->SetHosts({"junk", "192.168.1.5", "127.0.0.1", "10.0.0.9"}, {"localhost", "mac.local"});
  ASSERT_OK(r);
  EXPECT_FALSE(*r);

  // A changed name is a change too.
  r = m->SetHosts({"192.168.1.5", "127.0.0.1", "10.0.0.9", "junk"}, {"mac2.local", "localhost"});
  ASSERT_OK(r);
  EXPECT_TRUE(*r);
}

TEST_F(ManagerTest, SetHostsRenewsThirtyDaysBeforeExpiry) {
  auto m = load();
  ASSERT_OK(m->SetHosts({"127.0.0.1"}, {"localhost"}));
  clock_.Advance(367 * 24h - 1s);  // 30 days and one second before the 397-day expiry
  auto r = m->SetHosts({"127.0.0.1"}, {"localhost"});
  ASSERT_OK(r);
  EXPECT_FALSE(*r);
  clock_.Advance(1s);
  r = m->SetHosts({"127.0.0.1"}, {"localhost"});
  ASSERT_OK(r);
  EXPECT_TRUE(*r);
  auto cert = m->GetCertificate();
  ASSERT_OK(cert);
  EXPECT_EQ((*cert)->NotAfter().Compare(clock_.Now().Add(397 * 24h)), 0);
}

TEST_F(ManagerTest, FailedIssueKeepsThePreviousCertificate) {
  auto m = load();
  ASSERT_OK(m->SetHosts({"127.0.0.1"}, {"localhost"}));
  auto before = m->GetCertificate();
  ASSERT_OK(before);
  EXPECT_FALSE(m->SetHosts({"127.0.0.1"}, {"localhost",
                                           "m\xc3\xa4"
                                           "c.local"}));
  EXPECT_EQ(m->GetCertificate()->get(), before->get());
  // The lists it was issued for are still the old ones.
  auto r = m->SetHosts({"127.0.0.1"}, {"localhost"});
  ASSERT_OK(r);
  EXPECT_FALSE(*r);
}

TEST_F(ManagerTest, FingerprintIsTheSHA256OfTheAuthority) {
  auto m = load();
  const std::string fp = m->Fingerprint();
  EXPECT_EQ(fp.size(), 95u);
  for (size_t i = 0; i < fp.size(); ++i) {
    const bool colon_place = i % 3 == 2;
    EXPECT_EQ(fp[i] == ':', colon_place) << fp;
    if (!colon_place) {
      EXPECT_TRUE(std::isdigit(fp[i]) || (fp[i] >= 'A' && fp[i] <= 'F')) << fp;
    }
  }
  X509Ptr ca = testutil::ParseDER(m->CADER());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(X509_digest(ca.get(), EVP_sha256(), md, &len), 1);
  std::string want;
  for (unsigned int i = 0; i < len; ++i) want += fmt::format("{}{:02X}", i ? ":" : "", md[i]);
  EXPECT_EQ(fp, want);
}

TEST_F(ManagerTest, CAPEMAndCADERAgree) {
  auto m = load();
  const std::string pem = m->CAPEM();
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr parsed(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(parsed);
  unsigned char* buf = nullptr;
  const int len = i2d_X509(parsed.get(), &buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), m->CADER());
  OPENSSL_free(buf);
  // Only one block.
  EXPECT_EQ(pem.find("-----BEGIN", 1), std::string::npos);
}

TEST_F(ManagerTest, HandshakesTakeTheCurrentCertificate) {
  auto m = load();
  const std::string ca = m->CADER();
  const base::Time at = clock_.Now();

  EXPECT_FALSE(handshake(*m, ca, at, "localhost").ok) << "no certificate yet";

  ASSERT_OK(m->SetHosts({"127.0.0.1", "192.168.1.5"}, {"localhost", "mac.local"}));
  auto first = m->GetCertificate();
  ASSERT_OK(first);
  for (const std::string expect : {"localhost", "mac.local", "127.0.0.1", "192.168.1.5"}) {
    const Handshake h = handshake(*m, ca, at, expect);
    EXPECT_TRUE(h.ok) << expect << ": " << X509_verify_cert_error_string(h.verify);
    EXPECT_EQ(h.verify, X509_V_OK) << expect;
    EXPECT_EQ(h.peer_der, (*first)->ChainDERForTest()[0]) << expect;
    EXPECT_EQ(h.chain_length, 2) << expect << ": server certificate and authority";
  }
  // A name or address the certificate does not carry fails on the client.
  const std::pair<std::string, long> mismatches[] = {
      {"other.local", X509_V_ERR_HOSTNAME_MISMATCH},
      {"192.168.1.6", X509_V_ERR_IP_ADDRESS_MISMATCH},
  };
  for (const auto& [expect, error] : mismatches) {
    const Handshake h = handshake(*m, ca, at, expect);
    EXPECT_FALSE(h.ok) << expect;
    EXPECT_EQ(h.verify, error) << expect;
  }

  // A re-issued certificate is used by the very next handshake.
  ASSERT_OK(m->SetHosts({"127.0.0.1", "192.168.1.6"}, {"localhost", "mac.local"}));
  auto second = m->GetCertificate();
  ASSERT_OK(second);
  const Handshake h = handshake(*m, ca, at, "192.168.1.6");
  EXPECT_TRUE(h.ok);
  EXPECT_EQ(h.peer_der, (*second)->ChainDERForTest()[0]);

  // A client that does not trust this authority refuses.
  testing::TempDir other_dir;
  auto other = Manager::Open(other_dir.path(), clock_);
  ASSERT_OK(other);
  EXPECT_FALSE(handshake(*m, (*other)->CADER(), at, "localhost").ok);
}

TEST_F(ManagerTest, CertificatesOutliveReissueWhileHandshakesUseThem) {
  auto m = load();
  ASSERT_OK(m->SetHosts({"127.0.0.1"}, {"localhost"}));
  std::atomic<int> installed = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
      for (int n = 0; n < 50; ++n) {
        auto cert = m->GetCertificate();
        SslPtr ssl(SSL_new(ctx.get()));
        if (cert && (*cert)->InstallOn(ssl.get())) installed++;
      }
    });
  }
  bool all_issued = true;
  for (int i = 0; i < 5; ++i) {
    auto r = m->SetHosts({"127.0.0.1", "10.0.0." + std::to_string(i + 1)}, {"localhost"});
    all_issued &= r.has_value() && *r;
  }
  for (auto& t : readers) t.join();
  EXPECT_TRUE(all_issued);
  EXPECT_EQ(installed, 100);
}

}  // namespace
}  // namespace emberslate::tlsutil
