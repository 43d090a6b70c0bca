// The service on an in-memory configuration with one paired phone, a certificate authority in a
// temporary folder, a fake clock, a fake Mac and a few web files; `call` runs a handler on a
// request as the transport would hand it over (a "?" in its path starts the query). Shared by the
// tests of the frame and of every endpoint group.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/text.h"
#include "config/defaults.h"
#include "server/answer.h"
#include "server/host.h"
#include "server/service.h"
#include "server/settings_change.h"
#include "testing/fake_clock.h"
#include "testing/fake_platform.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::server {

inline constexpr const char* kPhone = "192.168.1.20:5000";
inline constexpr const char* kToken = "phone-token-0123456789";

// The JSON of an answer's body (null, with a failure, when it is not JSON).
inline base::Json json(const http::Response& r) {
  auto j = base::Decode(r.body);
  EXPECT_TRUE(j) << r.body;
  return j ? *j : base::Json();
}

// The member names of an object, in order.
inline std::vector<std::string> keys(const base::Json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

// The Mac as the service sees it: named "Studio", on the home-network addresses the test sets,
// with a browser that records what it was asked to open and fails when told to.
class FakeHost final : public Host {
 public:
  std::string PCName() override { return "Studio"; }
  std::vector<netutil::LANAddr> LANAddrs() override {
    base::MutexLock lock(&mu_);
    return addrs_;
  }
  base::Result<void> OpenBrowser(const std::string& url) override {
    base::MutexLock lock(&mu_);
    opened_.push_back(url);
    if (!open_error_.empty()) return base::Fail(open_error_);
    return {};
  }
  base::Result<std::string> IconPNG(const std::string& path, int size) override {
    base::MutexLock lock(&mu_);
    icon_requests_.push_back(path + " " + std::to_string(size));
    if (icons_.contains(path)) return icons_[path];
    return base::Fail("no icon for " + path);
  }
  std::string FindLaunchBox() override {
    base::MutexLock lock(&mu_);
    return launchbox_;
  }

  // IconPNG gives `png` for `path` from now on.
  void SetIcon(const std::string& path, std::string png) {
    base::MutexLock lock(&mu_);
    icons_[path] = std::move(png);
  }
  // What IconPNG was asked for ("path size"), emptied by each call.
  std::vector<std::string> TakeIconRequests() {
    base::MutexLock lock(&mu_);
    return std::exchange(icon_requests_, {});
  }
  void SetLaunchBox(std::string root) {
    base::MutexLock lock(&mu_);
    launchbox_ = std::move(root);
  }

  void SetAddrs(std::vector<netutil::LANAddr> addrs) {
    base::MutexLock lock(&mu_);
    addrs_ = std::move(addrs);
  }
  // What OpenBrowser was asked to open, emptied by each call.
  std::vector<std::string> TakeOpened() {
    base::MutexLock lock(&mu_);
    return std::exchange(opened_, {});
  }
  // OpenBrowser fails with this message from now on (empty: succeeds).
  void FailOpening(std::string message) {
    base::MutexLock lock(&mu_);
    open_error_ = std::move(message);
  }

 private:
  base::Mutex mu_;
  std::vector<netutil::LANAddr> addrs_ GUARDED_BY(mu_);
  std::vector<std::string> opened_ GUARDED_BY(mu_);
  std::string open_error_ GUARDED_BY(mu_);
  std::map<std::string, std::string> icons_ GUARDED_BY(mu_);
  std::vector<std::string> icon_requests_ GUARDED_BY(mu_);
  std::string launchbox_ GUARDED_BY(mu_);
};

// Records every settings change it is asked to apply, and fails when told to.
class RecordingApplier final : public SettingsApplier {
 public:
  struct Call {
    config::Settings old_settings, new_settings;
  };
  base::Result<void> ApplySettings(const config::Settings& old_s,
                                   const config::Settings& new_s) override {
    base::MutexLock lock(&mu_);
    calls_.push_back({old_s, new_s});
    if (!error_.empty()) return base::Fail(error_);
    return {};
  }
  std::vector<Call> Calls() {
    base::MutexLock lock(&mu_);
    return calls_;
  }
  void Clear() {
    base::MutexLock lock(&mu_);
    calls_.clear();
  }
  // The next calls fail with this message (empty: succeed).
  void FailWith(std::string message) {
    base::MutexLock lock(&mu_);
    error_ = std::move(message);
  }

 private:
  base::Mutex mu_;
  std::vector<Call> calls_ GUARDED_BY(mu_);
  std::string error_ GUARDED_BY(mu_);
};

class ServiceTest : public ::testing::Test {
 protected:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The paired phone's credentials.
  const Headers phone_auth_{{"Authorization", std::string("Bearer ") + kToken}};

  testing::TempDir dir_;
  testing::FakeClock clock_;
  std::unique_ptr<config::Store> store_ = config::Store::InMemoryForTest(config::Default());
  std::unique_ptr<tlsutil::Manager> tls_;
  auth::Pairer pairer_{clock_};
  WebFiles web_ =
      WebFiles::ForTest({{"index.html", "<meta name=\"emberslate-role\" content=\"phone\">"},
                         {"admin.html", "<meta name=\"emberslate-role\" content=\"admin\">"},
                         {"landing.html", "landing"},
                         {"app/core.js", "js"},
                         {"sw.js", "sw"},
                         {"manifest.webmanifest", "{}"},
                         {"icons/icon-192.png", "png"}});
  logx::Logger log_{{.name = "emberslate", .clock = &clock_}};  // ring only
  std::unique_ptr<importer::Library> lib_;
  testing::FakePlatform platform_;
  actions::Engine engine_{platform_};
  FakeHost host_;
  // No test reaches the product's update server: nothing listens on port 1.
  update::Checker no_updates_{{.url = "https://127.0.0.1:1/latest.json"}};
  // What the next rebuild hands the service; a test's SetUp may set them before the fixture's.
  Permissions* permissions_ = nullptr;
  SettingsApplier* applier_ = nullptr;
  std::unique_ptr<Service> service_;
  http::Handler phone_, admin_, landing_;

  config::Store* store_in_use_ = store_.get();
  std::unique_ptr<config::Store> file_store_;
  const WebFiles* web_in_use_ = &web_;

  // The store the service runs on.
  config::Store& store() { return *store_in_use_; }

  // Changes the configuration of the store in use, as the Mac's owner would; fails the test when
  // the change is not saved.
  void change(const std::function<void(config::Config&)>& edit) {
    ASSERT_OK(store()
                  .Update([&](config::Config& c) -> base::Result<void> {
                    edit(c);
                    return {};
                  })
                  .StatusForTest());
  }

  // What the service stands on: the fixture's parts.
  Service::Deps deps() {
    return Service::Deps{.store = store(),
                         .library = *lib_,
                         .engine = engine_,
                         .pairer = pairer_,
                         .tls = *tls_,
                         .host = host_,
                         .permissions = permissions_,
                         .applier = applier_,
                         .clock = clock_,
                         .web = *web_in_use_,
                         .logf = log_.Func(),
                         .log_tail = [this](size_t n) { return log_.Tail(n); },
                         .version = "1.0.2",
                         .data_dir = dir_.path(),
                         .updater = &no_updates_};
  }

  // Makes the service anew from `d`, and its three handlers.
  void start(Service::Deps d) {
    auto made = Service::New(std::move(d));
    ASSERT_OK(made);
    service_ = std::move(*made);
    http::Service phone = service_->PhoneService();
    phone_ = phone.handler;
    admin_ = service_->AdminService().handler;
    landing_ = service_->LandingService(std::move(phone)).handler;
  }
  void rebuild() { start(deps()); }

  // Moves the service onto `store`, which must hold the paired phone.
  void useStore(config::Store& store) {
    store_in_use_ = &store;
    rebuild();
  }

  // Makes the service anew serving `web`, which must outlive it.
  void useWeb(const WebFiles& web) {
    web_in_use_ = &web;
    rebuild();
  }

  // Moves the service onto a store backed by a file in the temporary folder, holding the same
  // paired phone.
  void useFileStore() {
    auto s = config::Store::Open(dir_.Path("config.json"), clock_);
    ASSERT_OK(s);
    file_store_ = std::move(*s);
    useStore(*file_store_);
    change([](config::Config& c) {
      c.devices.push_back(config::Device{
          .id = "dev1", .name = "Ann's phone", .token_hash = config::HashToken(kToken)});
    });
  }

  // What the file of useFileStore holds now.
  config::Config fileConfig() {
    auto bytes = base::ReadFile(dir_.Path("config.json"));
    EXPECT_TRUE(bytes);
    config::Config c;
    auto j = base::Decode(bytes ? *bytes : "");
    EXPECT_TRUE(j);
    if (j) EXPECT_OK(config::FromJson(*j, "", c));
    return c;
  }

  // A settings-page request with the admin key of the store in use.
  http::Response admin(std::string method, std::string path, std::string body = "") {
    return call(admin_, std::move(method), std::move(path),
                {{"Host", "127.0.0.1:8766"}, {"X-EmberSlate-Admin", store().Get()->admin_key}},
                "127.0.0.1:40000", std::move(body));
  }

  // The log lines so far, without their time stamps.
  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    for (const auto& l : log_.Tail(400)) out.push_back(l.substr(24, l.size() - 25));
    return out;
  }

  void SetUp() override {
    auto lib = importer::Library::Open(dir_.Path("library.json"), {.clock = clock_});
    ASSERT_OK(lib);
    lib_ = std::move(*lib);
    auto tls = tlsutil::Manager::Open(dir_.Path("tls"), clock_);
    ASSERT_OK(tls);
    tls_ = std::move(*tls);
    change([](config::Config& c) {
      c.devices.push_back(config::Device{
          .id = "dev1", .name = "Ann's phone", .token_hash = config::HashToken(kToken)});
    });
    rebuild();
  }

  // `path` may carry a query ("/api/search?q=zelda").
  http::Response call(const http::Handler& h, std::string method, std::string path,
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      std::string remote = kPhone, std::string body = "",
                      base::ContextPtr ctx = nullptr) {
    // The target as sent; the path and the query split from it as the transport splits them.
    const size_t q = path.find('?');
    http::Request req{.method = std::move(method),
                      .target = path,
                      .path = path.substr(0, q),
                      .query = q == std::string::npos ? "" : path.substr(q + 1),
                      .body = std::move(body),
                      .remote_addr = std::move(remote),
                      .ctx = std::move(ctx)};
    bool has_host = false;
    for (auto& [k, v] : headers) {
      has_host = has_host || base::EqualFoldASCII(k, "Host");
      req.headers.Add(k, v);
    }
    if (!has_host) req.headers.Add("Host", "192.168.1.10:8765");
    http::Response resp;
    h(req, resp);
    // A phone's last-seen time is written in the background; done before the test looks at the
    // configuration, as if the write were part of the request.
    if (service_) service_->FlushSeenForTest();
    return resp;
  }
  http::Response callAdmin(std::string method, std::string path,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Host", "127.0.0.1:8766");
    return call(admin_, std::move(method), std::move(path), std::move(headers), "127.0.0.1:40000");
  }
};

}  // namespace emberslate::server
