// The server side of a TLS connection, with OpenSSL reading and writing the socket itself and the
// I/O context only waiting for the socket to be ready. A record goes from the kernel to OpenSSL
// and back without passing through a buffer pair in between, which cost a copy of every byte and
// two buffers per connection.
//
// Internal to the http module. All operations of one connection run on its I/O context, which
// one thread runs. Once the socket is closed OpenSSL never touches it again: the descriptor's
// number may already belong to another connection.
#pragma once

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/compose.hpp>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

namespace emberslate::http::internal {

class TlsSocket {
 public:
  using executor_type = boost::asio::io_context::executor_type;
  using socket_type = boost::asio::basic_stream_socket<boost::asio::ip::tcp, executor_type>;
  using error_code = boost::system::error_code;

  // The connection takes its own reference to `ctx`. Should no connection object be made (no
  // memory), the handshake fails.
  TlsSocket(socket_type socket, SSL_CTX* ctx);
  TlsSocket(TlsSocket&& other) noexcept;
  TlsSocket& operator=(TlsSocket&&) = delete;
  ~TlsSocket();

  executor_type get_executor() { return socket_.get_executor(); }
  socket_type& socket() { return socket_; }
  void close() {
    error_code ec;
    socket_.close(ec);
  }

  // Ends the TLS connection with its close_notify, if the socket takes it at once; never waits
  // for the peer's own. A client that reads to the end takes a close without it for a cut: it
  // reports an error and drops the session it could have resumed. Nothing is sent after a
  // failure, which OpenSSL has already answered (or must not answer) with an alert.
  void SendCloseNotify();

  // Completes with (error_code).
  template <class Token>
  auto async_handshake(Token&& token) {
    return boost::asio::async_compose<Token, void(error_code)>(
        Op<Kind::kHandshake>{this, nullptr, 0}, token, socket_);
  }

  // Completes with (error_code, bytes); the peer's close, with or without its TLS notice, is eof.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    boost::asio::mutable_buffer first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (boost::asio::mutable_buffer b(*it); b.size() > 0) {
        first = b;
        break;
      }
    }
    return boost::asio::async_compose<Token, void(error_code, size_t)>(
        Op<Kind::kRead>{this, first.data(), first.size()}, token, socket_);
  }

  // Small pieces at the front of `buffers` (an answer's header, a short body) are gathered into
  // one record, so a short answer leaves in one record and one send.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    while (it != end && boost::asio::const_buffer(*it).size() == 0) ++it;
    boost::asio::const_buffer first =
        it != end ? boost::asio::const_buffer(*it) : boost::asio::const_buffer();
    if (first.size() < kRecord && it != end && std::next(it) != end) {
      char* scratch = gatherScratch();
      size_t n = 0;
      for (; it != end && n < kRecord; ++it) {
        const boost::asio::const_buffer b(*it);
        const size_t take = std::min(b.size(), kRecord - n);
        std::memcpy(scratch + n, b.data(), take);
        n += take;
      }
      first = boost::asio::const_buffer(scratch, n);
    }
    return boost::asio::async_compose<Token, void(error_code, size_t)>(
        Op<Kind::kWrite>{this, const_cast<void*>(first.data()), first.size()}, token, socket_);
  }

 private:
  // The most a TLS record carries.
  static constexpr size_t kRecord = 16384;

  enum class Kind { kHandshake, kRead, kWrite };

  // The outcome of one try: done (with an error or a byte count), or waiting for the socket.
  struct Step {
    bool done = true;
    error_code ec;
    size_t bytes = 0;
    boost::asio::socket_base::wait_type wait = boost::asio::socket_base::wait_read;
  };
  Step attempt(Kind kind, void*& data, size_t size);

  // Where write gathers; one per thread, for the time of one try. A write that has to wait moves
  // what it gathered to the connection's own storage (attempt does).
  static char* gatherScratch();
  static bool isScratch(const void* p);

  template <Kind kKind>
  struct Op {
    TlsSocket* s;
    void* data;
    size_t size;
    enum class State { kStart, kWaiting, kPosted } state = State::kStart;
    Step result{};

    template <class Self>
    void operator()(Self& self, error_code ec = {}) {
      if (state == State::kPosted) return complete(self, result);
      if (state == State::kWaiting && ec) return complete(self, Step{true, ec, 0});
      if (kKind != Kind::kHandshake && size == 0) {
        result = Step{};
      } else {
        result = s->attempt(kKind, data, size);
        if (!result.done) {
          state = State::kWaiting;
          s->socket_.async_wait(result.wait, std::move(self));
          return;
        }
      }
      // A handler must not run inside the call that started it.
      if (state == State::kStart) {
        state = State::kPosted;
        boost::asio::post(s->socket_.get_executor(), std::move(self));
        return;
      }
      complete(self, result);
    }

    template <class Self>
    void complete(Self& self, const Step& r) {
      if constexpr (kKind == Kind::kHandshake) {
        self.complete(r.ec);
      } else {
        self.complete(r.ec, r.bytes);
      }
    }
  };

  socket_type socket_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
  // A gathered write waiting for the socket to take it; the retry must present the same bytes.
  std::string pending_;
};

}  // namespace emberslate::http::internal
