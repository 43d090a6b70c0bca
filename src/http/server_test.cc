#include "http/server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <future>
#include <thread>

#include "http/router.h"
#include "testing/status.h"

namespace emberslate::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

tcp::endpoint endpointOf(const Server& s) {
  std::string host, port;
  SplitHostPort(s.Addr(), host, port);
  return {asio::ip::make_address(host), static_cast<unsigned short>(std::stoi(port))};
}

// Sends raw bytes and reads one response (or nothing, when the server closes first).
struct RawClient {
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;

  explicit RawClient(const Server& s) { socket.connect(endpointOf(s)); }

  void Send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }

  std::optional<bhttp::response<bhttp::string_body>> Read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> p;
    p.skip(head);
    beast::error_code ec;
    bhttp::read(socket, buffer, p, ec);
    if (ec) return std::nullopt;
    return p.release();
  }
};

class ServerTest : public ::testing::Test {
 protected:
  Runtime runtime_;
  Router router_;

  std::unique_ptr<Server> listen(ServerOptions opt = {}) {
    auto s = Server::Listen(
        runtime_, "127.0.0.1:0", [this](Request& q, Response& r) { router_.Serve(q, r); },
        std::move(opt));
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*s);
  }

  void SetUp() override {
    router_.Handle("GET /echo", [](Request& req, Response& resp) {
      resp.headers.Set("Content-Type", "text/plain");
      resp.body = req.method + " " + req.path + " q=" + req.Query("q") + " from " +
                  (req.remote_addr.starts_with("127.0.0.1:") ? "loopback" : req.remote_addr);
    });
    router_.Handle("POST /body", [](Request& req, Response& resp) {
      resp.body = req.body_too_large ? "too large" : std::to_string(req.body.size());
    });
  }
};

TEST_F(ServerTest, KeepAliveHeadAndQuery) {
  auto server = listen();
  RawClient c(*server);
  c.Send("GET /echo?q=a+b HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r1 = c.Read();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->result_int(), 200);
  EXPECT_EQ(r1->body(), "GET /echo q=a b from loopback");
  // Same connection, a HEAD: the length of the GET, no body.
  c.Send("HEAD /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r2 = c.Read(/*head=*/true);
  ASSERT_TRUE(r2);
  EXPECT_EQ((*r2)[bhttp::field::content_length], "27");  // "HEAD /echo q= from loopback"
  EXPECT_TRUE(r2->body().empty());
  c.Send("DELETE /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r3 = c.Read();
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->result_int(), 405);
  EXPECT_EQ((*r3)[bhttp::field::allow], "GET, HEAD");
}

TEST_F(ServerTest, SlowHandlerDoesNotDelayOthers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  router_.Handle("GET /slow", [&](Request&, Response& resp) {
    entered = true;
    released.wait();
    resp.body = "slow";
  });
  auto server = listen();
  RawClient slow(*server);
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!entered) std::this_thread::yield();
  // While /slow blocks its worker, other requests are answered.
  for (int i = 0; i < 3; ++i) {
    RawClient fast(*server);
    fast.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    auto r = fast.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 200);
  }
  release.set_value();
  auto r = slow.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "slow");
}

TEST_F(ServerTest, BodyLimit) {
  auto server = listen({.max_body_bytes = 1000});
  struct Case {
    std::string name, request, want;
  } cases[] = {
      {"fits", "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "5"},
      {"declared too long",
       "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 600000\r\n\r\n" + std::string(2000, 'a'),
       "too large"},
      {"chunked too long",
       "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
           std::string(2000, 'a') + "\r\n0\r\n\r\n",
       "too large"},
  };
  for (const auto& c : cases) {
    RawClient client(*server);
    client.Send(c.request);
    auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->body(), c.want) << c.name;
  }
}

TEST_F(ServerTest, BrokenHttpGetsShortAnswers) {
  auto server = listen({.max_header_bytes = 4096});
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"garbage", "\x01\x02garbage\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9.9\r\n\r\n", 400},
      {"huge header", "GET /echo HTTP/1.1\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    RawClient client(*server);
    client.Send(c.request);
    auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->result_int(), c.status) << c.name;
  }
  // The server still serves afterwards.
  RawClient ok(*server);
  ok.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(ok.Read());
}

TEST_F(ServerTest, SlowClientIsCutAtTheHeaderDeadline) {
  auto server = listen({.header_timeout = 200ms});
  RawClient c(*server);
  c.Send("GET /echo HTTP/1.1\r\n");  // and never the rest
  EXPECT_FALSE(c.Read());            // the server closed the connection
}

TEST_F(ServerTest, ListenErrorsNameTheAddress) {
  auto first = listen();
  auto again = Server::Listen(runtime_, first->Addr(), [](Request&, Response&) {}, {});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message().starts_with("listen tcp " + first->Addr() + ": bind: "))
      << again.error().message();
  EXPECT_FALSE(Server::Listen(runtime_, "nonsense", [](Request&, Response&) {}, {}));
  EXPECT_FALSE(Server::Listen(runtime_, "[::1]:0", [](Request&, Response&) {}, {}));
}

TEST_F(ServerTest, ShutdownLetsRequestsFinishCloseCuts) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  router_.Handle("GET /slow", [&](Request&, Response& resp) {
    entered = true;
    released.wait();
    resp.body = "done";
  });
  auto server = listen();
  RawClient busy(*server);
  busy.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  RawClient idle(*server);
  idle.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(idle.Read());
  while (!entered) std::this_thread::yield();
  std::thread finisher([&] {
    std::this_thread::sleep_for(50ms);
    release.set_value();
  });
  server->Shutdown(10s);
  finisher.join();
  auto r = busy.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "done");
  EXPECT_FALSE(r->keep_alive());
  EXPECT_FALSE(idle.Read());  // the idle connection was closed
  // No new connections are taken.
  asio::io_context io;
  tcp::socket s(io);
  beast::error_code ec;
  s.connect(endpointOf(*server), ec);
  EXPECT_TRUE(ec);
}

// A self-signed P-256 certificate, enough for a handshake.
struct TestCert {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  TestCert() {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~TestCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST_F(ServerTest, TlsAsksForTheCertificateAtEveryHandshake) {
  TestCert cert;
  std::atomic<int> asked{0};
  auto server = listen({.certificate = [&](SSL* ssl) -> base::Result<void> {
    ++asked;
    if (SSL_use_certificate(ssl, cert.cert) != 1 || SSL_use_PrivateKey(ssl, cert.key) != 1) {
      return base::Fail("cannot install");
    }
    return {};
  }});
  for (int i = 0; i < 2; ++i) {
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_none);
    beast::ssl_stream<tcp::socket> stream(io, ctx);
    stream.next_layer().connect(endpointOf(*server));
    stream.handshake(asio::ssl::stream_base::client);
    EXPECT_GE(SSL_version(stream.native_handle()), TLS1_2_VERSION);
    bhttp::request<bhttp::empty_body> req(bhttp::verb::get, "/echo", 11);
    req.set(bhttp::field::host, "x");
    bhttp::write(stream, req);
    beast::flat_buffer b;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, b, res);
    EXPECT_EQ(res.body(), "GET /echo q= from loopback");
  }
  EXPECT_EQ(asked.load(), 2);

  // TLS 1.1 is refused.
  asio::io_context io;
  asio::ssl::context old(asio::ssl::context::tls_client);
  SSL_CTX_set_max_proto_version(old.native_handle(), TLS1_1_VERSION);
  SSL_CTX_set_security_level(old.native_handle(), 0);
  beast::ssl_stream<tcp::socket> stream(io, old);
  stream.next_layer().connect(endpointOf(*server));
  beast::error_code ec;
  stream.handshake(asio::ssl::stream_base::client, ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace emberslate::http
