#include "http/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <semaphore>
#include <thread>

#include "base/mutex.h"
#include "http/router.h"
#include "testing/status.h"

namespace emberslate::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// One GET of `target` over a connection already open; the answer's body.
template <class Stream>
std::string getBody(Stream& stream, const char* target) {
  bhttp::request<bhttp::empty_body> req(bhttp::verb::get, target, 11);
  req.set(bhttp::field::host, "x");
  bhttp::write(stream, req);
  beast::flat_buffer b;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(stream, b, res);
  return res.body();
}

tcp::endpoint endpointOf(const Server& s) {
  std::string host, port;
  SplitHostPort(s.AddrForTest(), host, port);
  return {asio::ip::make_address(host), static_cast<unsigned short>(std::stoi(port))};
}

// Whether the server closed the connection (socket `fd` under `stream`) without a word, waiting
// for at most `limit` for it to do so (a close is what is expected; the limit only keeps a fault
// from hanging the test).
template <class Stream>
bool closedByServer(Stream& stream, int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char c;
  beast::error_code ec;
  return stream.read_some(asio::buffer(&c, 1), ec) == 0 && ec;
}

// Sends raw bytes and reads one response (or nothing, when the server closes first).
struct RawClient {
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;

  explicit RawClient(const Server& s) { socket.connect(endpointOf(s)); }
  // From another loopback address, as a second device would be.
  RawClient(const Server& s, const std::string& from) {
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect(endpointOf(s));
  }

  bool ClosedByServer(std::chrono::milliseconds limit = 10s) {
    return closedByServer(socket, socket.native_handle(), limit);
  }

  void Send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
  // Send to a server that may have refused the connection already.
  void SendIfOpen(const std::string& bytes) {
    beast::error_code ec;
    asio::write(socket, asio::buffer(bytes), ec);
  }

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
  Router router_;
  // After the router, so its end (which waits for handlers still on their way out) comes first.
  Runtime runtime_;

  base::Result<std::unique_ptr<Server>> listenOn(const std::string& address,
                                                 ServerOptions opt = {}) {
    return Server::New(
        runtime_, address, [this](Request& q, Response& r) { router_.Serve(q, r); },
        std::move(opt));
  }

  std::unique_ptr<Server> listen(ServerOptions opt = {}) {
    auto s = listenOn("127.0.0.1:0", std::move(opt));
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
    router_.Handle("POST /headers", [](Request& req, Response& resp) {
      for (const auto& [k, v] : req.headers.All()) resp.body += k + "=" + v + ";";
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

std::string threadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// What the service says never blocks runs on the I/O thread that read it; the rest, and all of a
// server that says nothing, on the workers.
TEST_F(ServerTest, NeverBlockingRequestsStayOnTheIoThread) {
  router_.Handle("GET /where", [](Request& req, Response& resp) {
    resp.body = threadName() + (req.ctx ? " with context" : "");
  });
  auto quick = listen({.never_blocks = [](const Request& q) { return q.Query("quick") == "1"; }});
  auto plain = listen();
  struct Case {
    Server* server;
    std::string target, where;
  } cases[] = {
      {quick.get(), "/where?quick=1", "http-io with context"},
      {quick.get(), "/where", "http-worker with context"},
      {plain.get(), "/where?quick=1", "http-worker with context"},
  };
  for (const auto& c : cases) {
    RawClient client(*c.server);
    // Twice on one connection: the kept-alive connection goes on after an inline answer.
    for (int i = 0; i < 2; ++i) {
      client.Send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
      auto r = client.Read();
      ASSERT_TRUE(r) << c.target;
      EXPECT_EQ(r->body(), c.where) << c.target;
    }
  }
}

// Bytes that outlive the answer go out as they are, and a 304 or 204 carries no body or length.
TEST_F(ServerTest, StaticBodiesAndBodilessAnswers) {
  static const std::string kBig(300000, 'z');
  router_.Handle("GET /static", [](Request&, Response& resp) { resp.static_body = kBig; });
  router_.Handle("GET /status/{code}", [](Request& req, Response& resp) {
    resp.status = std::stoi(req.Param("code"));
    resp.headers.Set("ETag", "\"x\"");
  });
  auto server = listen({.never_blocks = [](const Request&) { return true; }});
  RawClient c(*server);
  c.Send("GET /static HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body() == kBig);
  c.Send("HEAD /static HTTP/1.1\r\nHost: x\r\n\r\n");
  r = c.Read(/*head=*/true);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[bhttp::field::content_length], "300000");
  for (const char* code : {"304", "204"}) {
    c.Send(std::string("GET /status/") + code + " HTTP/1.1\r\nHost: x\r\n\r\n");
    r = c.Read(/*head=*/true);
    ASSERT_TRUE(r) << code;
    EXPECT_EQ(r->result_int(), std::stoi(code));
    EXPECT_EQ(r->count(bhttp::field::content_length), 0u) << code;
    EXPECT_EQ((*r)[bhttp::field::etag], "\"x\"") << code;
  }
  // The connection is still in step after them.
  c.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "GET /echo q= from loopback");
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
    // The transport's own answers carry the service's security headers.
    EXPECT_EQ((*r)["X-Content-Type-Options"], "nosniff") << c.name;
    EXPECT_EQ((*r)["X-Frame-Options"], "DENY") << c.name;
    EXPECT_TRUE((*r)["Content-Security-Policy"].starts_with("default-src 'self'")) << c.name;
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
  auto again = Server::New(runtime_, first->AddrForTest(), [](Request&, Response&) {}, {});
  ASSERT_FALSE(again);
  EXPECT_TRUE(
      again.error().message().starts_with("listen tcp " + first->AddrForTest() + ": bind: "))
      << again.error().message();
  EXPECT_FALSE(Server::New(runtime_, "nonsense", [](Request&, Response&) {}, {}));
  EXPECT_FALSE(Server::New(runtime_, "[::1]:0", [](Request&, Response&) {}, {}));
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
  ShutdownAll({server.get()}, 10s);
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
  // Puts this certificate on each handshake; the object must outlive the server.
  std::function<base::Result<void>(SSL*)> Installer() const {
    return [this](SSL* ssl) -> base::Result<void> {
      if (SSL_use_certificate(ssl, cert) != 1 || SSL_use_PrivateKey(ssl, key) != 1) {
        return base::Fail("cannot install");
      }
      return {};
    };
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
    EXPECT_EQ(getBody(stream, "/echo"), "GET /echo q= from loopback");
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

bool canceled(const base::Result<void>& r) { return !r && base::Is(r.error(), base::kCanceled); }

bool accepting(const tcp::endpoint& ep) {
  asio::io_context io;
  tcp::socket s(io);
  beast::error_code ec;
  s.connect(ep, ec);
  return !ec;
}

// A handler that waits on its request's context until the server ends it: it hands out the
// context on entry and what the wait gave at its end. One request each.
struct Held {
  std::promise<base::ContextPtr> entered;
  std::promise<base::Result<void>> ended;

  Handler handler() {
    return [this](Request& req, Response& resp) {
      entered.set_value(req.ctx);
      auto slept = req.ctx->Sleep(std::chrono::hours(1));
      resp.body = slept ? "slept" : slept.error().message();
      ended.set_value(std::move(slept));
    };
  }
};

TEST_F(ServerTest, StopFreesThePortAtOnce) {
  std::counting_semaphore<> entered(0);
  router_.Handle("GET /hold", [&](Request& req, Response& resp) {
    entered.release();
    resp.body = req.ctx->Sleep(std::chrono::hours(1)) ? "slept" : "ended";
  });
  struct Case {
    std::string name;
    std::function<void(Server&)> stop;
  } cases[] = {
      {"close", [](Server& s) { s.Close(); }},
      {"shutdown", [](Server& s) { ShutdownAll({&s}, 1ms); }},
  };
  for (const auto& c : cases) {
    auto server = listen();
    const std::string addr = server->AddrForTest();
    for (int round = 0; round < 50; ++round) {
      RawClient idle(*server);
      idle.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_TRUE(idle.Read()) << c.name;
      RawClient busy(*server);
      busy.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
      entered.acquire();
      c.stop(*server);
      // The stopped server still exists and its connections may not have closed yet.
      auto next = listenOn(addr);
      ASSERT_TRUE(next) << c.name << ", round " << round << ": " << next.error().message();
      EXPECT_FALSE(busy.Read()) << c.name << ", round " << round;  // cut, no answer
      server = std::move(*next);
    }
  }
}

// The certificate callback runs on an I/O thread: stopping servers from there, with no other I/O
// thread to wait for, must neither hang nor leave a port taken.
TEST_F(ServerTest, StopOnTheOnlyIoThread) {
  Runtime one(/*io_threads=*/1);
  std::counting_semaphore<> entered(0);
  const Handler hold = [&](Request& req, Response& resp) {
    if (req.path == "/hold") {
      entered.release();
      (void)req.ctx->Sleep(std::chrono::hours(1));
    }
  };
  struct Case {
    std::string name;
    std::function<void(Server&)> stop;
    std::unique_ptr<Server> server, again;
  } cases[] = {
      {"close", [](Server& s) { s.Close(); }},
      {"shutdown", [](Server& s) { ShutdownAll({&s}, 20ms); }},
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (auto& c : cases) {
    auto s = Server::New(one, "127.0.0.1:0", hold, {});
    ASSERT_OK(s);
    c.server = std::move(*s);
    auto& idle = clients.emplace_back(std::make_unique<RawClient>(*c.server));
    idle->Send("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(idle->Read()) << c.name;
    clients.emplace_back(std::make_unique<RawClient>(*c.server))
        ->Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    entered.acquire();
  }

  TestCert cert;
  std::promise<std::vector<std::string>> relistened;
  std::atomic<bool> first{true};
  ServerOptions tls_options{.certificate = [&](SSL* ssl) -> base::Result<void> {
    if (first.exchange(false)) {
      std::vector<std::string> outcomes;
      for (auto& c : cases) {
        c.stop(*c.server);
        auto again = Server::New(one, c.server->AddrForTest(), hold, {});
        outcomes.push_back(c.name + ": " + (again ? "bound again" : again.error().message()));
        if (again) c.again = std::move(*again);
      }
      relistened.set_value(std::move(outcomes));
    }
    if (SSL_use_certificate(ssl, cert.cert) != 1 || SSL_use_PrivateKey(ssl, cert.key) != 1) {
      return base::Fail("cannot install");
    }
    return {};
  }};
  auto tls = Server::New(
      one, "127.0.0.1:0", [](Request&, Response& resp) { resp.body = "ok"; },
      std::move(tls_options));
  ASSERT_OK(tls);

  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_verify_mode(asio::ssl::verify_none);
  beast::ssl_stream<tcp::socket> stream(io, ctx);
  stream.next_layer().connect(endpointOf(**tls));
  stream.handshake(asio::ssl::stream_base::client);
  EXPECT_EQ(relistened.get_future().get(),
            (std::vector<std::string>{"close: bound again", "shutdown: bound again"}));
  // The runtime's only I/O thread came back from the stops and still serves.
  EXPECT_EQ(getBody(stream, "/"), "ok");
  // The requests held on the stopped servers were cut.
  for (size_t i = 1; i < clients.size(); i += 2) EXPECT_FALSE(clients[i]->Read()) << i;
}

// Each handler waits on its context and, once it ends, records when, and whether the other
// server still takes connections.
TEST_F(ServerTest, ShutdownAllStopsEveryServerUnderOneGrace) {
  constexpr auto kGrace = 400ms;
  struct Seen {
    base::Result<void> slept;
    std::chrono::steady_clock::time_point at;
    bool other_accepting = false;
  };
  std::promise<Seen> seen[2];
  std::counting_semaphore<> entered(0);
  tcp::endpoint endpoints[2];
  std::unique_ptr<Server> servers[2];
  for (int i = 0; i < 2; ++i) {
    auto s = Server::New(runtime_, "127.0.0.1:0",
                         [&, i](Request& req, Response&) {
                           entered.release();
                           Seen got;
                           got.slept = req.ctx->Sleep(std::chrono::hours(1));
                           got.at = std::chrono::steady_clock::now();
                           got.other_accepting = accepting(endpoints[1 - i]);
                           seen[i].set_value(std::move(got));
                         },
                         {});
    ASSERT_OK(s);
    servers[i] = std::move(*s);
    endpoints[i] = endpointOf(*servers[i]);
  }
  std::vector<std::unique_ptr<RawClient>> clients;
  for (auto& server : servers) {
    clients.push_back(std::make_unique<RawClient>(*server));
    clients.back()->Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  entered.acquire();
  entered.acquire();

  ShutdownAll({servers[0].get(), servers[1].get()}, kGrace);

  Seen got[2] = {seen[0].get_future().get(), seen[1].get_future().get()};
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(canceled(got[i].slept)) << i;
    // All stopped accepting together, before any grace ran out.
    EXPECT_FALSE(got[i].other_accepting) << i;
    EXPECT_FALSE(clients[i]->Read()) << i;  // cut when the grace ended
    // The port is free.
    EXPECT_OK(Server::New(runtime_, servers[i]->AddrForTest(), [](Request&, Response&) {}, {}));
  }
  // One grace for both: a grace per server would end the second context a whole grace later.
  const auto apart = got[0].at > got[1].at ? got[0].at - got[1].at : got[1].at - got[0].at;
  EXPECT_LT(apart, kGrace / 2);
}

// What ends a handler's context: Close at once, a graceful stop only when its grace is over (so
// the request gets no answer: it is cut, not let finish early).
TEST_F(ServerTest, HandlersContextEndsWithTheServer) {
  struct Case {
    std::string name;
    std::function<void(Server&)> stop;
  } cases[] = {
      {"close", [](Server& s) { s.Close(); }},
      {"shutdown", [](Server& s) { ShutdownAll({&s}, 100ms); }},
      {"shutdown all", [](Server& s) { ShutdownAll({&s}, 100ms); }},
  };
  for (const auto& c : cases) {
    Held held;
    auto server = Server::New(runtime_, "127.0.0.1:0", held.handler(), {});
    ASSERT_OK(server);
    RawClient client(**server);
    client.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    const base::ContextPtr ctx = held.entered.get_future().get();
    ASSERT_TRUE(ctx) << c.name;
    EXPECT_FALSE(ctx->Done()) << c.name;
    c.stop(**server);
    // Ended by the time the stop returns, not later.
    EXPECT_TRUE(ctx->Done()) << c.name;
    EXPECT_TRUE(canceled(held.ended.get_future().get())) << c.name;
    EXPECT_FALSE(client.Read()) << c.name;
  }
}

TEST_F(ServerTest, ClientGoingAwayLeavesTheContextAlone) {
  std::promise<base::ContextPtr> entered;
  std::promise<void> gone;
  std::promise<bool> done_after;
  router_.Handle("GET /wait", [&](Request& req, Response& resp) {
    entered.set_value(req.ctx);
    gone.get_future().wait();
    done_after.set_value(req.ctx->Done());
  });
  auto server = listen();
  auto client = std::make_unique<RawClient>(*server);
  client->Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  const base::ContextPtr ctx = entered.get_future().get();
  client.reset();  // closes its socket mid-request
  // A whole request on another connection, so the server has had every chance to see the close.
  RawClient other(*server);
  other.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(other.Read());
  gone.set_value();
  EXPECT_FALSE(done_after.get_future().get());
  EXPECT_FALSE(ctx->Done());
  server->Close();
  ASSERT_TRUE(ctx->Err());
  EXPECT_TRUE(base::Is(*ctx->Err(), base::kCanceled));
}

// Framing that leaves the end of the body unknown: whatever follows must not pass for the next
// request, so one 400 comes back and the connection closes.
TEST_F(ServerTest, AmbiguousFramingIsRefused) {
  auto server = listen();
  const std::string next = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string name, header;
  } cases[] = {
      {"coding not chunked", "Transfer-Encoding: xchunked\r\n"},
      {"gzip only", "Transfer-Encoding: gzip\r\n"},
      {"chunked then gzip", "Transfer-Encoding: chunked, gzip\r\n"},
      {"two hosts", "Host: y\r\n"},
  };
  for (const auto& c : cases) {
    RawClient client(*server);
    client.Send("POST /body HTTP/1.1\r\nHost: x\r\n" + c.header + "\r\n" + next);
    auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->result_int(), 400) << c.name;
    EXPECT_FALSE(client.Read()) << c.name;  // closed: the second request got no answer
  }
}

TEST_F(ServerTest, TrailersNeverCountAsHeaders) {
  auto server = listen();
  RawClient client(*server);
  client.Send(
      "POST /headers HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\nhi\r\n0\r\nHost: evil\r\nX-EmberSlate-Admin: 1\r\n\r\n");
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "Host=x;Transfer-Encoding=chunked;");
}

TEST_F(ServerTest, ExpectContinue) {
  auto server = listen({.max_body_bytes = 1000});
  {
    RawClient client(*server);
    client.Send(
        "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    // The interim answer comes before any of the body was sent.
    auto interim = client.Read();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->result_int(), 100);
    client.Send("hello");
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body(), "5");
  }
  {
    // A body that would be refused: the final answer at once.
    RawClient client(*server);
    client.Send(
        "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n");
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 200);
    EXPECT_EQ(r->body(), "too large");
  }
}

// A client that writes its whole (refused) body before it reads gets the answer, not a reset.
TEST_F(ServerTest, LingeringCloseAfterAnUnreadBody) {
  auto server = listen({.max_body_bytes = 1000});
  RawClient client(*server);
  const size_t kBody = 2 << 20;
  std::promise<beast::error_code> written;
  std::thread writer([&] {
    beast::error_code ec;
    asio::write(client.socket,
                asio::buffer("POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                             std::to_string(kBody) + "\r\n\r\n" + std::string(kBody, 'a')),
                ec);
    written.set_value(ec);
  });
  const beast::error_code ec = written.get_future().get();
  writer.join();
  EXPECT_FALSE(ec) << ec.message();
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "too large");
  EXPECT_FALSE(r->keep_alive());
}

// A client coming back with its session ticket skips the full handshake, in TLS 1.2 and 1.3, on
// any server of the runtime; a ticket from elsewhere only costs a full handshake. A TLS 1.3
// client uses each ticket once, so every resumed connection hands out a new one.
TEST_F(ServerTest, SessionTicketsResumeTheSession) {
  TestCert cert;
  const auto install = cert.Installer();
  auto first = listen({.certificate = install});
  auto second = listen({.certificate = install});
  Runtime other_runtime(1);
  auto elsewhere =
      Server::New(other_runtime, "127.0.0.1:0", [](Request&, Response& r) { r.body = "elsewhere"; },
                  {.certificate = install});
  ASSERT_OK(elsewhere);

  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_none);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), version);
    SSL_CTX_set_max_proto_version(ctx.native_handle(), version);
    SSL_SESSION* session = nullptr;
    const auto ticketOf = [](SSL_SESSION* s) {
      const unsigned char* t = nullptr;
      size_t n = 0;
      if (s) SSL_SESSION_get0_ticket(s, &t, &n);
      return std::string(reinterpret_cast<const char*>(t), n);
    };
    std::string offered;
    bool new_ticket = false;
    // Connects with the session kept so far, asks for a page, keeps the newest session; whether
    // the handshake resumed, and (new_ticket) whether the connection handed out another ticket.
    const auto visit = [&](Server& server) {
      offered = ticketOf(session);
      beast::ssl_stream<tcp::socket> stream(io, ctx);
      if (session) SSL_set_session(stream.native_handle(), session);
      stream.next_layer().connect(endpointOf(server));
      stream.handshake(asio::ssl::stream_base::client);
      // TLS 1.3 tickets come after the handshake, with the first answer.
      getBody(stream, "/echo");
      const bool reused = SSL_session_reused(stream.native_handle()) == 1;
      // Closed as a browser closes it; OpenSSL would otherwise mark the session as not to be
      // resumed.
      SSL_set_shutdown(stream.native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
      if (SSL_SESSION* s = SSL_get1_session(stream.native_handle())) {
        if (session) SSL_SESSION_free(session);
        session = s;
      }
      new_ticket = !ticketOf(session).empty() && ticketOf(session) != offered;
      return reused;
    };
    EXPECT_FALSE(visit(*first)) << version;
    EXPECT_TRUE(new_ticket) << version;
    EXPECT_TRUE(visit(*first)) << version;
    if (version == TLS1_3_VERSION) EXPECT_TRUE(new_ticket);
    EXPECT_TRUE(visit(*second)) << version;
    if (version == TLS1_3_VERSION) EXPECT_TRUE(new_ticket);
    EXPECT_TRUE(visit(*first)) << version;
    EXPECT_FALSE(visit(**elsewhere)) << version;
    if (session) SSL_SESSION_free(session);
  }
}

TEST_F(ServerTest, TlsTwelveOffersOnlyAeadSuites) {
  TestCert cert;
  auto server = listen({.certificate = cert.Installer()});
  struct Case {
    const char* suite;
    bool works;
  } cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"ECDHE-ECDSA-AES128-SHA", false},
      {"ECDHE-ECDSA-AES256-SHA384", false},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_none);
    SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_security_level(ctx.native_handle(), 0);
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx.native_handle(), c.suite), 1) << c.suite;
    beast::ssl_stream<tcp::socket> stream(io, ctx);
    stream.next_layer().connect(endpointOf(*server));
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::client, ec);
    EXPECT_EQ(!ec, c.works) << c.suite << ": " << ec.message();
  }
}

// One address may hold two connections: a new one evicts its oldest stalled or idle one, never
// one with a request in progress; with nothing to evict it is closed at once.
// Bytes that differ with their place and a seed, so a piece sent twice, dropped or swapped shows.
std::string pattern(size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return out;
}

// A TLS client of a test server; a small receive buffer makes the server's writes wait for it.
struct TlsClient {
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  beast::ssl_stream<tcp::socket> stream{io, ctx};

  explicit TlsClient(const Server& s, int receive_buffer = 0) {
    stream.set_verify_mode(asio::ssl::verify_none);
    auto& socket = stream.next_layer();
    socket.open(tcp::v4());
    if (receive_buffer > 0)
      socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket.connect(endpointOf(s));
    stream.handshake(asio::ssl::stream_base::client);
  }

  bool ClosedByServer(std::chrono::milliseconds limit = 10s) {
    return closedByServer(stream, stream.next_layer().native_handle(), limit);
  }
};

class TlsServerTest : public ServerTest {
 protected:
  TestCert cert_;
  // One I/O thread: every connection's writes take turns on it.
  Runtime one_{1};

  std::unique_ptr<Server> listenTls(ServerOptions opt = {}) {
    opt.certificate = cert_.Installer();
    auto s = Server::New(
        one_, "127.0.0.1:0", [this](Request& q, Response& r) { router_.Serve(q, r); },
        std::move(opt));
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*s);
  }

  void SetUp() override {
    ServerTest::SetUp();
    router_.Handle("GET /pattern", [](Request& req, Response& resp) {
      resp.body = pattern(std::stoul(req.Query("n")), std::stoul(req.Query("seed")));
    });
    router_.Handle("POST /check", [](Request& req, Response& resp) {
      resp.body =
          req.body == pattern(req.body.size(), 3) ? std::to_string(req.body.size()) : "corrupt";
    });
  }
};

// Two clients on the one I/O thread ask for many answers at once and read none for a while:
// the server's writes stall on full sockets and resume in turns, short answers (sent as one
// record with their header) and a long one alike, and every byte arrives in its place.
TEST_F(TlsServerTest, AnswersThatWaitForTheClientArriveIntact) {
  auto server = listenTls();
  constexpr int kShort = 600;
  constexpr size_t kShortSize = 9000, kLongSize = 3 << 20;
  std::vector<std::unique_ptr<TlsClient>> clients;
  for (int c = 0; c < 2; ++c) {
    clients.push_back(std::make_unique<TlsClient>(*server, 4096));
    // The long answer first fills the socket; the short ones then wait too.
    std::string requests = "GET /pattern?n=" + std::to_string(kLongSize) +
                           "&seed=" + std::to_string(c) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < kShort; ++i) {
      requests += "GET /pattern?n=" + std::to_string(kShortSize) +
                  "&seed=" + std::to_string(c * 1000 + i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    asio::write(clients.back()->stream, asio::buffer(requests));
  }
  std::this_thread::sleep_for(300ms);  // both connections' writes are stalled by now
  beast::flat_buffer buffers[2];
  for (int c = 0; c < 2; ++c) {
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(kLongSize);
    bhttp::read(clients[c]->stream, buffers[c], p);
    ASSERT_EQ(p.get().body(), pattern(kLongSize, c)) << c;
  }
  for (int i = 0; i < kShort; ++i) {
    for (int c = 0; c < 2; ++c) {
      bhttp::response<bhttp::string_body> res;
      bhttp::read(clients[c]->stream, buffers[c], res);
      ASSERT_EQ(res.body(), pattern(kShortSize, c * 1000 + i)) << c << " " << i;
    }
  }
}

TEST_F(TlsServerTest, LongRequestBodiesArriveIntact) {
  auto server = listenTls({.max_body_bytes = 8 << 20});
  TlsClient client(*server);
  for (const size_t size : {size_t{1}, size_t{16384}, size_t{5 << 20}}) {
    bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/check", 11);
    req.set(bhttp::field::host, "x");
    req.body() = pattern(size, 3);
    req.prepare_payload();
    bhttp::write(client.stream, req);
    beast::flat_buffer b;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(client.stream, b, res);
    EXPECT_EQ(res.body(), std::to_string(size));
  }
}

// The deadlines hold for TLS connections: before the handshake, in the middle of a header, and
// between requests.
TEST_F(TlsServerTest, DeadlinesCutSilentClients) {
  auto server = listenTls({.header_timeout = 200ms, .idle_timeout = 300ms});
  RawClient no_handshake(*server);
  EXPECT_TRUE(no_handshake.ClosedByServer());

  TlsClient half_header(*server);
  asio::write(half_header.stream, asio::buffer(std::string("GET /echo HTTP/1.1\r\n")));
  EXPECT_TRUE(half_header.ClosedByServer());

  TlsClient idle(*server);
  EXPECT_EQ(getBody(idle.stream, "/echo"), "GET /echo q= from loopback");
  EXPECT_TRUE(idle.ClosedByServer());
}

// An answer that ends the connection ends its TLS session cleanly (close_notify): a client that
// reads to the end must not take the close for a cut, which would also cost it its session.
TEST_F(TlsServerTest, ClosingAnswerEndsTheSessionCleanly) {
  auto server = listenTls();
  TlsClient client(*server);
  asio::write(
      client.stream,
      asio::buffer(std::string("GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  beast::flat_buffer b;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(client.stream, b, res);
  EXPECT_EQ(res.body(), "GET /echo q= from loopback");
  char c;
  beast::error_code ec;
  client.stream.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
  EXPECT_TRUE(SSL_SESSION_is_resumable(SSL_get_session(client.stream.native_handle())));
}

// A client that drops the connection while a long answer is on its way leaves the server
// serving the next one.
TEST_F(TlsServerTest, ClientVanishingMidAnswer) {
  auto server = listenTls();
  {
    TlsClient gone(*server, 4096);
    asio::write(
        gone.stream,
        asio::buffer(std::string("GET /pattern?n=8000000&seed=1 HTTP/1.1\r\nHost: x\r\n\r\n")));
    char some[1024];
    gone.stream.read_some(asio::buffer(some));
    // A reset rather than an orderly close: the server's next send fails at once.
    gone.stream.next_layer().set_option(asio::socket_base::linger(true, 0));
    gone.stream.next_layer().close();
  }
  std::this_thread::sleep_for(100ms);
  TlsClient next(*server);
  EXPECT_EQ(getBody(next.stream, "/echo"), "GET /echo q= from loopback");
}

TEST(ConnectionCapTest, PerAddress) {
  Runtime runtime(2, {.max_connections = 100, .max_per_address = 2});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::counting_semaphore<> entered(0);
  Router router;
  router.Handle("GET /hold", [&](Request&, Response& resp) {
    entered.release();
    // Bounded, so that a failed assertion cannot leave the runtime waiting for its workers.
    released.wait_for(30s);
    resp.body = "held";
  });
  router.Handle("GET /echo", [](Request&, Response& resp) { resp.body = "echo"; });
  auto server =
      Server::New(runtime, "127.0.0.1:0", [&](Request& q, Response& r) { router.Serve(q, r); },
                  {.header_timeout = 60s, .idle_timeout = 60s});
  ASSERT_OK(server);
  const std::string kFlooder = "127.0.0.2";

  RawClient stalled(**server, kFlooder);
  stalled.Send("GET /echo HTTP/1.1\r\n");
  RawClient busy(**server, kFlooder);
  busy.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(entered.try_acquire_for(30s));
  // The stalled one gives way; the busy one stays.
  RawClient fresh(**server, kFlooder);
  fresh.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = fresh.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), "echo");
  EXPECT_TRUE(stalled.ClosedByServer());
  // Another address is not concerned.
  RawClient other(**server, "127.0.0.3");
  other.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(other.Read());
  // Now `fresh` is idle: the next one takes its place. It turns idle when the server has finished
  // writing its answer, a moment after the client read it; a newcomer arriving in between finds
  // both places busy and is refused, so knock again (the first knock nearly always gets in).
  std::optional<RawClient> third;
  for (int knock = 0; knock < 20; ++knock) {
    third.emplace(**server, kFlooder);
    third->SendIfOpen("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    if (!third->ClosedByServer(300ms)) break;
  }
  ASSERT_TRUE(entered.try_acquire_for(30s));
  EXPECT_TRUE(fresh.ClosedByServer());
  // Both places hold requests in progress: no room.
  RawClient refused(**server, kFlooder);
  EXPECT_TRUE(refused.ClosedByServer());
  release.set_value();
  for (auto* c : {&busy, &*third}) {
    auto held = c->Read();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->body(), "held");
  }
}

// Two servers share a global cap of three; the second keeps one place for itself.
TEST(ConnectionCapTest, GlobalWithReserve) {
  Runtime runtime(2, {.max_connections = 3, .max_per_address = 10});
  const Handler echo = [](Request&, Response& resp) { resp.body = "echo"; };
  auto lan =
      Server::New(runtime, "127.0.0.1:0", echo, {.header_timeout = 60s, .idle_timeout = 60s});
  auto settings =
      Server::New(runtime, "127.0.0.1:0", echo, {.header_timeout = 60s, .reserved_connections = 1});
  ASSERT_OK(lan);
  ASSERT_OK(settings);
  // Two stalled connections from one address fill the shared places.
  RawClient a1(**lan, "127.0.0.2"), a2(**lan, "127.0.0.2");
  a1.Send("GET /");
  a2.Send("GET /");
  // The settings server answers from its reserve, evicting nothing.
  RawClient local(**settings);
  local.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(local.Read());
  // A second address on the LAN: the address holding the most gives its oldest.
  RawClient b(**lan, "127.0.0.3");
  b.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(b.Read());
  EXPECT_TRUE(a1.ClosedByServer());
  // The other one is still there.
  a2.Send(" HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(a2.Read());
}

// Out of descriptors, accepting pauses (growing pauses, not a spin) and an idle connection gives
// its descriptor to the next try.
TEST(AcceptTest, OutOfDescriptorsPausesAndEvicts) {
  Runtime runtime(2, {.max_connections = 100, .max_per_address = 100});
  base::Mutex mu;
  std::vector<std::chrono::milliseconds> pauses;
  auto server =
      Server::New(runtime, "127.0.0.1:0", [](Request&, Response& resp) { resp.body = "ok"; },
                  {.on_accept_pause = [&](const std::error_code&, std::chrono::milliseconds p) {
                    base::MutexLock lock(&mu);
                    pauses.push_back(p);
                  }});
  ASSERT_OK(server);
  RawClient idle(**server);
  idle.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(idle.Read());

  asio::io_context io;
  tcp::socket next(io);
  next.open(tcp::v4());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // No descriptor is free any more: the server's accept fails until the idle one is evicted.
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  }
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;  // the holes below the limit
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  beast::error_code ec;
  next.connect(endpointOf(**server), ec);
  const bool evicted = idle.ClosedByServer();
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(evicted);
  EXPECT_EQ(getBody(next, "/"), "ok");
  base::MutexLock lock(&mu);
  ASSERT_FALSE(pauses.empty());
  EXPECT_EQ(pauses.front(), 50ms);
  for (size_t i = 1; i < pauses.size(); ++i) {
    EXPECT_EQ(pauses[i], std::min(pauses[i - 1] * 2, std::chrono::milliseconds(500))) << i;
  }
}
}  // namespace
}  // namespace emberslate::http
