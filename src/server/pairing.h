// The pairing and devices endpoint group: the settings page opens and cancels the pairing window
// (with one link and QR code per home-network address), a phone pairs with the window's token and
// PIN (rate-limited per address) and can forget itself, and the settings page lists, renames and
// removes paired phones. A paired phone can also hand its pairing to the secure (https) link, which
// its browser keeps apart, through a short-lived one-time code. Handlers run on the transport's
// worker threads, any number at once; the store orders concurrent changes to the device list.
#pragma once

#include <deque>
#include <string>

#include "auth/limiter.h"
#include "auth/pairing.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "config/store.h"
#include "http/message.h"
#include "logx/logger.h"
#include "server/host.h"
#include "server/routes.h"
#include "tlsutil/manager.h"

namespace emberslate::server {

class PairingGroup final : public Group {
 public:
  struct Deps {
    config::Store& store;
    auth::Pairer& pairer;
    tlsutil::Manager& tls;  // the fingerprint phones check
    Host& host;             // the addresses the links point at
    const base::Clock& clock;
    logx::LogFunc logf;
  };
  explicit PairingGroup(Deps deps) : d_(std::move(deps)), pair_limit_(auth::kPairLimit, d_.clock) {}

  void Register(Routes& routes) override;

 private:
  void handlePairStart(http::Request& req, http::Response& resp);
  void handlePairCancel(http::Request& req, http::Response& resp);
  void handlePair(http::Request& req, http::Response& resp);
  void handleForget(http::Request& req, http::Response& resp);
  void handleHandoff(http::Request& req, http::Response& resp);
  void handleHandoffClaim(http::Request& req, http::Response& resp);
  void dropExpiredHandoffsLocked(base::Time now) REQUIRES(handoff_mu_);
  void handleDevices(http::Request& req, http::Response& resp);
  void handleDeleteDevice(http::Request& req, http::Response& resp);
  void handleRenameDevice(http::Request& req, http::Response& resp);
  // Removes every device with `id` in one store update; gives whether one was removed.
  bool removeDevice(const std::string& id);

  // A one-time code standing for a paired phone's token on its way to the secure link. Only memory
  // holds it: a restart retires every code, and the phone simply asks for another.
  struct Handoff {
    std::string code;
    std::string token;
    base::Time expires;
  };

  const Deps d_;
  auth::Limiter pair_limit_;  // pairing attempts and handoff claims per address
  base::Mutex handoff_mu_;
  std::deque<Handoff> handoffs_ GUARDED_BY(handoff_mu_);  // oldest first
};

}  // namespace emberslate::server
