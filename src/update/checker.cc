#include "update/checker.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "update/curl_api.h"

namespace emberslate::update {

const base::Error kUnreachable = base::Error::Sentinel("update site unreachable");

namespace {

constexpr const char* kUserAgent = "EmberSlate-Updater";

// The failures of getting to the site at all, which the user mends with the connection. A
// certificate the site shows that is not trusted, or a bad local authority file, is not one.
bool reachFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return true;
    default:
      return false;
  }
}

// What a transfer does with the answer. OnStatus runs once, before the first byte of the body
// (or after the transfer when the body is empty); OnData for each piece of the body. Either
// returns false to end the transfer.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool OnStatus(long status) = 0;
  virtual bool OnData(std::string_view data) = 0;
};

struct TransferState {
  const base::ContextPtr* ctx = nullptr;
  Sink* sink = nullptr;
  CURL* curl = nullptr;
  const CurlApi* api = nullptr;
  bool status_seen = false;
  bool stopped = false;  // the sink ended the transfer
};

size_t onWrite(char* data, size_t size, size_t count, void* arg) {
  auto* st = static_cast<TransferState*>(arg);
  const size_t n = size * count;
  if (!st->status_seen) {
    st->status_seen = true;
    long status = 0;
    st->api->easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!st->sink->OnStatus(status)) {
      st->stopped = true;
      return 0;
    }
  }
  if (!st->sink->OnData(std::string_view(data, n))) {
    st->stopped = true;
    return 0;
  }
  return n;
}

int onProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<TransferState*>(arg);
  return (*st->ctx)->Done() ? 1 : 0;
}

// Prepares each connection's TLS context. libcurl asks OpenSSL to free a connection's record
// buffers whenever they run empty, which during a long download means allocating them again for
// nearly every record; one connection at a time keeps them instead. Then adds the authorities of
// the file in `arg`, if any, to the ones libcurl already put in the store (the system's), rather
// than replacing them as CURLOPT_CAINFO would.
CURLcode prepareTls(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_clear_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  const auto* ca_file = static_cast<const std::string*>(arg);
  if (ca_file->empty()) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (store == nullptr || X509_STORE_load_file(store, ca_file->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// How one GET ended, for the caller to turn into its own message.
struct Outcome {
  long status = 0;
  bool stopped = false;                // the sink ended it
  std::optional<base::Error> failure;  // the transport's or the context's error
};

// One GET of `url` with the updater's TLS rules, bounded by `limit` and `ctx`.
Outcome get(const base::ContextPtr& ctx, const std::string& url, std::chrono::milliseconds limit,
            const std::string& ca_file, Sink& sink) {
  Outcome out;
  if (auto err = ctx->Err()) {
    out.failure = *err;
    return out;
  }
  if (const auto deadline = ctx->Deadline()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - ctx->GetClock().Steady());
    limit = std::min(limit, std::max(left, std::chrono::milliseconds(1)));
  }

  const auto api = LoadCurl();
  if (!api) {
    out.failure = api.error();
    return out;
  }
  const CurlApi& c = **api;
  CurlPtr curl(c.easy_init(), c.easy_cleanup);
  if (!curl) {
    out.failure = base::Error(c.easy_strerror(CURLE_FAILED_INIT));
    return out;
  }
  CURL* h = curl.get();
  TransferState st{.ctx = &ctx, .sink = &sink, .curl = h, .api = &c};
  char errbuf[CURL_ERROR_SIZE] = {0};
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  c.easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Release files and manifests travel over https only; a redirect is answered as the status it
  // is, so the address that was checked is the address that is fetched.
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &st);
  c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  c.easy_setopt(h, CURLOPT_XFERINFODATA, &st);
  // A store shared from libcurl's cache would carry the extra authorities into later transfers.
  if (!ca_file.empty()) c.easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  c.easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, prepareTls);
  c.easy_setopt(h, CURLOPT_SSL_CTX_DATA, &ca_file);

  const CURLcode rc = c.easy_perform(h);
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  out.stopped = st.stopped;
  if (st.stopped) return out;
  if (rc != CURLE_OK) {
    if (auto err = ctx->Err()) {
      out.failure = *err;
    } else {
      std::string text = errbuf[0] != '\0' ? errbuf : c.easy_strerror(rc);
      out.failure = reachFailure(rc) ? base::Error::Wrapping(std::move(text), kUnreachable)
                                     : base::Error(std::move(text));
    }
    return out;
  }
  if (!st.status_seen) {
    st.status_seen = true;
    out.stopped = !sink.OnStatus(out.status);
  }
  return out;
}

// The manifest's body, up to kMaxManifestBytes.
class ManifestSink final : public Sink {
 public:
  bool OnStatus(long status) override {
    status_ = status;
    return status == 200;
  }
  bool OnData(std::string_view data) override {
    const size_t room = kMaxManifestBytes - body_.size();
    body_.append(data.substr(0, room));
    if (data.size() > room) {
      cut_ = true;
      return false;
    }
    return true;
  }
  long status() const { return status_; }
  bool cut() const { return cut_; }
  const std::string& body() const { return body_; }

 private:
  long status_ = 0;
  bool cut_ = false;
  std::string body_;
};

// Streams the body into "<name>.part" and its SHA-256, made only once the status is 200.
class FileSink final : public Sink {
 public:
  FileSink(std::string folder, std::string part)
      : folder_(std::move(folder)), part_(std::move(part)) {}
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool OnStatus(long status) override {
    status_ = status;
    if (status != 200) return false;
    if (auto made = base::MakeDirs(folder_, 0700); !made) {
      failure_ = made.error();
      return false;
    }
    // O_NOFOLLOW: a link planted under the .part name must not send the bytes elsewhere.
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      failure_ = base::PathError("open", part_, errno);
      return false;
    }
    made_ = true;
    // A .part left over from an earlier try keeps its old permissions through O_TRUNC.
    if (::fchmod(fd_, 0600) != 0) {
      failure_ = base::PathError("chmod", part_, errno);
      return false;
    }
    md_.reset(EVP_MD_CTX_new());
    if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) {
      failure_ = base::Error("sha256: cannot start the digest");
      return false;
    }
    return true;
  }

  bool OnData(std::string_view data) override {
    const int64_t room = kMaxDownloadBytes - received_;
    if (static_cast<int64_t>(data.size()) > room) {
      // One byte past the cap is enough to know; the rest is neither counted nor written.
      received_ = kMaxDownloadBytes + 1;
      too_large_ = true;
      return false;
    }
    received_ += static_cast<int64_t>(data.size());
    if (EVP_DigestUpdate(md_.get(), data.data(), data.size()) != 1) {
      failure_ = base::Error("sha256: cannot hash the download");
      return false;
    }
    while (!data.empty()) {
      const ssize_t w = ::write(fd_, data.data(), data.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        failure_ = base::PathError("write", part_, errno);
        return false;
      }
      data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
  }

  // Closes the file, reporting what closing found (a full disk may show only here).
  base::Result<void> Close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return base::Fail(base::PathError("close", part_, errno));
    return {};
  }

  std::string Digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!md_ || EVP_DigestFinal_ex(md_.get(), out, &n) != 1) return "";
    return std::string(reinterpret_cast<const char*>(out), n);
  }

  // Removes the .part file if this sink made it.
  void Discard() {
    (void)Close();
    if (made_) ::unlink(part_.c_str());
    made_ = false;
  }

  long status() const { return status_; }
  bool made() const { return made_; }
  bool too_large() const { return too_large_; }
  const std::optional<base::Error>& failure() const { return failure_; }

 private:
  std::string folder_;
  std::string part_;
  int fd_ = -1;
  bool made_ = false;
  long status_ = 0;
  int64_t received_ = 0;
  bool too_large_ = false;
  std::optional<base::Error> failure_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md_{nullptr, EVP_MD_CTX_free};
};

// The 32 bytes of a hexadecimal SHA-256, or nothing.
std::optional<std::string> decodeSha256(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const std::string lower = base::ToLowerASCII(hex);
  std::string out;
  for (size_t i = 0; i < lower.size(); i += 2) {
    const int hi = nibble(lower[i]);
    const int lo = nibble(lower[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

// The name to save under: the last path element of `name`, or nothing when that cannot be a
// plain file name of this folder.
std::optional<std::string> saveName(std::string_view name) {
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (name.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

}  // namespace

Checker::Checker(Options options) : o_(std::move(options)) {}

base::Result<Manifest> Checker::Fetch(const base::ContextPtr& ctx) const {
  const std::string url = o_.url.empty() ? kManifestURL : o_.url;
  ManifestSink sink;
  const Outcome got = get(ctx, url, o_.fetch_limit, o_.ca_file, sink);
  if (got.failure) return base::Fail(*got.failure);
  if (sink.status() != 200) {
    return base::Fail(base::Errorf("update server answered HTTP {}", sink.status()));
  }
  // A body cut at the cap is decoded all the same: it fails as the broken JSON it is.
  auto doc = base::Decode(sink.body());
  if (!doc) return base::Fail(base::Wrap(doc.error(), "bad update manifest: "));
  auto m = ManifestFromJson(*doc);
  if (!m) return base::Fail(base::Wrap(m.error(), "bad update manifest: "));
  if (m->version.empty()) return base::Fail("update manifest has no version");
  return m;
}

base::Result<std::string> Checker::Download(const base::ContextPtr& ctx, std::string_view version,
                                            const std::string& folder, AnyHost any_host,
                                            const File& f) const {
  if (any_host != AnyHost::kYes && !AllowedURL(f.url)) {
    return base::Fail("update URL is not on emberslate.app");
  }
  std::string key = o_.pub;
  if (key.empty()) {
    auto decoded = DecodeKey(kReleaseKey);
    if (!decoded) return base::Fail(decoded.error());
    key = std::move(*decoded);
  }
  if (auto ok = VerifySig(key, version, f); !ok) return base::Fail(ok.error());
  const std::optional<std::string> want = decodeSha256(f.sha256);
  if (!want) return base::Fail("bad sha256 in manifest");
  const std::optional<std::string> name = saveName(f.name);
  if (!name) return base::Fail("bad file name in manifest");

  const std::string path = base::JoinPath(folder, *name);
  const std::string part = path + ".part";
  FileSink sink(folder, part);
  const Outcome got = get(ctx, f.url, o_.download_limit, o_.ca_file, sink);
  if (sink.status() != 0 && sink.status() != 200) {
    return base::Fail(base::Errorf("download failed: HTTP {}", sink.status()));
  }
  if (sink.failure()) {
    sink.Discard();
    return base::Fail(*sink.failure());
  }
  if (sink.too_large()) {
    sink.Discard();
    return base::Fail("download too large");
  }
  if (got.failure) {
    sink.Discard();
    return base::Fail(*got.failure);
  }
  if (!sink.made()) {
    // Cannot happen after a complete 200 answer; kept so a surprise is an error, not a crash.
    return base::Fail(base::Errorf("download failed: HTTP {}", got.status));
  }
  if (auto closed = sink.Close(); !closed) {
    sink.Discard();
    return base::Fail(closed.error());
  }
  const std::string digest = sink.Digest();
  if (digest.size() != want->size() ||
      CRYPTO_memcmp(digest.data(), want->data(), want->size()) != 0) {
    sink.Discard();
    return base::Fail(base::Errorf("checksum mismatch (got {})", base::HexEncode(digest)));
  }
  if (auto renamed = base::Rename(part, path); !renamed) return base::Fail(renamed.error());
  return path;
}

}  // namespace emberslate::update
