// The service object on an in-memory configuration with one paired phone, a certificate
// authority in a temporary folder, a fake clock and a few web files; `call` runs a handler on a
// request as the transport would hand it over. Shared by the tests of every endpoint group.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "config/defaults.h"
#include "server/service.h"
#include "testing/fake_clock.h"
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

// A platform that records what it was asked and fails when told to.
class RecordingPlatform : public actions::Platform {
 public:
  base::Result<void> Launch(const std::string& t, const std::string&, const std::string&) override {
    return record("launch " + t);
  }
  base::Result<void> OpenPath(const std::string& p) override { return record("open " + p); }
  base::Result<void> OpenURL(const std::string& u) override { return record("url " + u); }
  base::Result<void> RunCommand(const std::string& shell, const std::string& c, const std::string&,
                                actions::CommandWindow) override {
    return record("command " + shell + " " + c);
  }
  base::Result<void> SendCombo(const actions::Combo&) override { return record("combo"); }
  base::Result<void> System(const std::string& a) override { return record("system " + a); }
  base::Result<void> TapKey(uint16_t code, int count) override {
    return record("tap " + std::to_string(code) + " x" + std::to_string(count));
  }
  base::Result<void> TypeText(const std::string& t) override { return record("type " + t); }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The next calls fail with this message (empty: succeed).
  void FailWith(std::string message) {
    std::lock_guard lock(mu_);
    fail_ = std::move(message);
  }

 private:
  base::Result<void> record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    if (!fail_.empty()) return base::Fail(fail_);
    return {};
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::string fail_;
};

class ServiceTest : public ::testing::Test {
 protected:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The paired phone's credentials.
  const Headers phone_auth_{{"Authorization", std::string("Bearer ") + kToken}};

  testing::TempDir dir_;
  testing::FakeClock clock_;
  std::unique_ptr<config::Store> store_ = config::Store::InMemory(config::Default());
  std::unique_ptr<tlsutil::Manager> tls_;
  auth::Pairer pairer_{clock_};
  WebFiles web_{{{"index.html", "<meta name=\"emberslate-role\" content=\"phone\">"},
                 {"landing.html", "landing"},
                 {"app.js", "js"},
                 {"sw.js", "sw"},
                 {"manifest.webmanifest", "{}"},
                 {"icons/icon-192.png", "png"}}};
  logx::Logger log_{{.name = "emberslate", .clock = &clock_}};  // ring only
  std::unique_ptr<importer::Library> lib_;
  RecordingPlatform platform_;
  actions::Engine engine_{platform_};
  App app_;
  http::Handler phone_, admin_, landing_;

  std::unique_ptr<config::Store> file_store_;

  // Moves the service onto a store backed by a file in the temporary folder, holding the same
  // paired phone.
  void useFileStore() {
    auto s = config::Store::Open(dir_.Path("config.json"), clock_);
    ASSERT_OK(s);
    file_store_ = std::move(*s);
    ASSERT_OK(file_store_
                  ->Update([](config::Config& c) -> base::Result<void> {
                    c.devices.push_back(config::Device{.id = "dev1",
                                                       .name = "Ann's phone",
                                                       .token_hash = config::HashToken(kToken)});
                    return {};
                  })
                  .status());
    app_.store = file_store_.get();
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
                {{"Host", "127.0.0.1:8766"}, {"X-EmberSlate-Admin", app_.store->Get()->admin_key}},
                "127.0.0.1:40000", std::move(body));
  }

  // The log lines so far, without their time stamps.
  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    for (const auto& l : log_.Tail(400)) out.push_back(l.substr(24, l.size() - 25));
    return out;
  }

  void SetUp() override {
    auto lib = importer::OpenLibrary(dir_.Path("library.json"), {.clock = clock_});
    ASSERT_OK(lib);
    lib_ = std::move(*lib);
    app_.lib = lib_.get();
    app_.engine = &engine_;
    app_.logf = log_.Func();
    app_.log_tail = [this](size_t n) { return log_.Tail(n); };
    auto tls = tlsutil::Manager::Open(dir_.Path("tls"), clock_);
    ASSERT_OK(tls);
    tls_ = std::move(*tls);
    ASSERT_OK(store_
                  ->Update([](config::Config& c) -> base::Result<void> {
                    c.devices.push_back(config::Device{.id = "dev1",
                                                       .name = "Ann's phone",
                                                       .token_hash = config::HashToken(kToken)});
                    return {};
                  })
                  .status());
    app_.store = store_.get();
    app_.tls = tls_.get();
    app_.pairer = &pairer_;
    app_.version = "1.0.2";
    app_.web = &web_;
    app_.data_dir = dir_.path();
    app_.pc_name = [] { return std::string("Studio"); };
    app_.now_fn = [this] { return clock_.Now(); };
    app_.limiter_clock = &clock_;
    app_.Init();
    phone_ = app_.PhoneHandler();
    admin_ = app_.AdminHandler();
    landing_ = app_.LandingHandler(phone_);
  }

  http::Response call(const http::Handler& h, std::string method, std::string path,
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      std::string remote = kPhone, std::string body = "") {
    http::Request req{.method = std::move(method),
                      .path = path,
                      .body = std::move(body),
                      .remote_addr = std::move(remote)};
    req.target = path;
    bool has_host = false;
    for (auto& [k, v] : headers) {
      has_host = has_host || base::EqualFoldASCII(k, "Host");
      req.headers.Add(k, v);
    }
    if (!has_host) req.headers.Add("Host", "192.168.1.10:8765");
    http::Response resp;
    h(req, resp);
    return resp;
  }
  http::Response callAdmin(std::string method, std::string path,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Host", "127.0.0.1:8766");
    return call(admin_, std::move(method), std::move(path), std::move(headers), "127.0.0.1:40000");
  }
};

}  // namespace emberslate::server
