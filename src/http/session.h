// One HTTP/1.1 connection of the transport, over a TCP socket, a TLS socket or (for replaying
// bytes in memory) Beast's test stream: reading requests under their time limits, handing them
// to the handler, writing the answers and closing. Internal to the http module; the server and
// the in-memory replay share it, so both behave exactly alike.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "http/limits.h"
#include "http/router.h"
#include "http/server.h"
#include "http/tls_socket.h"

namespace emberslate::http::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

using TlsStream = TlsSocket;
using MemoryStream = beast::test::stream;

// A lingering close reads and drops what the client still sends for at most this long and this
// much, so that a client writing its whole request before reading sees the answer rather than a
// reset, while a client that never stops cannot hold the connection.
inline constexpr std::chrono::seconds kLingerTime{2};
inline constexpr size_t kLingerBytes = 4 << 20;

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Closes the socket on the session's strand, then reports to its host (cutDone).
  virtual void Cut() = 0;
  virtual void Drain() = 0;  // close when idle; finish the request in progress first
  // Closes the socket on the session's strand: the connection table gave its place to another.
  virtual void Evict() = 0;

  // Its entry in the connection table; set before the session starts.
  ConnectionTable::Id id() const { return id_; }
  void SetId(ConnectionTable::Id id) { id_ = id; }

 protected:
  ConnectionTable::Id id_ = 0;
};

// What a session needs from the server it belongs to.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual const ServerOptions& options() const = 0;
  virtual const Handler& handler() const = 0;
  // The context of one request; it ends when the server stops for good.
  virtual base::ContextPtr requestContext() = 0;
  // Runs a handler call on a worker thread.
  virtual void runHandler(std::function<void()> task) = 0;
  // Whether the handler answers `req` without ever blocking, so it may run on the I/O thread.
  virtual bool neverBlocks(const Request& req) const = 0;
  // The connection moves to `phase`; false when it was evicted and must close.
  virtual bool enterPhase(ConnectionTable::Id id, Phase phase) = 0;
  // The connection closed.
  virtual void forget(const std::shared_ptr<SessionBase>& session, ConnectionTable::Id id) = 0;
  virtual void cutDone() = 0;
};

template <class Stream>
inline constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;
template <class Stream>
inline constexpr bool kInMemory = std::is_same_v<Stream, MemoryStream>;

template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(std::shared_ptr<SessionHost> host, Stream stream, std::string remote)
      : host_(std::move(host)), stream_(std::move(stream)), remote_(std::move(remote)) {}

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
  }

  void Cut() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->closeSocket();
      self->host_->cutDone();
    });
  }

  void Drain() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->draining_ = true;
      // The pending read fails at once and finishes the session.
      if (!self->busy_ || self->lingering_) self->closeSocket();
    });
  }

  // Whatever the session is doing by now, its next change of phase would fail: the table no
  // longer holds it. Closing the socket ends the pending read at once.
  void Evict() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->closeSocket(); });
  }

 private:
  auto self() { return this->shared_from_this(); }
  const ServerOptions& opt() const { return host_->options(); }

  template <class Duration>
  void expireAfter(Duration d) {
    if constexpr (kIsTls<Stream>) {
      expireAt(std::chrono::steady_clock::now() + d);
    } else if constexpr (!kInMemory<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(d);
    }
  }
  void expireAt(std::chrono::steady_clock::time_point t) {
    if constexpr (kIsTls<Stream>) {
      deadline_ = t;
      if (!timer_armed_ || timer_at_ > t) armTimer();
    } else if constexpr (!kInMemory<Stream>) {
      beast::get_lowest_layer(stream_).expires_at(t);
    }
  }
  void expireNever() {
    if constexpr (kIsTls<Stream>) {
      deadline_ = std::chrono::steady_clock::time_point::max();
    } else if constexpr (!kInMemory<Stream>) {
      beast::get_lowest_layer(stream_).expires_never();
    }
  }

  // A TLS connection's deadline is kept by one timer that wakes at most every shortest timeout
  // and sleeps again while the deadline lies ahead: a request moves the deadline several times,
  // and each move costing a timer cancel and a new wait would add up. Every deadline is at least
  // the shortest timeout away when set, so it is seldom before the timer's next wake; when it is
  // (the linger), the timer is set anew.
  void armTimer() {
    if constexpr (kIsTls<Stream>) {
      const auto tick = std::min(
          {opt().header_timeout, opt().request_timeout, opt().write_timeout, opt().idle_timeout});
      timer_at_ = std::min(deadline_, std::chrono::steady_clock::now() + tick);
      timer_armed_ = true;
      const unsigned gen = ++timer_gen_;
      timer_.expires_at(timer_at_);
      timer_.async_wait([self = self(), gen](beast::error_code ec) { self->onTimer(ec, gen); });
    }
  }

  void onTimer(beast::error_code ec, unsigned gen) {
    if (gen != timer_gen_) return;  // set anew since
    timer_armed_ = false;
    if (ec || finished_ || deadline_ == std::chrono::steady_clock::time_point::max()) return;
    if (std::chrono::steady_clock::now() < deadline_) return armTimer();
    // The pending read or write fails, and the session finishes.
    closeSocket();
  }

  void closeSocket() {
    if constexpr (kInMemory<Stream>) {
      stream_.close();
    } else {
      beast::error_code ec;
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(stream_).close();
    }
  }

  void begin() {
    if constexpr (kIsTls<Stream>) {
      expireAfter(opt().header_timeout);
      stream_.async_handshake([self = self()](beast::error_code ec) {
        if (ec) return self->finish();
        self->readHeader();
      });
    } else {
      readHeader();
    }
  }

  // Between requests of a kept-alive connection: wait for the first byte of the next one.
  void awaitNext() {
    // A drain that came while the answer was being written found the session busy.
    if (draining_ || !host_->enterPhase(id_, Phase::kIdle)) return finish();
    if (buffer_.size() > 0) return readHeader();
    expireAfter(opt().idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096), [self = self()](beast::error_code ec, size_t n) {
      if (ec) return self->finish();
      self->buffer_.commit(n);
      self->readHeader();
    });
  }

  void readHeader() {
    if (draining_ || !host_->enterPhase(id_, Phase::kStalled)) return finish();
    busy_ = true;
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(opt().max_header_bytes));
    // The body limit is applied once the header is complete: set now, a long Content-Length would
    // stop the parser in the middle of the header.
    parser_->body_limit(boost::none);
    request_started_ = std::chrono::steady_clock::now();
    expireAfter(opt().header_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = self()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return failRead(ec);
    if (!host_->enterPhase(id_, Phase::kBusy)) return finish();
    auto& msg = parser_->get();
    // Taken now: fields that come after a chunked body (trailers) are merged into the message
    // by the parser, and must never pass for headers (a Host, an admin marker).
    headers_ = Headers{};
    for (const auto& f : msg) headers_.Add(std::string(f.name_string()), std::string(f.value()));
    // Two hosts leave it open which one the request is for; a transfer coding that does not end
    // in chunked leaves the body's end unknown, and whatever follows must not pass for the next
    // request.
    if (msg.count(bhttp::field::host) > 1 ||
        (msg.count(bhttp::field::transfer_encoding) > 0 && !parser_->chunked())) {
      return writeError(400, "Bad Request");
    }
    if (const auto len = parser_->content_length(); len && *len > opt().max_body_bytes) {
      too_large_ = true;
      return dispatch();
    }
    parser_->body_limit(opt().max_body_bytes);
    expireAt(request_started_ + opt().request_timeout);
    if (!parser_->is_done() && msg.version() == 11 &&
        beast::iequals(msg[bhttp::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = self()](beast::error_code ec, size_t) {
                                 if (ec) return self->finish();
                                 self->readBody();
                               });
    }
    readBody();
  }

  void readBody() {
    bhttp::async_read(stream_, buffer_, *parser_, [self = self()](beast::error_code ec, size_t) {
      if (ec == bhttp::error::body_limit) {
        self->too_large_ = true;
        return self->dispatch();
      }
      if (ec) return self->failRead(ec);
      self->dispatch();
    });
  }

  // A request that could not be read: broken HTTP gets a short answer before the close.
  void failRead(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return writeError(431, "Request Header Fields Too Large");
    if (ec.category() == beast::error_code(bhttp::error::bad_method).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      return writeError(400, "Bad Request");
    }
    finish();
  }

  void writeError(int status, const char* text) {
    busy_ = true;
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
        static_cast<bhttp::status>(status), 11);
    res->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    for (const auto& [name, value] : kSecurityHeaders) res->set(name, value);
    res->set(bhttp::field::connection, "close");
    res->body() = std::string(status == 431 ? "431 " : "400 ") + text;
    res->prepare_payload();
    res->keep_alive(false);
    expireAfter(opt().write_timeout);
    bhttp::async_write(stream_, *res, [self = self(), res](beast::error_code ec, size_t) {
      if (ec) return self->finish();
      self->lingerClose();
    });
  }

  void dispatch() {
    auto req = std::make_shared<Request>();
    auto& msg = parser_->get();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    const size_t q = req->target.find('?');
    req->path = PercentDecode(std::string_view(req->target).substr(0, q));
    if (q != std::string::npos) req->query = req->target.substr(q + 1);
    req->headers = std::move(headers_);
    if (!too_large_) req->body = std::move(msg.body());
    req->body_too_large = too_large_;
    req->remote_addr = remote_;
    req->tls = kIsTls<Stream>;
    req->ctx = host_->requestContext();
    keep_alive_ = msg.keep_alive() && !too_large_;
    version_ = msg.version();
    // Nothing more is read while the handler runs; the connection's read deadline must not cut a
    // handler that takes its time.
    expireNever();
    const bool head = req->method == "HEAD";
    if (host_->neverBlocks(*req)) {
      // Answered from memory: the hop to a worker and back would cost more than the answer.
      return writeResponse(head, answer(*req));
    }
    host_->runHandler([self = self(), req, head] {
      auto resp = self->answer(*req);
      asio::post(self->stream_.get_executor(),
                 [self, head, resp = std::move(resp)] { self->writeResponse(head, resp); });
    });
  }

  std::shared_ptr<Response> answer(Request& req) {
    auto resp = std::make_shared<Response>();
    try {
      host_->handler()(req, *resp);
    } catch (const std::exception&) {
      *resp = Response{};
      WritePlain(*resp, 500, "Internal Server Error");
      for (const auto& [name, value] : kSecurityHeaders) resp->headers.Set(name, value);
    }
    return resp;
  }

  // The body is sent from where the answer holds it, which lives until the write ends.
  void writeResponse(bool head, std::shared_ptr<const Response> resp) {
    using Body = bhttp::span_body<const char>;
    auto res =
        std::make_shared<bhttp::response<Body>>(static_cast<bhttp::status>(resp->status), version_);
    for (const auto& [k, v] : resp->headers.All()) res->insert(k, v);
    const std::string_view body = resp->Body();
    if (!res->count(bhttp::field::content_type) && !body.empty()) {
      res->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    }
    const bool close = !keep_alive_ || draining_;
    res->keep_alive(!close);
    const int status = resp->status;
    if (status >= 200 && status != 204 && status != 304) {
      // For HEAD, the length the GET would have, without the body.
      res->content_length(body.size());
      if (!head) res->body() = Body::value_type(body.data(), body.size());
    }
    busy_ = true;
    expireAfter(opt().write_timeout);
    bhttp::async_write(
        stream_, *res,
        [self = self(), res, resp = std::move(resp), close](beast::error_code ec, size_t) {
          self->busy_ = false;
          if (ec) return self->finish();
          // Only a body left unread means the client may still be sending.
          if (close) return self->too_large_ ? self->lingerClose() : self->finish();
          self->too_large_ = false;
          self->awaitNext();
        });
  }

  // The answer is out; the client may still be sending what was not read. Closing with unread
  // input would send a reset, which can destroy the answer before the client reads it; instead
  // stop sending and drop what comes, for a bounded time and amount.
  void lingerClose() {
    if constexpr (kInMemory<Stream>) {
      finish();
    } else {
      if (draining_ || !host_->enterPhase(id_, Phase::kIdle)) return finish();
      lingering_ = true;
      if constexpr (kIsTls<Stream>) stream_.SendCloseNotify();
      beast::error_code ec;
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
      if (ec) return finish();
      discard_.resize(16384);
      expireAfter(kLingerTime);
      discardMore();
    }
  }

  void discardMore() {
    if constexpr (!kInMemory<Stream>) {
      beast::get_lowest_layer(stream_).async_read_some(
          asio::buffer(discard_), [self = self()](beast::error_code ec, size_t n) {
            self->discarded_ += n;
            if (ec || self->discarded_ >= kLingerBytes) return self->finish();
            self->discardMore();
          });
    }
  }

  void finish() {
    busy_ = false;
    if (finished_) return;
    finished_ = true;
    if constexpr (kInMemory<Stream>) {
      stream_.close();
    } else {
      beast::error_code ec;
      if constexpr (kIsTls<Stream>) {
        stream_.SendCloseNotify();
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
        timer_.cancel();
      } else {
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      }
      beast::get_lowest_layer(stream_).close();
    }
    host_->forget(this->shared_from_this(), id_);
  }

  std::shared_ptr<SessionHost> host_;
  Stream stream_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Headers headers_;
  std::chrono::steady_clock::time_point request_started_;
  std::vector<char> discard_;
  size_t discarded_ = 0;
  bool too_large_ = false;
  bool keep_alive_ = true;
  bool busy_ = false;
  bool draining_ = false;
  bool lingering_ = false;
  bool finished_ = false;
  unsigned version_ = 11;

  // TLS only (see armTimer).
  struct NoTimer {
    explicit NoTimer(const auto&) {}
    void cancel() {}
  };
  using Timer =
      std::conditional_t<kIsTls<Stream>,
                         asio::basic_waitable_timer<std::chrono::steady_clock,
                                                    asio::wait_traits<std::chrono::steady_clock>,
                                                    asio::io_context::executor_type>,
                         NoTimer>;
  Timer timer_{stream_.get_executor()};
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point timer_at_;
  unsigned timer_gen_ = 0;
  bool timer_armed_ = false;
};

}  // namespace emberslate::http::internal
