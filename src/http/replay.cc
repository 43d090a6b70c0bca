/*
 * Runs one in-memory connection through the same Session code a Server uses. ServeBytes loads the
 * raw bytes into one end of a connected pair of memory streams, marks the remote side closed, and
 * starts a session whose host is a ReplayHost. That host runs handlers inline, accepts every phase
 * change and ignores removals, so no table or limit touches the connection. io.run() returns once
 * no work is left, and the client end then holds everything written.
 */
#include "http/replay.h"

#include "http/session.h"

namespace emberslate::http {

namespace {

// A host with nothing around it: no pool, no table, a context that only ends with the call.
class ReplayHost : public internal::SessionHost {
 public:
  ReplayHost(const Handler& handler, const ServerOptions& options)
      : handler_(handler), options_(options) {}
  // Cancelling here ends every request context derived from ctx_ when the host goes away.
  ~ReplayHost() override { ctx_->Cancel(); }

  const ServerOptions& options() const override { return options_; }
  const Handler& handler() const override { return handler_; }
  base::ContextPtr requestContext() override { return base::Context::WithCancel(ctx_); }
  void runHandler(std::function<void()> task) override { task(); }
  bool neverBlocks(const Request& req) const override {
    return options_.never_blocks && options_.never_blocks(req);
  }
  bool enterPhase(ConnectionTable::Id, Phase) override { return true; }
  void forget(const std::shared_ptr<internal::SessionBase>&, ConnectionTable::Id) override {}
  void cutDone() override {}

 private:
  const Handler& handler_;
  const ServerOptions& options_;
  const base::ContextPtr ctx_ = base::Context::WithCancel(base::Context::Background());
};

}  // namespace

std::string ServeBytes(const Handler& handler, const ServerOptions& options, std::string_view raw) {
  internal::asio::io_context io;
  internal::MemoryStream server(io), client(io);
  server.connect(client);
  server.append(raw);
  server.close_remote();
  auto host = std::make_shared<ReplayHost>(handler, options);
  std::make_shared<internal::Session<internal::MemoryStream>>(host, std::move(server),
                                                              "192.0.2.1:49152")
      ->Start();
  io.run();
  return std::string(client.str());
}

}  // namespace emberslate::http
