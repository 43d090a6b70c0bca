#include "http/tls_socket.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace emberslate::http::internal {

namespace asio = boost::asio;

namespace {

// Where the system has it, a send to a peer that has gone returns EPIPE instead of raising
// SIGPIPE; elsewhere (Apple) the accepted socket is already marked not to raise it.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// A BIO over a descriptor it does not own, reading and writing with recv and send so that a
// vanished peer never raises SIGPIPE (OpenSSL's own socket BIO writes with write()).
int fdOf(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int bioWrite(BIO* b, const char* data, size_t len, size_t* written) {
  BIO_clear_retry_flags(b);
  for (;;) {
    const ssize_t n = ::send(fdOf(b), data, len, kSendFlags);
    if (n >= 0) {
      *written = static_cast<size_t>(n);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return 0;
  }
}

int bioRead(BIO* b, char* data, size_t len, size_t* read) {
  BIO_clear_retry_flags(b);
  for (;;) {
    const ssize_t n = ::recv(fdOf(b), data, len, 0);
    if (n > 0) {
      *read = static_cast<size_t>(n);
      return 1;
    }
    if (n == 0) {
      BIO_set_flags(b, BIO_FLAGS_IN_EOF);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return 0;
  }
}

long bioCtrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is held back
    case BIO_CTRL_EOF:
      return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0;
    default:
      return 0;
  }
}

int bioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* socketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "emberslate socket");
    if (m == nullptr) return m;
    BIO_meth_set_write_ex(m, bioWrite);
    BIO_meth_set_read_ex(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

thread_local char t_gather[16384];

}  // namespace

TlsSocket::TlsSocket(socket_type socket, SSL_CTX* ctx) : socket_(std::move(socket)) {
  error_code ec;
  socket_.non_blocking(true, ec);
  const BIO_METHOD* method = socketMethod();
  if (ec || method == nullptr) return;
  ssl_ = SSL_new(ctx);
  if (ssl_ == nullptr) return;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket_.native_handle())));
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_accept_state(ssl_);
  // A whole request usually arrives in one read instead of one read for each record's header
  // and one for its body.
  SSL_set_read_ahead(ssl_, 1);
  // A write that had to wait is retried from the connection's copy of what was gathered. A
  // write returns once all of it is out, not after each record. An idle connection gives its
  // record buffers back.
  SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_clear_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE);
}

TlsSocket::TlsSocket(TlsSocket&& other) noexcept
    : socket_(std::move(other.socket_)),
      ssl_(other.ssl_),
      failed_(other.failed_),
      pending_(std::move(other.pending_)) {
  other.ssl_ = nullptr;
}

void TlsSocket::SendCloseNotify() {
  if (ssl_ == nullptr || failed_ || !socket_.is_open() || !SSL_is_init_finished(ssl_)) return;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

TlsSocket::~TlsSocket() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

char* TlsSocket::gatherScratch() { return t_gather; }

bool TlsSocket::isScratch(const void* p) { return p == t_gather; }

TlsSocket::Step TlsSocket::attempt(Kind kind, void*& data, size_t size) {
  if (ssl_ == nullptr) return Step{true, asio::error::no_memory, 0};
  if (!socket_.is_open()) return Step{true, asio::error::bad_descriptor, 0};
  // The error queue is the thread's, shared by every connection on it: what an earlier call
  // left there must not be taken for this call's failure.
  ERR_clear_error();
  errno = 0;
  size_t n = 0;
  int r = 0;
  switch (kind) {
    case Kind::kHandshake:
      r = SSL_do_handshake(ssl_);
      break;
    case Kind::kRead:
      r = SSL_read_ex(ssl_, data, size, &n);
      break;
    case Kind::kWrite:
      r = SSL_write_ex(ssl_, data, size, &n);
      break;
  }
  if (r == 1) {
    if (kind == Kind::kWrite && data == pending_.data()) pending_.clear();
    return Step{true, {}, n};
  }
  const int sys = errno;
  switch (SSL_get_error(ssl_, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: {
      if (kind == Kind::kWrite && isScratch(data)) {
        // The next write on this thread may be another connection's: keep our own copy.
        pending_.assign(static_cast<const char*>(data), size);
        data = pending_.data();
      }
      const bool read = SSL_want_read(ssl_);
      return Step{false, {}, 0, read ? socket_type::wait_read : socket_type::wait_write};
    }
    case SSL_ERROR_ZERO_RETURN:
      return Step{true, asio::error::eof, 0};
    case SSL_ERROR_SYSCALL:
      failed_ = true;
      return Step{true,
                  sys != 0 ? error_code(sys, boost::system::system_category())
                           : error_code(asio::error::eof),
                  0};
    default: {
      failed_ = true;
      const unsigned long e = ERR_peek_last_error();
      if (ERR_GET_LIB(e) == ERR_LIB_SSL &&
          ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return Step{true, asio::error::eof, 0};
      }
      return Step{true, error_code(static_cast<int>(e), asio::error::get_ssl_category()), 0};
    }
  }
}

}  // namespace emberslate::http::internal
