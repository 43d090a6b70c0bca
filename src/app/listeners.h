// The application's listeners: the settings listener on 127.0.0.1, and the phone (https) and
// landing (http) listeners on 127.0.0.1 and every home-network address, kept in step with the
// settings' ports and the Mac's addresses.
//
// Reconcile may be called from any thread, any number of times at once: passes run one at a time
// and each reads the settings and addresses as they are when it starts, so however calls overlap,
// the listeners end up matching the latest settings. Every other operation is safe from any
// thread too.
#pragma once

#include <chrono>
#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "config/store.h"
#include "http/server.h"
#include "logx/logger.h"
#include "netutil/lan.h"
#include "tlsutil/manager.h"

namespace emberslate::app {

enum class ListenerRole { kAdmin, kPhone, kLanding };
// "admin", "phone" or "landing".
const char* RoleName(ListenerRole role);

// One listener: which service, on which address ("192.168.1.20:8765").
struct ListenerKey {
  ListenerRole role = ListenerRole::kAdmin;
  std::string address;

  auto operator<=>(const ListenerKey&) const = default;
  // "phone|192.168.1.20:8765", as the log and the tests name listeners.
  std::string String() const;
};

class Listeners {
 public:
  struct Deps {
    http::Runtime& runtime;
    config::Store& store;
    tlsutil::Manager& tls;
    const netutil::InterfaceLister& interfaces;
    logx::Logger& log;
    // Reads the Mac's name afresh (for the certificate's .local name).
    std::function<std::string()> read_pc_name;
    // The services' handlers; the landing one takes the phone one (for plain-http control).
    std::function<http::Service()> admin_service;
    std::function<http::Service()> phone_service;
    std::function<http::Service(http::Service phone)> landing_service;
    // Called after every pass (what the menu shows may have changed).
    std::function<void()> on_change;
  };

  // Reads the Mac's name once, so the service can answer before the first pass.
  explicit Listeners(Deps deps);
  ~Listeners();  // cuts whatever is still open
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Opens the settings listener on 127.0.0.1:`port`. Fails with the listening error.
  base::Result<void> OpenAdmin(int port);

  // One pass: re-reads the addresses and the Mac's name, has the certificate name them, then
  // closes the phone and landing listeners that the settings and addresses no longer ask for and
  // opens the missing ones. A listener that cannot open is logged and left out. When the interface
  // list cannot be read, the pass keeps the addresses of the pass before (127.0.0.1 alone when
  // there was none): a failed read says nothing about the network.
  void Reconcile();

  // Whether the addresses differ from those of the last pass; false when the interface list
  // cannot be read. The first failure of a run of them is logged, and the recovery after it.
  bool AddressesChanged();

  // Stops every listener at once: all stop accepting, and open requests get `grace` in all (not
  // each), then are cut. No listener opens afterwards. Returns when every port is free.
  void Stop(std::chrono::milliseconds grace);

  // Keys of the open listeners, sorted.
  std::vector<ListenerKey> Keys();
  // The addresses of the last pass, sorted.
  std::vector<std::string> Bound();
  // The Mac's name as the last pass read it.
  std::string PCName();

 private:
  // The addresses to listen on, sorted; nothing when the interface list cannot be read.
  std::optional<std::vector<std::string>> bindAddrs();
  base::Result<void> open(const ListenerKey& key, http::Service service);

  const Deps d_;
  base::Mutex pass_mu_ ACQUIRED_BEFORE(mu_);  // held across a whole pass: passes run one at a time
  base::Mutex mu_;                            // guards everything below
  std::map<ListenerKey, std::unique_ptr<http::Server>> open_ GUARDED_BY(mu_);
  std::vector<std::string> bound_ GUARDED_BY(mu_);
  std::string pc_name_ GUARDED_BY(mu_);
  bool stopped_ GUARDED_BY(mu_) = false;
  bool list_failing_ GUARDED_BY(mu_) = false;  // the last read of the interface list failed
};

}  // namespace emberslate::app
