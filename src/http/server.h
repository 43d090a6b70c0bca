// The HTTP/1.1 transport on Boost.Beast: a Runtime (one io_context driven by a few I/O threads,
// plus a pool of worker threads that run the blocking handlers) and Servers, each listening on
// one IPv4 address, plain or TLS. Every connection runs with its own time limits; a slow handler
// never delays another request. Requests whose body end cannot be known for sure (a transfer
// coding not ending in chunked, two Host fields) get a 400 and the connection closes; fields
// sent after a chunked body (trailers) are dropped; "Expect: 100-continue" is answered before
// the body is read. An answer given before the whole body was read is followed by a lingering
// close (stop sending, then read and drop for a bounded time and amount), so the client sees the
// answer rather than a reset. The transport's own answers (400, 431, 500) carry the service's
// security headers. TLS 1.2 offers only ECDHE suites with AEAD ciphers. A Server closes at once
// (connections cut) or shuts down gracefully (open requests get a grace period); either returns
// only once its port can be bound again. Every public operation is thread-safe and may be called
// from any thread: a handler's worker thread, an I/O thread of the runtime (the certificate
// callback runs on one), or any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "http/limits.h"
#include "http/message.h"

// OpenSSL's connection type, declared the way OpenSSL declares it, so that including this header
// does not pull in OpenSSL.
typedef struct ssl_st SSL;

namespace emberslate::http {

// Every connection of every server of a Runtime counts against its connection caps (see
// http/limits.h): one remote address may hold at most ConnectionLimits::max_per_address of them,
// all addresses together at most max_connections. By default both derive from the process's
// open-file limit when the Runtime is made. At a cap, a new connection makes room by evicting
// stalled connections (no complete request header yet) or idle ones (kept alive between
// requests) of its own address, oldest first, then, for the global cap, those of the address
// holding the most; a request in progress is never cut for room. When no room can be made the
// new connection is closed at once.
class Runtime {
 public:
  explicit Runtime(int io_threads = 2);
  Runtime(int io_threads, ConnectionLimits limits);
  ~Runtime();  // stops the I/O threads and waits for running handlers
  // Its threads are named "http-io" and "http-worker".
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct ServerOptions {
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};   // reading a header
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};  // reading a whole request
  std::chrono::milliseconds write_timeout{std::chrono::seconds(600)};   // writing a response
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};    // between requests
  size_t max_header_bytes = 65536;
  // Longer bodies are not read: the handler sees Request::body_too_large and the connection
  // closes after the answer.
  size_t max_body_bytes = 524288;
  // When set, connections are TLS (1.2 or later) and this puts the certificate on each new
  // connection during its handshake, so a re-issued certificate is used at once. It runs on an
  // I/O thread, so it must not block for long.
  std::function<base::Result<void>(SSL*)> certificate;
  // Whether the handler answers a request without ever blocking (from memory: no disk, no
  // process, no network, no lock held for long). Such requests run on the I/O thread that read
  // them; the others, and all of them when this is unset, on the worker pool, where a handler
  // may take minutes. It runs on the I/O thread for every request, so it must be quick.
  std::function<bool(const Request&)> never_blocks;
  // Places of the runtime's global connection cap kept for this server alone: its connections
  // use them first, and no other server's connections can take them, so a flood on the LAN
  // listeners leaves room on the settings listener. Past its reserve a server shares the rest of
  // the cap like the others. The reserve is given back when the server stops.
  size_t reserved_connections = 0;
  // Called on the accept strand when accepting fails for want of descriptors or memory, with the
  // pause before the next try (50 ms, doubling up to 500 ms; the first accept that works starts
  // over). Out of descriptors, the oldest stalled or idle connection of the runtime is closed
  // first, so that the retry can succeed.
  std::function<void(const std::error_code&, std::chrono::milliseconds)> on_accept_pause;
};

class Server {
 public:
  // Listens on `address` ("127.0.0.1:8766"; port 0 picks a free one) and serves `handler`.
  // Fails with the listening error ("listen tcp 127.0.0.1:8766: bind: Address already in use").
  static base::Result<std::unique_ptr<Server>> New(Runtime& runtime, const std::string& address,
                                                   Handler handler, ServerOptions options);
  ~Server();  // Close()

  // The address actually bound, "127.0.0.1:53122" (what a test that listened on port 0 calls).
  const std::string& AddrForTest() const;

  // Stops accepting, cuts every connection at once and ends the server's context (every
  // request's Request::ctx), so handlers still running see kCanceled; their answers go nowhere.
  // Returns when the port is free (binding the same address then succeeds) and every connection
  // is closed; a handler may still be on its way out. Later calls, and Close after ShutdownAll, do
  // nothing more.
  //
  // Called on an I/O thread of the runtime, it cannot wait for the connections' own strands (with
  // one I/O thread they would never run): the port is free on return all the same, and the
  // connections close just after.
  void Close();

  struct State;

 private:
  friend void ShutdownAll(const std::vector<Server*>& servers, std::chrono::milliseconds grace);
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Shuts `servers` down gracefully together, under one grace: all stop accepting at once and close
// their idle connections; requests in progress on any of them get `grace` in total, not per
// server. When the grace has passed, or sooner when nothing is left, every server's context ends
// and the remaining connections are cut, all together. Returns when every connection is gone and
// every port is free. Null entries are skipped; a server already stopped has nothing left to
// wait for. A handler shutting down its own server waits out the grace, since its own request is
// still in progress.
//
// On an I/O thread of the runtime the wait for requests holds that thread, so with one I/O thread
// no answer can be written during the grace; the ports are free on return all the same, and the
// cut connections close just after.
void ShutdownAll(const std::vector<Server*>& servers, std::chrono::milliseconds grace);

}  // namespace emberslate::http
