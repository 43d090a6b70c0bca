#include "app/listeners.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/text.h"

namespace emberslate::app {

namespace {
// Places of the connection cap only the settings listener may use.
constexpr size_t kAdminReserve = 16;
}  // namespace

const char* RoleName(ListenerRole role) {
  switch (role) {
    case ListenerRole::kAdmin:
      return "admin";
    case ListenerRole::kPhone:
      return "phone";
    case ListenerRole::kLanding:
      return "landing";
  }
  return "";
}

std::string ListenerKey::String() const { return std::string(RoleName(role)) + "|" + address; }

Listeners::Listeners(Deps deps) : d_(std::move(deps)) {
  const std::string name = d_.read_pc_name();
  base::MutexLock lock(&mu_);
  pc_name_ = name;
}

Listeners::~Listeners() {
  std::map<ListenerKey, std::unique_ptr<http::Server>> all;
  {
    base::MutexLock lock(&mu_);
    stopped_ = true;
    all.swap(open_);
  }
  for (auto& [key, srv] : all) srv->Close();
}

std::optional<std::vector<std::string>> Listeners::bindAddrs() {
  auto addrs = netutil::ReadBindAddrs(d_.interfaces);
  bool was_failing = false;
  {
    base::MutexLock lock(&mu_);
    was_failing = list_failing_;
    list_failing_ = !addrs;
  }
  // Under a flood of connections the list fails for want of descriptors, every check for as long
  // as the flood lasts: one line says so, not one every check.
  if (!addrs) {
    if (!was_failing) {
      d_.log.Printf("network addresses: {}; keeping the listeners as they are",
                    base::LogSafe(addrs.error().message()));
    }
    return std::nullopt;
  }
  if (was_failing) d_.log.Printf("network addresses readable again");
  std::sort(addrs->begin(), addrs->end());
  return std::move(*addrs);
}

base::Result<void> Listeners::open(const ListenerKey& key, http::Service service) {
  http::ServerOptions options;
  options.never_blocks = std::move(service.never_blocks);
  if (key.role == ListenerRole::kPhone) {
    tlsutil::Manager* manager = &d_.tls;
    options.certificate = [manager](SSL* ssl) -> base::Result<void> {
      auto cert = manager->GetCertificate();
      if (!cert) return base::Fail(cert.error());
      return (*cert)->InstallOn(ssl);
    };
  }
  // The settings page on this Mac must open even while the home network floods the phone
  // service: its listener keeps places no LAN connection can take.
  if (key.role == ListenerRole::kAdmin) options.reserved_connections = kAdminReserve;
  auto srv =
      http::Server::New(d_.runtime, key.address, std::move(service.handler), std::move(options));
  if (!srv) return base::Fail(srv.error());
  {
    base::MutexLock lock(&mu_);
    if (stopped_) {
      (*srv)->Close();
      return base::Fail("EmberSlate is stopping");
    }
    if (open_.contains(key)) {
      (*srv)->Close();
      return base::Fail(base::Errorf("already listening on {}", key.address));
    }
    open_[key] = std::move(*srv);
  }
  d_.log.Printf("listening: {} on {}", RoleName(key.role), key.address);
  return {};
}

base::Result<void> Listeners::OpenAdmin(int port) {
  return open({ListenerRole::kAdmin, fmt::format("127.0.0.1:{}", port)}, d_.admin_service());
}

void Listeners::Reconcile() {
  base::MutexLock pass(&pass_mu_);
  {
    base::MutexLock lock(&mu_);
    if (stopped_) return;
  }
  // Read inside the pass, so that a pass queued behind another sees the latest settings.
  const config::Snapshot cfg = d_.store.Get();
  std::vector<std::string> addrs;
  if (auto read = bindAddrs()) {
    addrs = std::move(*read);
  } else {
    // Closing the home-network listeners would cut off every phone, and a certificate for
    // 127.0.0.1 alone would be refused by all of them, for a failure that is no news about the
    // network.
    addrs = Bound();
    if (addrs.empty()) addrs = {"127.0.0.1"};
  }
  const std::string name = d_.read_pc_name();
  auto issued = d_.tls.SetHosts(addrs, {"localhost", base::ToLowerASCII(name) + ".local"});
  if (!issued) {
    d_.log.Printf("certificate: {}", base::LogSafe(issued.error().message()));
  } else if (*issued) {
    d_.log.Printf("certificate issued for {}", fmt::join(addrs, ", "));
  }

  std::vector<ListenerKey> wanted;
  for (const std::string& a : addrs) {
    wanted.push_back({ListenerRole::kPhone, fmt::format("{}:{}", a, cfg->settings.https_port)});
    wanted.push_back({ListenerRole::kLanding, fmt::format("{}:{}", a, cfg->settings.http_port)});
  }
  std::vector<std::unique_ptr<http::Server>> closing;
  {
    base::MutexLock lock(&mu_);
    pc_name_ = name;
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->first.role == ListenerRole::kAdmin) {
        ++it;
        continue;
      }
      if (auto w = std::find(wanted.begin(), wanted.end(), it->first); w != wanted.end()) {
        wanted.erase(w);
        ++it;
        continue;
      }
      d_.log.Printf("closing listener {}", it->first.String());
      closing.push_back(std::move(it->second));
      it = open_.erase(it);
    }
    bound_ = addrs;
  }
  // Close returns with the port free, so a listener moving to a port another one just left can
  // bind it at once.
  for (auto& srv : closing) srv->Close();

  const http::Service phone = d_.phone_service();
  for (const ListenerKey& key : wanted) {
    auto r = open(key, key.role == ListenerRole::kPhone ? phone : d_.landing_service(phone));
    if (!r)
      d_.log.Printf("cannot listen on {}: {}", key.address, base::LogSafe(r.error().message()));
  }
  if (d_.on_change) d_.on_change();
}

bool Listeners::AddressesChanged() {
  const auto read = bindAddrs();
  if (!read) return false;
  const std::string now = fmt::format("{}", fmt::join(*read, ","));
  const std::string before = fmt::format("{}", fmt::join(Bound(), ","));
  if (now == before) return false;
  d_.log.Printf("network addresses changed: {} -> {}", before, now);
  return true;
}

void Listeners::Stop(std::chrono::milliseconds grace) {
  std::map<ListenerKey, std::unique_ptr<http::Server>> all;
  {
    base::MutexLock lock(&mu_);
    stopped_ = true;
    all.swap(open_);
  }
  std::vector<http::Server*> servers;
  for (auto& [key, srv] : all) servers.push_back(srv.get());
  http::ShutdownAll(servers, grace);
}

std::vector<ListenerKey> Listeners::Keys() {
  base::MutexLock lock(&mu_);
  std::vector<ListenerKey> keys;
  for (const auto& [key, srv] : open_) keys.push_back(key);
  return keys;
}

std::vector<std::string> Listeners::Bound() {
  base::MutexLock lock(&mu_);
  return bound_;
}

std::string Listeners::PCName() {
  base::MutexLock lock(&mu_);
  return pc_name_;
}

}  // namespace emberslate::app
