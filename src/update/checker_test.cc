/*
 * Exercises the update Checker end to end against local https servers whose certificates come from
 * a throwaway authority, trusted through Options::ca_file. CheckerTest runs an http::Server with a
 * path-to-handler table that tests fill with put or route; the fixture counts requests and records
 * the last User-Agent, and TestKey signs File entries so Download's signature check passes.
 * LongDownloadTest adds StreamServer, a bare OpenSSL server that writes a response of any size
 * piece by piece, with LongBody generating a body whose digest is known without ever holding it
 * whole. The release-script test runs the signing script as a child process and feeds its output
 * to VerifySig and Download.
 */
#include "update/checker.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/time.h"
#include "http/server.h"
#include "testing/status.h"
#include "testing/temp_dir.h"
#include "tlsutil/certs.h"
#include "tlsutil/manager.h"
#include "update/test_keys.h"

namespace emberslate::update {
namespace {

using test::TestKey;

// A test authority and a server certificate from it for 127.0.0.1, with the authority's PEM in a
// file for Options::ca_file.
struct TestAuthority {
  // A new authority is made for each fixture, so no test depends on a certificate on disk; when a
  // step fails, EXPECT records it and cert stays null, which SetUp's ASSERT_NE then turns into a
  // fatal failure rather than a crash later.
  explicit TestAuthority(const std::string& pem_path) {
    auto ca = tlsutil::NewCA(base::Time::Now(), "update-test");
    EXPECT_TRUE(ca.has_value());
    if (!ca) return;
    auto issued = tlsutil::Issue(*ca, base::Time::Now(), {"127.0.0.1"}, {});
    EXPECT_TRUE(issued.has_value());
    if (issued) cert = *issued;
    EXPECT_TRUE(base::WriteFile(pem_path, tlsutil::PemEncode("CERTIFICATE", ca->der)).has_value());
    ca_file = pem_path;
  }
  std::shared_ptr<const tlsutil::ServerCert> cert;
  std::string ca_file;
};

// A bare https server for answers the transport would hold whole in memory (bodies of 150 MiB)
// or cannot hold back halfway: each connection's request is read, then `answer` writes the whole
// response on the TLS connection, which closes after it.
class StreamServer {
 public:
  using Answer = std::function<void(SSL*)>;

  // Binds loopback with port 0 so the kernel picks a free port, which getsockname reads back into
  // port_ for URL; if any step fails the test is marked failed and no thread starts, so the
  // destructor has nothing to join.
  StreamServer(std::shared_ptr<const tlsutil::ServerCert> cert, Answer answer)
      : cert_(std::move(cert)), answer_(std::move(answer)) {
    // A client that gives up mid-body closes the socket under a write; that must be an error
    // here, not the end of the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // The context holds only the method; the certificate is installed on each connection in serve,
    // through the shared ServerCert.
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!ctx_ || fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Started last, once fd_ and port_ are final, because serve reads fd_ from the new thread.
    thread_ = std::thread([this] { serve(); });
  }

  // Shutting down the listening socket makes the blocked accept4 fail, so serve returns and join
  // finishes; the descriptor is closed only after the join so the thread never accepts on a closed
  // or reused number.
  ~StreamServer() {
    // Wakes the accept.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  std::string URL(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Counts only connections whose handshake and request head both succeeded, so a client refused
  // during TLS leaves it unchanged.
  int Requests() const { return requests_.load(); }

  // Writes all of `data`; false when the client is gone.
  static bool WriteAll(SSL* ssl, std::string_view data) {
    // Loops because SSL_write may report fewer bytes than asked; any result of zero or below,
    // including a peer that closed (SIGPIPE being ignored), ends the loop with false so the caller
    // stops writing.
    while (!data.empty()) {
      const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads until the client closes its side.
  static void DrainUntilClosed(SSL* ssl) {
    char buf[4096];
    // Keeps the connection open after the answer so the client is the side that ends it.
    while (SSL_read(ssl, buf, sizeof buf) > 0) {
    }
  }

 private:
  void serve() {
    for (;;) {
      // Connections are served one after another: the next accept waits until answer_ has
      // returned.
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The && chain short-circuits, so answer_ runs only after a handshake and a complete request
      // head; anything less drops the connection without counting it.
      tlsutil::SslPtr ssl(SSL_new(ctx_.get()));
      if (ssl && cert_->InstallOn(ssl.get()) && SSL_set_fd(ssl.get(), c) == 1 &&
          SSL_accept(ssl.get()) == 1 && readRequest(ssl.get())) {
        requests_++;
        answer_(ssl.get());
        // Sends TLS close_notify before the socket is closed, so a complete response ends cleanly
        // rather than as a cut connection.
        SSL_shutdown(ssl.get());
      }
      ssl.reset();
      ::close(c);
    }
  }

  // Reads until the blank line that ends the head; the head may arrive across several reads, and a
  // read of zero or less means the client closed or failed, which refuses the request.
  static bool readRequest(SSL* ssl) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      head.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  std::shared_ptr<const tlsutil::ServerCert> cert_;
  Answer answer_;
  tlsutil::SslCtxPtr ctx_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A long body made on the fly: piece k is one random block stamped with k, so a lost, repeated or
// reordered piece changes the digest.
class LongBody {
 public:
  // 64 KiB per piece; only the first eight bytes of each are overwritten by the stamp.
  static constexpr size_t kPiece = 64 * 1024;

  // The random block is drawn once per body, and Sha256Hex and Answer both walk ForEach over it,
  // so the served bytes and the expected digest agree.
  explicit LongBody(int64_t size) : size_(size), block_(kPiece, '\0') {
    EXPECT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(block_.data()), kPiece), 1);
  }

  int64_t Size() const { return size_; }

  // Calls `f` with each piece in order until it returns false.
  bool ForEach(const std::function<bool(std::string_view)>& f) const {
    std::string piece = block_;
    int64_t left = size_;
    for (uint64_t k = 0; left > 0; ++k) {
      // Writes k's bytes in native order over the start of the piece, so pieces 0 and 1 differ
      // although both come from the same block.
      std::memcpy(piece.data(), &k, sizeof k);
      // Clamps the last piece: a size of 65537 gives piece 0 of 65536 bytes and piece 1 of a
      // single byte, the first byte of k=1's stamp.
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, kPiece));
      if (!f(std::string_view(piece).substr(0, n))) return false;
      left -= static_cast<int64_t>(n);
    }
    return true;
  }

  // Hashes by regenerating the pieces, so the expected digest of a body at the download cap costs
  // one 64 KiB buffer rather than the whole body.
  std::string Sha256Hex() const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    ForEach(
        [&](std::string_view p) { return EVP_DigestUpdate(md.get(), p.data(), p.size()) == 1; });
    unsigned char out[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md.get(), out, &n);
    return base::HexEncode(std::string_view(reinterpret_cast<const char*>(out), n));
  }

  // The whole answer: a 200 with the length, then the pieces.
  void Answer(SSL* ssl) const {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(size_) + "\r\n\r\n";
    // Stops writing as soon as the client has gone, which is how the over-cap answer ends once the
    // checker gives up.
    if (!StreamServer::WriteAll(ssl, head)) return;
    ForEach([&](std::string_view p) { return StreamServer::WriteAll(ssl, p); });
  }

 private:
  int64_t size_;
  std::string block_;
};

// SHA-256 of a file, read in pieces.
std::string fileSha256Hex(const std::string& path, int64_t& size) {
  // Reads 64 KiB at a time so verifying a very large saved file does not itself grow memory; size
  // is reset first, and a file that cannot be opened gives an empty digest and size 0, which match
  // no real digest.
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  size = 0;
  if (!f) return "";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) {
    EVP_DigestUpdate(md.get(), buf.data(), n);
    size += static_cast<int64_t>(n);
  }
  unsigned char out[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), out, &len);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

// getrusage's ru_maxrss is the peak resident size so far, so a difference of two readings grows
// only when a new peak is reached.
long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// lstat reports a symbolic link's own mode rather than its target's; the mask keeps permission
// bits plus setuid, setgid and sticky, and a missing path gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class CheckerTest : public ::testing::Test {
 protected:
  using Route = std::function<void(http::Request&, http::Response&)>;

  // Port 0 lets the server pick a free port, and every connection gets the same server certificate
  // from the test authority.
  void SetUp() override {
    ASSERT_NE(authority_.cert, nullptr);
    auto cert = authority_.cert;
    auto srv = http::Server::New(
        runtime_, "127.0.0.1:0", [this](http::Request& q, http::Response& r) { serve(q, r); },
        {.certificate = [cert](SSL* ssl) { return cert->InstallOn(ssl); }});
    ASSERT_OK(srv);
    server_ = std::move(*srv);
  }

  void TearDown() override {
    // Closes the server before the members its handler touches are destroyed.
    if (server_) server_->Close();
  }

  std::string url(const std::string& path) const {
    return "https://" + server_->AddrForTest() + path;
  }

  // Serves `body` with `status` at `path`.
  void put(const std::string& path, int status, std::string body) {
    route(path, [status, body = std::move(body)](http::Request&, http::Response& r) {
      r.status = status;
      r.body = body;
    });
  }
  void route(const std::string& path, Route r) {
    // Routes are read on the server's handler threads while tests change them, hence the lock.
    base::MutexLock lock(&mu_);
    routes_[path] = std::move(r);
  }
  int requests() const { return requests_.load(); }
  std::string userAgent() {
    base::MutexLock lock(&mu_);
    return user_agent_;
  }

  // pub is the test key's, so Download verifies against it instead of the built-in release key,
  // and ca_file adds the test authority to the trusted ones.
  Checker::Options options() const {
    return {.url = url("/latest.json"), .pub = key_.Pub(), .ca_file = authority_.ca_file};
  }

  // A signed entry for `body` served at `path`.
  File servedFile(const std::string& path, const std::string& body, const std::string& name) {
    put(path, 200, body);
    return key_.Signed(kVersion, {.name = name, .sha256 = base::Sha256Hex(body), .url = url(path)});
  }

  static constexpr const char* kVersion = "1.0.3";

  testing::TempDir dir_;
  // Declared after dir_ because it writes its PEM into that directory, and members are built in
  // declaration order.
  TestAuthority authority_{dir_.Path("ca.pem")};
  TestKey key_;
  base::ContextPtr ctx_ = base::Context::Background();

 private:
  // Copies the route under the lock and calls it only after unlocking, so a handler that blocks on
  // a future does not hold mu_ and stall put, route or userAgent on the test thread.
  void serve(http::Request& q, http::Response& r) {
    requests_++;
    Route route;
    {
      base::MutexLock lock(&mu_);
      user_agent_ = q.headers.Get("User-Agent");
      if (auto it = routes_.find(q.path); it != routes_.end()) route = it->second;
    }
    if (route) {
      route(q, r);
    } else {
      // Paths no test has registered answer 404.
      r.status = 404;
    }
  }

  std::atomic<int> requests_{0};
  base::Mutex mu_;
  std::map<std::string, Route> routes_ GUARDED_BY(mu_);
  std::string user_agent_ GUARDED_BY(mu_);
  // Last, so they go first: closing the server leaves a handler on its way out, and the
  // runtime's end waits for it before the state it touches is gone.
  http::Runtime runtime_;
  std::unique_ptr<http::Server> server_;
};

// Round trip: the manifest is served, fetched, re-encoded compactly and compared as text with the
// original, so any field lost or changed in parsing shows up.
TEST_F(CheckerTest, FetchReadsTheManifest) {
  const Manifest want{.product = "EmberSlate",
                      .version = "1.0.3",
                      .date = "2024-05-01",
                      .notes = "Faster search.",
                      .files = {key_.Signed("1.0.3", {.name = "EmberSlate-1.0.3.dmg",
                                                      .kind = "dmg",
                                                      .arch = "universal",
                                                      .size = 3,
                                                      .sha256 = base::Sha256Hex("abc"),
                                                      .url = kDownloadPage})}};
  put("/latest.json", 200, base::EncodeIndented(ToJson(want)));
  auto got = Checker(options()).Fetch(ctx_);
  ASSERT_OK(got);
  EXPECT_EQ(base::EncodeCompact(ToJson(*got)), base::EncodeCompact(ToJson(want)));
  EXPECT_EQ(userAgent(), "EmberSlate-Updater");
}

TEST_F(CheckerTest, FetchFailures) {
  // Expected decode errors come from the same decoder, so the cases do not depend on its wording.
  const auto decodeError = [](const std::string& body) {
    auto d = base::Decode(body);
    return d ? std::string("decoded") : d.error().message();
  };
  // A document of exactly the cap is read; one byte more is cut and cannot decode.
  const std::string head = R"({"version":"1.0.3","notes":")";
  // head plus filler plus the closing quote and brace is exactly kMaxManifestBytes; past_cap has
  // one filler byte more, so ManifestSink keeps cap bytes and drops the final brace, leaving an
  // unclosed object.
  const std::string at_cap = head + std::string(kMaxManifestBytes - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_cap.size(), kMaxManifestBytes);
  const std::string past_cap = head + std::string(kMaxManifestBytes - head.size() - 1, 'x') + "\"}";

  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string error;  // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"at the cap", 200, at_cap, ""},
      {"not found", 404, "{}", "update server answered HTTP 404"},
      {"server error", 500, "", "update server answered HTTP 500"},
      {"redirect", 302, "", "update server answered HTTP 302"},
      {"not JSON", 200, "<html>", "bad update manifest: " + decodeError("<html>")},
      {"empty", 200, "", "bad update manifest: " + decodeError("")},
      {"past the cap", 200, past_cap,
       "bad update manifest: " + decodeError(past_cap.substr(0, kMaxManifestBytes))},
      {"wrong type", 200, R"({"version":103})",
       "bad update manifest: json: version must be a string, not a number"},
      {"bad entry", 200, R"({"version":"1","files":[{"size":true}]})",
       "bad update manifest: json: files[0].size must be an integer, not a boolean"},
      {"no version", 200, R"({"product":"EmberSlate","files":[]})",
       "update manifest has no version"},
      {"blank version", 200, R"({"version":null})", "update manifest has no version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("/latest.json", c.status, c.body);
    // The redirect target is served too, so a followed redirect would succeed with version 9;
    // failing with HTTP 302 shows redirects are answered as their status.
    if (c.status == 302) {
      route("/latest.json", [this](http::Request&, http::Response& r) {
        r.status = 302;
        r.headers.Set("Location", url("/moved.json"));
      });
      put("/moved.json", 200, R"({"version":"9"})");
    }
    auto got = Checker(options()).Fetch(ctx_);
    if (c.error.empty()) {
      EXPECT_OK(got);
    } else {
      EXPECT_ERROR(got, c.error);
    }
  }
}

// With the authority file the fetch succeeds and is counted; without it only the system store is
// trusted, so the handshake fails and the server never sees a request head, leaving the count at
// 1.
TEST_F(CheckerTest, FetchTrustsTheExtraAuthorityOnlyWhenGiven) {
  put("/latest.json", 200, R"({"version":"1.0.3"})");
  Checker::Options o = options();
  EXPECT_OK(Checker(o).Fetch(ctx_));
  EXPECT_EQ(requests(), 1);

  o.ca_file.clear();
  auto got = Checker(o).Fetch(ctx_);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("certificate"), std::string::npos) << got.error().message();
  EXPECT_EQ(requests(), 1);  // refused at the handshake

  // An authority file that is not one fails instead of trusting nothing in particular.
  o.ca_file = dir_.Path("missing.pem");
  EXPECT_FALSE(Checker(o).Fetch(ctx_));
  EXPECT_EQ(requests(), 1);
}

TEST_F(CheckerTest, FetchEndsWithTheContext) {
  put("/latest.json", 200, R"({"version":"1.0.3"})");
  auto cancelled = base::Context::WithCancel(ctx_);
  cancelled->Cancel();
  // An already-cancelled context returns from get before any connection, hence zero requests.
  EXPECT_ERROR(Checker(options()).Fetch(cancelled), "context canceled");
  EXPECT_EQ(requests(), 0);

  // Cancelled while the server holds the answer back.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto live = base::Context::WithCancel(ctx_);
  // The handler cancels the context, then blocks; the checker's progress callback sees the context
  // done and ends the transfer, and get reports the context's error instead of libcurl's.
  route("/latest.json", [live, released](http::Request&, http::Response& r) {
    live->Cancel();
    released.wait();
    r.body = R"({"version":"1.0.3"})";
  });
  EXPECT_ERROR(Checker(options()).Fetch(live), "context canceled");
  // Lets the blocked handler return so the server can close at teardown.
  release.set_value();

  // The context's deadline bounds the request when it comes before the fetch limit, and the
  // fetch limit when it comes first.
  std::promise<void> release2;
  std::shared_future<void> released2 = release2.get_future().share();
  route("/latest.json", [released2](http::Request&, http::Response&) { released2.wait(); });
  // 200 ms is well inside the 30 s fetch limit, so get clamps libcurl's timeout to the context's
  // time left; when that fails, get checks the context first and reports its error.
  auto soon = base::Context::WithTimeout(ctx_, std::chrono::milliseconds(200));
  EXPECT_ERROR(Checker(options()).Fetch(soon), "context deadline exceeded");
  Checker::Options o = options();
  o.fetch_limit = std::chrono::milliseconds(200);
  // A background context has no deadline, so only fetch_limit bounds the request and the error
  // text is libcurl's.
  auto limited = Checker(o).Fetch(ctx_);
  ASSERT_FALSE(limited);
  // libcurl's own timeout: "Operation timed out …", or "Connection timed out …" when a loaded
  // machine has not finished the handshake within the limit.
  const std::string& why = limited.error().message();
  EXPECT_TRUE(why.starts_with("Operation timed out") || why.starts_with("Connection timed out"))
      << why;
  release2.set_value();
}

TEST_F(CheckerTest, DownloadSavesTheVerifiedFile) {
  // 200000 random bytes arrive in many pieces, exercising the repeated digest updates and writes.
  std::string body(200000, '\0');
  ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(body.data()), 200000), 1);
  const File f = servedFile("/download/EmberSlate-1.0.3.dmg", body, "EmberSlate-1.0.3.dmg");
  const std::string folder = dir_.Path("support/updates");
  // A leftover .part of an earlier try, readable by others, is replaced.
  ASSERT_OK(base::MakeDirs(folder));
  // The leftover .part is longer than the new body and mode 0644: O_TRUNC must drop its extra
  // bytes and fchmod must bring it to 0600, the mode the rename carries to the saved file.
  ASSERT_OK(base::WriteFile(folder + "/EmberSlate-1.0.3.dmg.part", std::string(300000, 'o'), 0644));

  auto got = Checker(options()).Download(ctx_, kVersion, folder, AnyHost::kYes, f);
  ASSERT_OK(got);
  EXPECT_EQ(*got, folder + "/EmberSlate-1.0.3.dmg");
  auto saved = base::ReadFile(*got);
  ASSERT_OK(saved);
  EXPECT_TRUE(*saved == body);
  EXPECT_EQ(modeOf(*got), 0600);
  EXPECT_FALSE(base::Exists(*got + ".part"));
  EXPECT_EQ(userAgent(), "EmberSlate-Updater");

  // The folder is made with its parents, private.
  const std::string fresh = dir_.Path("a/b/c");
  File upper = f;
  // An upper-case digest must still match, since decodeSha256 lowers the text before decoding.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  got = Checker(options()).Download(ctx_, kVersion, fresh, AnyHost::kYes, upper);
  ASSERT_OK(got);
  // Each parent made on the way gets mode 0700, not only the last folder.
  EXPECT_EQ(modeOf(dir_.Path("a")), 0700);
  EXPECT_EQ(modeOf(fresh), 0700);

  // An empty file is a file too.
  const File empty = servedFile("/empty.dmg", "", "empty.dmg");
  got = Checker(options()).Download(ctx_, kVersion, folder, AnyHost::kYes, empty);
  ASSERT_OK(got);
  EXPECT_EQ(base::ReadFile(*got).value_or("x"), "");
}

TEST_F(CheckerTest, DownloadKeepsOnlyTheLastNameElement) {
  // saveName keeps only x.dmg, so the file lands inside the folder and nothing is written beside
  // it.
  const File f = servedFile("/x.dmg", "contents", "../x.dmg");
  const std::string folder = dir_.Path("updates");
  auto got = Checker(options()).Download(ctx_, kVersion, folder, AnyHost::kYes, f);
  ASSERT_OK(got);
  EXPECT_EQ(*got, folder + "/x.dmg");
  EXPECT_EQ(base::ReadFile(*got).value_or(""), "contents");
  EXPECT_FALSE(base::Exists(dir_.Path("x.dmg")));
}

TEST_F(CheckerTest, DownloadRefusesBadEntriesBeforeAnyRequest) {
  const std::string body = "contents";
  const std::string sha = base::Sha256Hex(body);
  put("/x.dmg", 200, body);
  const TestKey stranger;
  const std::string good_url = url("/x.dmg");
  const std::string site_url = "https://emberslate.app/download/x.dmg";
  struct Case {
    const char* what;
    File entry;  // signed with `signer` unless `sig` is set
    const TestKey* signer;
    AnyHost any_host;
    std::string error;
  };
  const std::string bad_name = "bad file name in manifest";
  const std::string bad_sha = "bad sha256 in manifest";
  const std::string mismatch = "signature does not match the EmberSlate release key";
  const std::vector<Case> cases = {
      {"address off the site",
       {.name = "x.dmg", .sha256 = sha, .url = good_url},
       &key_,
       AnyHost::kNo,
       "update URL is not on emberslate.app"},
      // The address is checked before the signature.
      {"address and signature",
       {.name = "x.dmg", .sha256 = sha, .url = good_url},
       nullptr,
       AnyHost::kNo,
       "update URL is not on emberslate.app"},
      {"http on the site",
       {.name = "x.dmg", .sha256 = sha, .url = "http://emberslate.app/x"},
       &key_,
       AnyHost::kNo,
       "update URL is not on emberslate.app"},
      {"unsigned",
       {.name = "x.dmg", .sha256 = sha, .url = good_url},
       nullptr,
       AnyHost::kYes,
       "missing or malformed signature"},
      {"signed by another key",
       {.name = "x.dmg", .sha256 = sha, .url = good_url},
       &stranger,
       AnyHost::kYes,
       mismatch},
      // The signature is checked before the digest and the name.
      {"bad digest unsigned",
       {.name = "/", .sha256 = "xyz", .url = good_url},
       nullptr,
       AnyHost::kYes,
       "missing or malformed signature"},
      {"short digest",
       {.name = "x.dmg", .sha256 = sha.substr(1), .url = good_url},
       &key_,
       AnyHost::kYes,
       bad_sha},
      {"digest not hex",
       {.name = "x.dmg", .sha256 = "zz" + sha.substr(2), .url = good_url},
       &key_,
       AnyHost::kYes,
       bad_sha},
      {"digest and name",
       {.name = "/", .sha256 = sha + "00", .url = good_url},
       &key_,
       AnyHost::kYes,
       bad_sha},
      {"slash", {.name = "/", .sha256 = sha, .url = good_url}, &key_, AnyHost::kYes, bad_name},
      {"folder", {.name = "dir/", .sha256 = sha, .url = good_url}, &key_, AnyHost::kYes, bad_name},
      {"colon", {.name = "a:b", .sha256 = sha, .url = good_url}, &key_, AnyHost::kYes, bad_name},
      {"backslash",
       {.name = "a\\b", .sha256 = sha, .url = good_url},
       &key_,
       AnyHost::kYes,
       bad_name},
      {"dot", {.name = ".", .sha256 = sha, .url = good_url}, &key_, AnyHost::kYes, bad_name},
      {"dot dot", {.name = "..", .sha256 = sha, .url = good_url}, &key_, AnyHost::kYes, bad_name},
      {"up", {.name = "a/..", .sha256 = sha, .url = good_url}, &key_, AnyHost::kYes, bad_name},
      {"empty", {.name = "", .sha256 = sha, .url = good_url}, &key_, AnyHost::kYes, bad_name},
  };
  const std::string folder = dir_.Path("updates");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null signer leaves the entry unsigned, to reach the signature errors.
    const File f = c.signer ? c.signer->Signed(kVersion, c.entry) : c.entry;
    EXPECT_ERROR(Checker(options()).Download(ctx_, kVersion, folder, c.any_host, f), c.error);
  }
  // A site address passes the address check and then stops at the signature: nothing here is
  // signed with the built-in key.
  Checker::Options builtin = options();
  // Clearing pub makes Download decode the built-in kReleaseKey; the site address passes the
  // address check, and the test key's signature then fails against the built-in key.
  builtin.pub.clear();
  const File site = key_.Signed(kVersion, {.name = "x.dmg", .sha256 = sha, .url = site_url});
  EXPECT_ERROR(Checker(builtin).Download(ctx_, kVersion, folder, AnyHost::kNo, site), mismatch);

  // Every case failed before get ran: no request reached the server and no folder was made.
  EXPECT_EQ(requests(), 0);
  EXPECT_FALSE(base::Exists(folder));
}

TEST_F(CheckerTest, DownloadFailuresLeaveNoFile) {
  const std::string folder = dir_.Path("updates");
  const File f = servedFile("/x.dmg", "original", "x.dmg");

  // FileSink refuses any status but 200 before making the folder, and 302 is included to show the
  // redirect is not followed.
  for (int status : {500, 404, 302}) {
    SCOPED_TRACE(status);
    put("/x.dmg", status, "an error page");
    EXPECT_ERROR(Checker(options()).Download(ctx_, kVersion, folder, AnyHost::kYes, f),
                 fmt::format("download failed: HTTP {}", status));
    // Nothing is made for an answer that is not the file, not even the folder.
    EXPECT_FALSE(base::Exists(folder));
  }

  // A 200 with other bytes makes the .part and hashes it; the mismatch discards it, and the
  // message carries the hex digest of what actually arrived.
  put("/x.dmg", 200, "tampered");
  EXPECT_ERROR(Checker(options()).Download(ctx_, kVersion, folder, AnyHost::kYes, f),
               "checksum mismatch (got " + base::Sha256Hex("tampered") + ")");
  EXPECT_FALSE(base::Exists(folder + "/x.dmg.part"));
  EXPECT_FALSE(base::Exists(folder + "/x.dmg"));

  // A context that has already ended stops the download before it starts.
  put("/x.dmg", 200, "original");
  auto cancelled = base::Context::WithCancel(ctx_);
  cancelled->Cancel();
  // get returns the context's error before connecting, so no file is made.
  EXPECT_ERROR(Checker(options()).Download(cancelled, kVersion, folder, AnyHost::kYes, f),
               "context canceled");
  EXPECT_FALSE(base::Exists(folder + "/x.dmg"));
}

TEST_F(CheckerTest, DownloadDoesNotWriteThroughAPlantedLink) {
  const std::string folder = dir_.Path("updates");
  ASSERT_OK(base::MakeDirs(folder));
  const std::string target = dir_.Path("precious");
  ASSERT_OK(base::WriteFile(target, "keep me", 0644));
  const std::string part = folder + "/x.dmg.part";
  // A link at the .part name points outside the folder; O_NOFOLLOW makes open fail with ELOOP, the
  // sink never marks the file as made, and Discard therefore leaves the link in place.
  ASSERT_EQ(::symlink(target.c_str(), part.c_str()), 0);

  const File f = servedFile("/x.dmg", "payload", "x.dmg");
  EXPECT_ERROR(Checker(options()).Download(ctx_, kVersion, folder, AnyHost::kYes, f),
               base::PathError("open", part, ELOOP).message());
  EXPECT_EQ(base::ReadFile(target).value_or(""), "keep me");
  // fchmod is never reached, so the target keeps both its contents and its 0644 mode.
  EXPECT_EQ(modeOf(target), 0644);
  struct stat st {};
  ASSERT_EQ(::lstat(part.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(base::Exists(folder + "/x.dmg"));
}

// Four threads share one const Checker and one folder with different names; each body's length
// differs by i, so each result is checked to be its own file.
TEST_F(CheckerTest, DownloadsRunTogether) {
  constexpr int kThreads = 4;
  std::vector<File> files;
  for (int i = 0; i < kThreads; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dmg";
    files.push_back(
        servedFile("/" + name, std::string(50000 + i, static_cast<char>('a' + i)), name));
  }
  const Checker checker(options());
  const std::string folder = dir_.Path("updates");
  std::vector<std::future<base::Result<std::string>>> runs;
  for (int i = 0; i < kThreads; ++i) {
    runs.push_back(std::async(std::launch::async, [&, i] {
      return checker.Download(ctx_, kVersion, folder, AnyHost::kYes, files[i]);
    }));
  }
  for (int i = 0; i < kThreads; ++i) {
    auto got = runs[i].get();
    ASSERT_OK(got);
    EXPECT_EQ(base::ReadFile(*got).value_or("").size(), 50000u + i);
  }
}

// What one run of a command printed and how it ended.
struct Ran {
  // Stays -1 when popen fails or the child did not exit normally.
  int status = -1;
  std::string out;
};

// Runs the release script with `args` (single-quoted; none may hold a quote).
Ran runScript(const std::string& args) {
  // popen runs the command through the shell, hence the quoting; with "r" only the child's
  // standard output is collected, not its error output.
  const std::string cmd = std::string("'") + ES_SOURCE_DIR + "/scripts/sign-release' " + args;
  Ran ran;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return ran;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) ran.out.append(buf, n);
  const int st = ::pclose(p);
  ran.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return ran;
}

// Adds no escaping; callers pass only paths and URLs without quotes.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST_F(CheckerTest, ReleaseScriptSignsWhatTheCheckerAccepts) {
  const std::string key = dir_.Path("release.pem");
  // The script makes a private key file and refuses to overwrite an existing one, which the second
  // run checks by comparing the text.
  ASSERT_EQ(runScript("--new-key " + quoted(key)).status, 0);
  EXPECT_EQ(modeOf(key), 0600);
  const std::string key_text = base::ReadFile(key).value_or("");
  EXPECT_NE(runScript("--new-key " + quoted(key)).status, 0);  // never overwrites
  EXPECT_EQ(base::ReadFile(key).value_or(""), key_text);

  const Ran pub_text = runScript("--public-key " + quoted(key));
  ASSERT_EQ(pub_text.status, 0);
  // Decoding the printed public key with DecodeKey shows the script and the checker agree on its
  // text form.
  auto pub = DecodeKey(base::TrimSpace(pub_text.out));
  ASSERT_OK(pub);

  std::string content(100000, '\0');
  ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(content.data()), 100000), 1);
  const std::string dmg = dir_.Path("build-output.dmg");
  ASSERT_OK(base::WriteFile(dmg, content));
  put("/download/EmberSlate-1.0.3.dmg", 200, content);
  const std::string file_url = url("/download/EmberSlate-1.0.3.dmg");
  const Ran signed_entry =
      runScript("--key " + quoted(key) + " --version 1.0.3 --url " + quoted(file_url) +
                " --name EmberSlate-1.0.3.dmg --arch arm64 " + quoted(dmg));
  ASSERT_EQ(signed_entry.status, 0) << signed_entry.out;

  auto doc = base::Decode(signed_entry.out);
  ASSERT_OK(doc);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  // Compared as a vector, so the order of fields in the script's output matters, not just their
  // presence.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "kind", "arch", "size", "sha256", "url", "sig"}));
  auto f = FileFromJson(*doc);
  ASSERT_OK(f);
  EXPECT_EQ(f->name, "EmberSlate-1.0.3.dmg");
  EXPECT_EQ(f->kind, "dmg");
  EXPECT_EQ(f->arch, "arm64");
  EXPECT_EQ(f->size, 100000);
  EXPECT_EQ(f->sha256, base::Sha256Hex(content));
  EXPECT_EQ(f->url, file_url);
  // The signature covers the version, so 1.0.4 fails, and the test key cannot verify the script's
  // signature.
  EXPECT_OK(VerifySig(*pub, "1.0.3", *f));
  EXPECT_ERROR(VerifySig(*pub, "1.0.4", *f), "signature does not match the EmberSlate release key");
  EXPECT_ERROR(VerifySig(key_.Pub(), "1.0.3", *f),
               "signature does not match the EmberSlate release key");

  Checker::Options o = options();
  o.pub = *pub;
  // End to end: the script's entry, checked with its public key, downloads and matches the built
  // file.
  auto got = Checker(o).Download(ctx_, "1.0.3", dir_.Path("updates"), AnyHost::kYes, *f);
  ASSERT_OK(got);
  EXPECT_TRUE(base::ReadFile(*got).value_or("") == content);

  // The name defaults to the file's own; a key that is not there is an error.
  const Ran plain = runScript("--key " + quoted(key) + " --version 1.0.3 --url " +
                              quoted(file_url) + " " + quoted(dmg));
  ASSERT_EQ(plain.status, 0);
  auto plain_doc = base::Decode(plain.out);
  ASSERT_OK(plain_doc);
  EXPECT_EQ(FileFromJson(*plain_doc).value_or(File{}).name, "build-output.dmg");
  EXPECT_EQ(FileFromJson(*plain_doc).value_or(File{}).arch, "universal");
  const Ran no_key = runScript("--key " + quoted(dir_.Path("none.pem")) +
                               " --version 1.0.3 --url " + quoted(file_url) + " " + quoted(dmg));
  // A missing key file fails with nothing on standard output, so no partial entry could be pasted
  // into a manifest.
  EXPECT_NE(no_key.status, 0);
  EXPECT_EQ(no_key.out, "");
}

// A separate fixture name lets the slow, large-download tests be selected or filtered on their
// own.
class LongDownloadTest : public CheckerTest {};

TEST_F(LongDownloadTest, TheCapIsExactlyOneHundredFiftyMebibytes) {
  const std::string folder = dir_.Path("updates");
  for (const int64_t size : {kMaxDownloadBytes, kMaxDownloadBytes + 1}) {
    SCOPED_TRACE(size);
    // Each size gets its own random body and its own StreamServer, so the second case cannot reuse
    // anything from the first.
    const LongBody body(size);
    StreamServer server(authority_.cert, [&](SSL* ssl) { body.Answer(ssl); });
    const File f = key_.Signed(kVersion, {.name = "big.dmg",
                                          .size = size,
                                          .sha256 = body.Sha256Hex(),
                                          .url = server.URL("/big.dmg")});
    // Peak resident size is read around the download; growth under 64 MiB, far below the body's
    // size, shows the body streams to disk.
    const long rss_before = peakRssKiB();
    auto got = Checker(options()).Download(ctx_, kVersion, folder, AnyHost::kYes, f);
    const long grown_kib = peakRssKiB() - rss_before;
    std::printf("download of %lld bytes: peak RSS grew by %ld KiB\n", static_cast<long long>(size),
                grown_kib);
    // The body streams to disk: the process never holds a sizeable part of it.
    EXPECT_LT(grown_kib, 64 * 1024);
    // Exactly one request: the checker neither retries nor follows up after stopping.
    EXPECT_EQ(server.Requests(), 1);
    if (size == kMaxDownloadBytes) {
      ASSERT_OK(got);
      int64_t saved_size = 0;
      EXPECT_EQ(fileSha256Hex(*got, saved_size), f.sha256);
      EXPECT_EQ(saved_size, size);
      EXPECT_FALSE(base::Exists(*got + ".part"));
      ::unlink(got->c_str());
    } else {
      // The over-cap body is refused once its data passes the cap, and the partly written .part is
      // removed.
      EXPECT_ERROR(got, "download too large");
      EXPECT_FALSE(base::Exists(folder + "/big.dmg.part"));
      EXPECT_FALSE(base::Exists(folder + "/big.dmg"));
    }
  }
}

TEST_F(LongDownloadTest, CancellingDuringTheBodyRemovesThePart) {
  const std::string folder = dir_.Path("updates");
  // The folder must exist beforehand so the watch can be placed before the download starts.
  ASSERT_OK(base::MakeDirs(folder));
  // The server cancels once the .part file exists, so the cancellation lands mid-body.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  auto live = base::Context::WithCancel(ctx_);
  std::atomic<bool> part_seen{false};
  StreamServer server(authority_.cert, [&](SSL* ssl) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10000000\r\n\r\n";
    if (!StreamServer::WriteAll(ssl, head) ||
        !StreamServer::WriteAll(ssl, std::string(4096, 'z'))) {
      return;
    }
    pollfd p{.fd = watch, .events = POLLIN};
    // Bounded only so that a broken download cannot hang the test.
    if (::poll(&p, 1, 60000) == 1) part_seen = true;
    live->Cancel();
    // Holding the connection open leaves ending it to the client's cancellation.
    StreamServer::DrainUntilClosed(ssl);
  });
  const File f = key_.Signed(
      kVersion,
      {.name = "slow.dmg", .sha256 = std::string(64, '0'), .url = server.URL("/slow.dmg")});
  EXPECT_ERROR(Checker(options()).Download(live, kVersion, folder, AnyHost::kYes, f),
               "context canceled");
  // Shows the cancellation came after the .part existed, so its absence afterwards proves the
  // discard ran.
  EXPECT_TRUE(part_seen);
  EXPECT_FALSE(base::Exists(folder + "/slow.dmg.part"));
  EXPECT_FALSE(base::Exists(folder + "/slow.dmg"));
  ::close(watch);
}

}  // namespace
}  // namespace emberslate::update
