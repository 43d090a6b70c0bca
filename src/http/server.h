// The HTTP/1.1 transport on Boost.Beast: a Runtime (one io_context driven by a few I/O threads,
// plus a pool of worker threads that run the blocking handlers) and Servers, each listening on
// one IPv4 address, plain or TLS. Every connection runs with its own time limits; a slow handler
// never delays another request. A Server closes at once (connections cut) or shuts down
// gracefully (open requests get a grace period); either returns only once its port can be bound
// again. Every public operation is thread-safe and may be called from any thread: a handler's
// worker thread, an I/O thread of the runtime (the certificate callback runs on one), or any
// other.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/message.h"

// OpenSSL's connection type, declared the way OpenSSL declares it, so that including this header
// does not pull in OpenSSL.
typedef struct ssl_st SSL;

namespace emberslate::http {

class Runtime {
 public:
  explicit Runtime(int io_threads = 2);
  ~Runtime();  // stops the I/O threads and waits for running handlers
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
};

class Server {
 public:
  // Listens on `address` ("127.0.0.1:8766"; port 0 picks a free one) and serves `handler`.
  // Fails with the listening error ("listen tcp 127.0.0.1:8766: bind: Address already in use").
  static base::Result<std::unique_ptr<Server>> Listen(Runtime& runtime, const std::string& address,
                                                      Handler handler, ServerOptions options);
  ~Server();  // Close()

  // The address actually bound, "127.0.0.1:53122".
  const std::string& Addr() const;

  // Stops accepting, cuts every connection at once and ends the server's context (every
  // request's Request::ctx), so handlers still running see kCanceled; their answers go nowhere.
  // Returns when the port is free (binding the same address then succeeds) and every connection
  // is closed; a handler may still be on its way out. Later calls, and Close after Shutdown, do
  // nothing more.
  //
  // Called on an I/O thread of the runtime, it cannot wait for the connections' own strands (with
  // one I/O thread they would never run): the port is free on return all the same, and the
  // connections close just after.
  void Close();
  // ShutdownAll of this server alone: stops accepting, closes idle connections, lets requests in
  // progress finish for up to `grace`, then ends the server's context and cuts what is left.
  // Returns when every connection is gone and the port is free. A handler shutting down its own
  // server waits out the grace, since its own request is still in progress.
  void Shutdown(std::chrono::milliseconds grace);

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
// wait for.
//
// On an I/O thread of the runtime the wait for requests holds that thread, so with one I/O thread
// no answer can be written during the grace; the ports are free on return all the same, and the
// cut connections close just after.
void ShutdownAll(const std::vector<Server*>& servers, std::chrono::milliseconds grace);

}  // namespace emberslate::http
