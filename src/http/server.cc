#include "http/server.h"

#include <pthread.h>

#include <atomic>
#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "http/router.h"
#include "http/session.h"
#include "http/tickets.h"

namespace emberslate::http {

using internal::Session;
using internal::SessionBase;
namespace asio = internal::asio;
namespace beast = internal::beast;
using tcp = internal::tcp;

// ---------------------------------------------------------------------------------------------
// Runtime: the I/O threads and the worker pool.

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Named, so a profile or a debugger tells the I/O threads from the workers.
void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

struct Runtime::Impl {
  explicit Impl(ConnectionLimits limits) : table(limits) {}

  // Shared by every TLS server of the runtime, so a phone resumes its session on a listener
  // opened anew (a new address, a new port).
  TicketKeys tickets;

  // One context per I/O thread, each connection on one of them in turn: the threads share no
  // scheduler lock and never wake each other, as they would around a single context.
  //
  // A pending handler of one context may hold objects of another (a connection of one context
  // holds its server, whose acceptor and strand live on the first), so every context's services
  // are shut down, destroying those handlers, before any context is destroyed.
  struct Context : asio::io_context {
    using asio::io_context::io_context;
    using asio::io_context::shutdown;
  };
  struct Io {
    Context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  };
  std::vector<std::unique_ptr<Io>> ios;
  std::vector<std::thread> io_threads;
  std::atomic<size_t> next_io{0};

  // The context of the listeners' accepting.
  asio::io_context& io() { return ios.front()->context; }
  // The context of a new connection.
  asio::io_context& nextIo() { return ios[next_io++ % ios.size()]->context; }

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
      workers.emplace_back([this] {
        nameThread("http-worker");
        work_loop();
      });
    } else {
      cv.Signal();
    }
  }

  // Whether the calling thread may block until the I/O threads have run something. An I/O thread
  // may not: with one I/O thread (or all of them waiting) the work would never run.
  bool mayWaitForIo() {
    for (const auto& i : ios) {
      if (i->context.get_executor().running_in_this_thread() || i->context.stopped()) return false;
    }
    return true;
  }

  // Every connection of every server, counted against the caps; `live` finds the session of an
  // entry the table chose to evict.
  base::Mutex conn_mu;
  ConnectionTable table GUARDED_BY(conn_mu);
  std::map<ConnectionTable::Id, std::weak_ptr<SessionBase>> live GUARDED_BY(conn_mu);

  // Takes `session` (from the IP address `address`) into the table, or refuses it; evicts what
  // has to make room.
  bool Admit(ConnectionTable::Id listener, const std::string& address,
             const std::shared_ptr<SessionBase>& session) {
    std::vector<std::shared_ptr<SessionBase>> victims;
    {
      base::MutexLock lock(&conn_mu);
      auto a = table.Admit(listener, address);
      if (!a.admitted) return false;
      victims = takeLocked(a.evicted);
      session->SetId(a.id);
      live[a.id] = session;
    }
    for (auto& v : victims) v->Evict();
    return true;
  }

  // For want of descriptors: the oldest stalled or idle connection of any address closes.
  bool EvictOldest() {
    std::vector<std::shared_ptr<SessionBase>> victims;
    {
      base::MutexLock lock(&conn_mu);
      auto id = table.EvictOldest();
      if (!id) return false;
      victims = takeLocked({*id});
    }
    for (auto& v : victims) v->Evict();
    return !victims.empty();
  }

  bool EnterPhase(ConnectionTable::Id id, Phase phase) {
    base::MutexLock lock(&conn_mu);
    return table.SetPhase(id, phase);
  }

  void Remove(ConnectionTable::Id id) {
    base::MutexLock lock(&conn_mu);
    table.Remove(id);
    live.erase(id);
  }

  std::vector<std::shared_ptr<SessionBase>> takeLocked(const std::vector<ConnectionTable::Id>& ids)
      REQUIRES(conn_mu) {
    std::vector<std::shared_ptr<SessionBase>> out;
    for (auto id : ids) {
      auto it = live.find(id);
      if (it == live.end()) continue;
      if (auto s = it->second.lock()) out.push_back(std::move(s));
      live.erase(it);
    }
    return out;
  }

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

Runtime::Runtime(int io_threads) : Runtime(io_threads, DefaultConnectionLimits()) {}

Runtime::Runtime(int io_threads, ConnectionLimits limits) : impl_(std::make_unique<Impl>(limits)) {
  for (int i = 0; i < std::max(1, io_threads); ++i) {
    impl_->ios.push_back(std::make_unique<Impl::Io>());
  }
  for (auto& i : impl_->ios) {
    impl_->io_threads.emplace_back([&context = i->context] {
      nameThread("http-io");
      context.run();
    });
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
  for (auto& i : impl_->ios) {
    i->work.reset();
    i->context.stop();
  }
  for (auto& t : impl_->io_threads) t.join();
  for (auto& i : impl_->ios) i->context.shutdown();
}

// ---------------------------------------------------------------------------------------------
// Server state shared with its sessions, which may outlive the Server object by a moment.

struct Server::State : internal::SessionHost {
  Runtime::Impl& rt;
  Handler handler_fn;
  ServerOptions opt;
  std::string addr;
  std::optional<asio::ssl::context> tls;
  ConnectionTable::Id listener = 0;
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
  // Only on the accept strand: the pause before accepting again after running out of
  // descriptors or memory, and its timer.
  std::chrono::milliseconds accept_pause{0};
  asio::steady_timer accept_timer;

  base::Mutex mu;         // guards sessions, cutting, draining, closed, acceptor_closed
  base::CondVar cv{&mu};  // a session ended, a cut ran or the acceptor closed
  std::set<std::shared_ptr<SessionBase>> sessions GUARDED_BY(mu);
  size_t cutting GUARDED_BY(mu) = 0;  // sessions cut whose socket is not closed yet
  bool draining GUARDED_BY(mu) = false;
  bool closed GUARDED_BY(mu) = false;
  bool acceptor_closed GUARDED_BY(mu) = false;

  State(Runtime::Impl& r, Handler h, ServerOptions o)
      : rt(r),
        handler_fn(std::move(h)),
        opt(std::move(o)),
        accept_strand(asio::make_strand(r.io())),
        acceptor(accept_strand),
        accept_timer(accept_strand) {}

  const ServerOptions& options() const override { return opt; }
  const Handler& handler() const override { return handler_fn; }
  base::ContextPtr requestContext() override { return base::Context::WithCancel(ctx); }
  void runHandler(std::function<void()> task) override { rt.Post(std::move(task)); }
  bool neverBlocks(const Request& req) const override {
    return opt.never_blocks && opt.never_blocks(req);
  }
  bool enterPhase(ConnectionTable::Id id, Phase phase) override { return rt.EnterPhase(id, phase); }

  void forget(const std::shared_ptr<SessionBase>& s, ConnectionTable::Id id) override {
    rt.Remove(id);
    base::MutexLock lock(&mu);
    sessions.erase(s);
    cv.SignalAll();
  }

  void cutDone() override {
    base::MutexLock lock(&mu);
    --cutting;
    cv.SignalAll();
  }
};

namespace {

std::string remoteOf(const tcp::endpoint& ep) {
  if (ep.address().is_v6())
    return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

void doAccept(const std::shared_ptr<Server::State>& st);

// Takes a new connection into the server's set; false when the server stopped meanwhile, and the
// connection then closes with its session.
bool admit(Server::State& st, const std::shared_ptr<SessionBase>& session) {
  base::MutexLock lock(&st.mu);
  if (st.closed || st.draining) return false;
  st.sessions.insert(session);
  return true;
}

template <class Stream>
void startSession(const std::shared_ptr<Server::State>& st, Stream stream,
                  const tcp::endpoint& peer) {
  auto s = std::make_shared<Session<Stream>>(st, std::move(stream), remoteOf(peer));
  // Refused: no room could be made, and the connection closes with the session.
  if (!st->rt.Admit(st->listener, peer.address().to_string(), s)) return;
  if (!admit(*st, s)) {
    st->rt.Remove(s->id());
    return;
  }
  s->Start();
}

// Running out of descriptors or memory, an accept fails again at once; re-arming at once would
// spin. The pause doubles up to its bound and ends with the first accept that works.
constexpr std::chrono::milliseconds kFirstAcceptPause{50};
constexpr std::chrono::milliseconds kLastAcceptPause{500};

// The errno of a failed accept that ran out of descriptors or memory, or 0.
int outOfResources(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return 0;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return ec.value();
  }
  return 0;
}

// Runs on the accept strand.
template <class Socket>
void onAccept(const std::shared_ptr<Server::State>& st, beast::error_code ec, Socket socket) {
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    // Any other failure (a connection reset before it was taken, say) must not end the listener.
    const int err = outOfResources(ec);
    if (err == 0) return doAccept(st);
    // Out of descriptors: a connection that is only waiting gives its descriptor to the retry.
    if (err == EMFILE || err == ENFILE) st->rt.EvictOldest();
    st->accept_pause = st->accept_pause.count() == 0
                           ? kFirstAcceptPause
                           : std::min(st->accept_pause * 2, kLastAcceptPause);
    if (st->opt.on_accept_pause) {
      st->opt.on_accept_pause(std::error_code(err, std::system_category()), st->accept_pause);
    }
    st->accept_timer.expires_after(st->accept_pause);
    st->accept_timer.async_wait([st](beast::error_code) { doAccept(st); });
    return;
  }
  st->accept_pause = std::chrono::milliseconds(0);
  beast::error_code ignored;
  const tcp::endpoint peer = socket.remote_endpoint(ignored);
  if (ignored) return doAccept(st);  // gone already
  // Small answers must not wait for Nagle's timer.
  socket.set_option(tcp::no_delay(true), ignored);
  if constexpr (std::is_same_v<Socket, internal::TlsSocket::socket_type>) {
    startSession(st, internal::TlsSocket(std::move(socket), st->tls->native_handle()), peer);
  } else {
    startSession(st, beast::tcp_stream(std::move(socket)), peer);
  }
  doAccept(st);
}

// Runs on the accept strand.
void doAccept(const std::shared_ptr<Server::State>& st) {
  base::MutexLock lock(&st->acceptor_mu);
  if (!st->acceptor.is_open()) return;  // a stop closed it
  if (st->tls) {
    // One thread runs each context, so a TLS connection needs no strand of its own.
    st->acceptor.async_accept(st->rt.nextIo(),
                              [st](beast::error_code ec, internal::TlsSocket::socket_type socket) {
                                onAccept(st, ec, std::move(socket));
                              });
  } else {
    st->acceptor.async_accept(
        asio::make_strand(st->rt.nextIo()),
        [st](beast::error_code ec, tcp::socket socket) { onAccept(st, ec, std::move(socket)); });
  }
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
  {
    base::MutexLock lock(&st.rt.conn_mu);
    st.rt.table.ReleaseListener(st.listener);
  }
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

base::Result<std::unique_ptr<Server>> Server::New(Runtime& runtime, const std::string& address,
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
    // TLS 1.2 offers only forward-secret AEAD suites; TLS 1.3's are all AEAD already.
    SSL_CTX_set_cipher_list(ctx,
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                            "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                            "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
    // The state outlives every connection of this context, so a raw pointer is safe here.
    SSL_CTX_set_cert_cb(ctx, certCallback, st.get());
    st->rt.tickets.Install(ctx);
  }
  {
    base::MutexLock lock(&st->rt.conn_mu);
    st->listener = st->rt.table.AddListener(st->opt.reserved_connections);
  }
  asio::post(st->accept_strand, [st] { doAccept(st); });
  return std::unique_ptr<Server>(new Server(std::move(st)));
}

Server::~Server() { Close(); }

const std::string& Server::AddrForTest() const { return state_->addr; }

void Server::Close() {
  beginCloseAcceptor(state_);
  // The cuts are queued before the context ends, so an answer a cancelled handler then gives
  // finds its connection already closed.
  cutAll(*state_);
  state_->ctx->Cancel();
  awaitAcceptorClosed(*state_);
  awaitConnectionsGone(*state_, std::chrono::steady_clock::now() + kCutWait);
}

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
