#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <deque>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "http/router.h"

namespace emberslate::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// ---------------------------------------------------------------------------------------------
// Runtime: the I/O threads and the worker pool.

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> io_threads;

  // Workers grow with the number of handlers running at once (a handler may block for minutes)
  // up to kMaxWorkers; idle ones wait for the next task.
  static constexpr size_t kMaxWorkers = 256;
  base::Mutex mu;         // guards tasks, workers, idle, stopping
  base::CondVar cv{&mu};  // a task arrived, or the runtime is stopping
  std::deque<std::function<void()>> tasks GUARDED_BY(mu);
  std::vector<std::thread> workers GUARDED_BY(mu);
  size_t idle GUARDED_BY(mu) = 0;
  bool stopping GUARDED_BY(mu) = false;

  void Post(std::function<void()> task) {
    base::MutexLock lock(&mu);
    tasks.push_back(std::move(task));
    if (idle == 0 && workers.size() < kMaxWorkers) {
      workers.emplace_back([this] { work_loop(); });
    } else {
      cv.Signal();
    }
  }

  // Whether the calling thread may block until the I/O threads have run something. An I/O thread
  // may not: with one I/O thread (or all of them waiting) the work would never run.
  bool mayWaitForIo() { return !io.get_executor().running_in_this_thread() && !io.stopped(); }

  void work_loop() {
    for (;;) {
      std::function<void()> task;
      {
        base::MutexLock lock(&mu);
        ++idle;
        while (!stopping && tasks.empty()) cv.Wait();
        --idle;
        if (tasks.empty()) return;  // stopping, nothing left
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

Runtime::Runtime(int io_threads) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < std::max(1, io_threads); ++i) {
    impl_->io_threads.emplace_back([this] { impl_->io.run(); });
  }
}

Runtime::~Runtime() {
  {
    base::MutexLock lock(&impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.SignalAll();
  std::vector<std::thread> workers;
  {
    base::MutexLock lock(&impl_->mu);
    workers.swap(impl_->workers);
  }
  for (auto& w : workers) w.join();
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->io_threads) t.join();
}

// ---------------------------------------------------------------------------------------------
// Server state shared with its sessions, which may outlive the Server object by a moment.

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Closes the socket on the session's strand, then reports to the server (State::cutDone).
  virtual void Cut() = 0;
  virtual void Drain() = 0;  // close when idle; finish the request in progress first
};

struct Server::State {
  Runtime::Impl& rt;
  Handler handler;
  ServerOptions opt;
  std::string addr;
  std::optional<asio::ssl::context> tls;
  // Every request's context is a child of this one, so a stop for good ends them all, while a
  // handler cancelling its own ends nothing else.
  const base::ContextPtr ctx = base::Context::WithCancel(base::Context::Background());

  // Every accept, re-arm and close of the acceptor runs on this strand. The one exception is a
  // stop called on an I/O thread off the strand, which must not wait for it (with one I/O thread
  // it would never run) and closes the acceptor itself; acceptor_mu makes that close safe
  // against the strand.
  asio::strand<asio::io_context::executor_type> accept_strand;
  base::Mutex acceptor_mu;
  tcp::acceptor acceptor GUARDED_BY(acceptor_mu);

  base::Mutex mu;         // guards sessions, cutting, draining, closed, acceptor_closed
  base::CondVar cv{&mu};  // a session ended, a cut ran or the acceptor closed
  std::set<std::shared_ptr<SessionBase>> sessions GUARDED_BY(mu);
  size_t cutting GUARDED_BY(mu) = 0;  // sessions cut whose socket is not closed yet
  bool draining GUARDED_BY(mu) = false;
  bool closed GUARDED_BY(mu) = false;
  bool acceptor_closed GUARDED_BY(mu) = false;

  State(Runtime::Impl& r, Handler h, ServerOptions o)
      : rt(r),
        handler(std::move(h)),
        opt(std::move(o)),
        accept_strand(asio::make_strand(r.io)),
        acceptor(accept_strand) {}

  void Forget(const std::shared_ptr<SessionBase>& s) {
    base::MutexLock lock(&mu);
    sessions.erase(s);
    cv.SignalAll();
  }

  void cutDone() {
    base::MutexLock lock(&mu);
    --cutting;
    cv.SignalAll();
  }
};

namespace {

std::string remoteOf(const tcp::socket& s) {
  beast::error_code ec;
  const auto ep = s.remote_endpoint(ec);
  if (ec) return "";
  if (ep.address().is_v6())
    return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(std::shared_ptr<Server::State> server, Stream stream)
      : server_(std::move(server)), stream_(std::move(stream)) {}

  void Start() {
    remote_ = remoteOf(beast::get_lowest_layer(stream_).socket());
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
  }

  void Cut() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->closeSocket();
      self->server_->cutDone();
    });
  }

  void Drain() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->draining_ = true;
      // The pending read fails at once and finishes the session.
      if (!self->busy_) self->closeSocket();
    });
  }

 private:
  auto self() { return this->shared_from_this(); }

  void closeSocket() {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(stream_).close();
  }

  void begin() {
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      beast::get_lowest_layer(stream_).expires_after(server_->opt.header_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = self()](beast::error_code ec) {
                                if (ec) return self->finish();
                                self->readHeader();
                              });
    } else {
      readHeader();
    }
  }

  // Between requests of a kept-alive connection: wait for the first byte of the next one.
  void awaitNext() {
    if (buffer_.size() > 0) return readHeader();
    beast::get_lowest_layer(stream_).expires_after(server_->opt.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096), [self = self()](beast::error_code ec, size_t n) {
      if (ec) return self->finish();
      self->buffer_.commit(n);
      self->readHeader();
    });
  }

  void readHeader() {
    if (draining_) return finish();
    busy_ = true;
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_->opt.max_header_bytes));
    // The body limit is applied once the header is complete: set now, a long Content-Length would
    // stop the parser in the middle of the header.
    parser_->body_limit(boost::none);
    request_started_ = std::chrono::steady_clock::now();
    beast::get_lowest_layer(stream_).expires_after(server_->opt.header_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = self()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return failRead(ec);
    if (const auto len = parser_->content_length(); len && *len > server_->opt.max_body_bytes) {
      too_large_ = true;
      return dispatch();
    }
    parser_->body_limit(server_->opt.max_body_bytes);
    beast::get_lowest_layer(stream_).expires_at(request_started_ + server_->opt.request_timeout);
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
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
        static_cast<bhttp::status>(status), 11);
    res->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res->set(bhttp::field::connection, "close");
    res->body() = std::string(status == 431 ? "431 " : "400 ") + text;
    res->prepare_payload();
    res->keep_alive(false);
    beast::get_lowest_layer(stream_).expires_after(server_->opt.write_timeout);
    bhttp::async_write(stream_, *res,
                       [self = self(), res](beast::error_code, size_t) { self->finish(); });
  }

  void dispatch() {
    auto req = std::make_shared<Request>();
    auto& msg = parser_->get();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    const size_t q = req->target.find('?');
    req->path = PercentDecode(std::string_view(req->target).substr(0, q));
    if (q != std::string::npos) req->query = req->target.substr(q + 1);
    for (const auto& f : msg)
      req->headers.Add(std::string(f.name_string()), std::string(f.value()));
    if (!too_large_) req->body = std::move(msg.body());
    req->body_too_large = too_large_;
    req->remote_addr = remote_;
    req->tls = std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>;
    req->ctx = base::Context::WithCancel(server_->ctx);
    keep_alive_ = msg.keep_alive() && !too_large_;
    version_ = msg.version();
    // Nothing more is read while the handler runs; the connection's read deadline must not cut a
    // handler that takes its time.
    beast::get_lowest_layer(stream_).expires_never();
    server_->rt.Post([self = self(), req] {
      auto resp = std::make_shared<Response>();
      try {
        self->server_->handler(*req, *resp);
      } catch (const std::exception&) {
        *resp = Response{};
        WritePlain(*resp, 500, "Internal Server Error");
      }
      asio::post(self->stream_.get_executor(),
                 [self, req, resp] { self->writeResponse(*req, *resp); });
    });
  }

  void writeResponse(const Request& req, const Response& resp) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
        static_cast<bhttp::status>(resp.status), version_);
    for (const auto& [k, v] : resp.headers.All()) res->insert(k, v);
    if (!res->count(bhttp::field::content_type) && !resp.body.empty()) {
      res->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    }
    const bool close = !keep_alive_ || draining_;
    res->keep_alive(!close);
    res->body() = resp.body;
    res->prepare_payload();
    if (req.method == "HEAD") {
      // The length the GET would have, without the body.
      res->body().clear();
      res->content_length(resp.body.size());
    }
    busy_ = true;
    beast::get_lowest_layer(stream_).expires_after(server_->opt.write_timeout);
    bhttp::async_write(stream_, *res, [self = self(), res, close](beast::error_code ec, size_t) {
      self->busy_ = false;
      if (ec || close) return self->finish();
      self->too_large_ = false;
      self->awaitNext();
    });
  }

  void finish() {
    busy_ = false;
    beast::error_code ec;
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
    beast::get_lowest_layer(stream_).close();
    server_->Forget(this->shared_from_this());
  }

  std::shared_ptr<Server::State> server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string remote_;
  std::chrono::steady_clock::time_point request_started_;
  bool too_large_ = false;
  bool keep_alive_ = true;
  bool busy_ = false;
  bool draining_ = false;
  unsigned version_ = 11;
};

void doAccept(const std::shared_ptr<Server::State>& st);

// Takes a new connection into the server's set; false when the server stopped meanwhile, and the
// connection then closes with its session.
bool admit(Server::State& st, const std::shared_ptr<SessionBase>& session) {
  base::MutexLock lock(&st.mu);
  if (st.closed || st.draining) return false;
  st.sessions.insert(session);
  return true;
}

// Runs on the accept strand.
void onAccept(const std::shared_ptr<Server::State>& st, beast::error_code ec, tcp::socket socket) {
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    return doAccept(st);  // a failed accept (out of descriptors, say) must not end the listener
  }
  if (st->tls) {
    auto s = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
        st, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *st->tls));
    if (!admit(*st, s)) return;
    s->Start();
  } else {
    auto s = std::make_shared<Session<beast::tcp_stream>>(st, beast::tcp_stream(std::move(socket)));
    if (!admit(*st, s)) return;
    s->Start();
  }
  doAccept(st);
}

// Runs on the accept strand.
void doAccept(const std::shared_ptr<Server::State>& st) {
  base::MutexLock lock(&st->acceptor_mu);
  if (!st->acceptor.is_open()) return;  // a stop closed it
  st->acceptor.async_accept(
      asio::make_strand(st->rt.io),
      [st](beast::error_code ec, tcp::socket socket) { onAccept(st, ec, std::move(socket)); });
}

void closeAcceptorNow(Server::State& st) {
  {
    base::MutexLock lock(&st.acceptor_mu);
    beast::error_code ec;
    st.acceptor.close(ec);
  }
  base::MutexLock lock(&st.mu);
  st.acceptor_closed = true;
  st.cv.SignalAll();
}

// Starts closing the acceptor on its strand, or closes it here when the caller is on the strand
// or may not wait for the I/O threads; awaitAcceptorClosed then returns at once.
void beginCloseAcceptor(const std::shared_ptr<Server::State>& st) {
  {
    base::MutexLock lock(&st->mu);
    if (st->acceptor_closed) return;
  }
  if (st->accept_strand.running_in_this_thread() || !st->rt.mayWaitForIo()) {
    return closeAcceptorNow(*st);
  }
  asio::post(st->accept_strand, [st] { closeAcceptorNow(*st); });
}

void awaitAcceptorClosed(Server::State& st) {
  base::MutexLock lock(&st.mu);
  while (!st.acceptor_closed) st.cv.Wait();
}

// Cuts every connection and takes no new ones. The sessions leave the set rather than staying
// until their cut runs: a session refers to the state, so keeping it here would leak both if the
// runtime stopped first.
void cutAll(Server::State& st) {
  std::set<std::shared_ptr<SessionBase>> sessions;
  {
    base::MutexLock lock(&st.mu);
    st.closed = true;
    sessions.swap(st.sessions);
    st.cutting += sessions.size();
  }
  st.cv.SignalAll();  // a graceful stop waiting for the set to empty has nothing left to wait for
  for (auto& s : sessions) s->Cut();
}

// Waits until every connection is closed (a cut runs within moments), unless the caller is an
// I/O thread, which would hold up the very cuts it waits for.
void awaitConnectionsGone(Server::State& st, SteadyTime deadline) {
  if (!st.rt.mayWaitForIo()) return;
  base::MutexLock lock(&st.mu);
  while (!st.sessions.empty() || st.cutting > 0) {
    if (!st.cv.WaitUntil(deadline)) break;
  }
}

// Cut connections close within moments; the bound only keeps a stop from hanging on a runtime
// that is itself going away.
constexpr std::chrono::seconds kCutWait{5};

int certCallback(SSL* ssl, void* arg) {
  auto* st = static_cast<Server::State*>(arg);
  return st->opt.certificate(ssl) ? 1 : 0;
}

}  // namespace

base::Result<std::unique_ptr<Server>> Server::Listen(Runtime& runtime, const std::string& address,
                                                     Handler handler, ServerOptions options) {
  auto st = std::make_shared<State>(runtime.impl(), std::move(handler), std::move(options));
  std::string host, port;
  if (!SplitHostPort(address, host, port)) {
    return base::Fail(base::Errorf("listen tcp {}: missing port in address", address));
  }
  beast::error_code ec;
  const auto ip = asio::ip::make_address_v4(host, ec);
  if (ec) return base::Fail(base::Errorf("listen tcp {}: not an IPv4 address", address));
  unsigned long port_number = 0;
  try {
    port_number = std::stoul(port);
  } catch (...) {
    port_number = 70000;
  }
  if (port_number > 65535) return base::Fail(base::Errorf("listen tcp {}: invalid port", address));
  const tcp::endpoint ep(ip, static_cast<unsigned short>(port_number));

  const auto fail = [&](const char* op) {
    return base::Fail(base::Errorf("listen tcp {}: {}: {}", address, op, ec.message()));
  };
  {
    base::MutexLock lock(&st->acceptor_mu);
    st->acceptor.open(ep.protocol(), ec);
    if (ec) return fail("socket");
    // Without it a port whose old connections linger (or are still open) could not be bound again
    // right after a stop.
    st->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    st->acceptor.bind(ep, ec);
    if (ec) return fail("bind");
    st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    const auto bound = st->acceptor.local_endpoint(ec);
    st->addr = bound.address().to_string() + ":" + std::to_string(bound.port());
  }

  if (st->opt.certificate) {
    st->tls.emplace(asio::ssl::context::tls_server);
    SSL_CTX* ctx = st->tls->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // The state outlives every connection of this context, so a raw pointer is safe here.
    SSL_CTX_set_cert_cb(ctx, certCallback, st.get());
  }
  asio::post(st->accept_strand, [st] { doAccept(st); });
  return std::unique_ptr<Server>(new Server(std::move(st)));
}

Server::~Server() { Close(); }

const std::string& Server::Addr() const { return state_->addr; }

void Server::Close() {
  beginCloseAcceptor(state_);
  // The cuts are queued before the context ends, so an answer a cancelled handler then gives
  // finds its connection already closed.
  cutAll(*state_);
  state_->ctx->Cancel();
  awaitAcceptorClosed(*state_);
  awaitConnectionsGone(*state_, std::chrono::steady_clock::now() + kCutWait);
}

void Server::Shutdown(std::chrono::milliseconds grace) { ShutdownAll({this}, grace); }

void ShutdownAll(const std::vector<Server*>& servers, std::chrono::milliseconds grace) {
  const SteadyTime deadline = std::chrono::steady_clock::now() + grace;
  std::vector<std::shared_ptr<Server::State>> states;
  for (Server* s : servers) {
    if (s) states.push_back(s->state_);
  }

  std::vector<std::shared_ptr<SessionBase>> idle_or_busy;
  for (auto& st : states) {
    base::MutexLock lock(&st->mu);
    st->draining = true;
    idle_or_busy.insert(idle_or_busy.end(), st->sessions.begin(), st->sessions.end());
  }
  for (auto& st : states) beginCloseAcceptor(st);
  for (auto& s : idle_or_busy) s->Drain();
  for (auto& st : states) awaitAcceptorClosed(*st);

  for (auto& st : states) {
    base::MutexLock lock(&st->mu);
    while (!st->sessions.empty()) {
      if (!st->cv.WaitUntil(deadline)) break;
    }
  }

  // The grace is over (or nothing is left): every server ends together.
  for (auto& st : states) cutAll(*st);
  for (auto& st : states) st->ctx->Cancel();
  const SteadyTime cut_deadline = std::chrono::steady_clock::now() + kCutWait;
  for (auto& st : states) awaitConnectionsGone(*st, cut_deadline);
}

}  // namespace emberslate::http
