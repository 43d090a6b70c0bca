// The application on a temporary data folder with free ports, the simulated Mac kept in memory, a
// network-interface list and tickers the test controls, and a home folder of its own. Shared by
// the tests of the application object and of its menu.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/files.h"
#include "config/defaults.h"
#include "platform/macsim/macsim.h"
#include "platform/process.h"
#include "testing/ports.h"
#include "testing/status.h"
#include "testing/temp_dir.h"

namespace emberslate::app::fixture {

using testing::FreePort;
using testing::PortHolder;

// The interface list the test describes.
class FakeInterfaces final : public netutil::InterfaceLister {
 public:
  FakeInterfaces() { Set({}); }
  // Sets the interfaces besides the loopback one: name and "address/prefix" pairs.
  void Set(const std::vector<std::pair<std::string, std::string>>& lan) {
    std::lock_guard lock(mu_);
    list_ = {{.name = "lo0", .up = true, .loopback = true, .addrs = {"127.0.0.1/8"}}};
    for (const auto& [name, addr] : lan)
      list_.push_back({.name = name, .up = true, .addrs = {addr}});
  }
  base::Result<std::vector<netutil::Interface>> Interfaces() const override {
    std::lock_guard lock(mu_);
    return list_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<netutil::Interface> list_;
};

// Tickers that tick when the test says so.
class FakeTickers {
 public:
  TickerFactory Factory() {
    return [this](std::chrono::milliseconds period, std::function<void()> tick) {
      return std::make_unique<Handle>(*this, period, std::move(tick));
    };
  }
  // Ticks the ticker of `period`, after waiting for the loop to make it.
  bool Tick(std::chrono::milliseconds period) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ticks_.contains(period); })) {
      return false;
    }
    ticks_[period]();
    return true;
  }
  std::vector<std::chrono::milliseconds> Periods() {
    std::lock_guard lock(mu_);
    std::vector<std::chrono::milliseconds> out;
    for (const auto& [p, t] : ticks_) out.push_back(p);
    return out;
  }

 private:
  class Handle final : public Ticker {
   public:
    Handle(FakeTickers& owner, std::chrono::milliseconds period, std::function<void()> tick)
        : owner_(owner), period_(period) {
      std::lock_guard lock(owner_.mu_);
      owner_.ticks_[period] = std::move(tick);
      owner_.cv_.notify_all();
    }
    ~Handle() override {
      std::lock_guard lock(owner_.mu_);
      owner_.ticks_.erase(period_);
    }

   private:
    FakeTickers& owner_;
    std::chrono::milliseconds period_;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::chrono::milliseconds, std::function<void()>> ticks_;
};

// Counts the application's change notices, so a test can wait for the next one instead of
// sleeping.
class Changes {
 public:
  std::function<void()> Func() {
    return [this] {
      std::lock_guard lock(mu_);
      ++count_;
      cv_.notify_all();
    };
  }
  // Waits until `done` holds, re-checking at every notice (and every few milliseconds, for effects
  // that give no notice); false after ten seconds.
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mu_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.Path("data");
    home_ = dir_.Path("home");
    ASSERT_OK(base::MakeDirs(home_));
    admin_port_ = FreePort();
    https_port_ = FreePort();
    http_port_ = FreePort();
    interfaces_ = std::make_shared<FakeInterfaces>();
    mac_ = platform::macsim::NewMac({});
  }

  // Writes the configuration the application will find: defaults with the free ports.
  void WriteConfig(const std::function<void(config::Config&)>& change = {}) {
    config::Config c = config::Default();
    c.settings.admin_port = admin_port_;
    c.settings.https_port = https_port_;
    c.settings.http_port = http_port_;
    if (change) change(c);
    ASSERT_OK(base::MakeDirs(data_));
    ASSERT_OK(base::WriteFileAtomic(data_ + "/config.json", config::Encode(c)));
  }

  Deps MakeDeps() {
    Deps d;
    d.version = version_;
    d.make_os = [mac = mac_, home = home_](logx::LogFunc logf) {
      return std::make_unique<platform::OS>(
          platform::OSOptions{.logf = std::move(logf),
                              .tools = mac.tools,
                              .native = mac.native,
                              .runner = std::make_shared<platform::ProcessRunner>(),
                              .home = home});
    };
    d.interfaces = interfaces_;
    d.host_env = platform::HostEnv{.home = home_,
                                   .xdg_config_home = home_ + "/.config",
                                   .xdg_state_home = home_ + "/.local/state"};
    d.executable = "/Applications/EmberSlate.app/Contents/MacOS/emberslate";
    d.ticker = tickers_.Factory();
    d.sleep = [this](const base::ContextPtr&, std::chrono::milliseconds pause) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(pause);
      return base::Result<void>{};
    };
    d.check_update = check_update_;
    d.sources = sources_;
    return d;
  }

  // Writes the configuration unless the test did, and builds the application.
  void Make() {
    if (!base::Exists(data_ + "/config.json")) WriteConfig();
    auto a = App::New({.data_dir = data_}, MakeDeps());
    ASSERT_OK(a);
    app_ = std::move(*a);
    app_->SetOnChange(changes_.Func());
  }

  void MakeAndStart() {
    Make();
    if (app_) ASSERT_OK(app_->Start());
  }

  std::string LogText() {
    std::string out;
    for (const auto& line : app_->Log().Tail(logx::kRingLines)) out += line;
    return out;
  }
  bool Logged(std::string_view text) { return LogText().find(text) != std::string::npos; }
  std::vector<std::string> Journal() { return mac_.journal->Lines(); }

  std::string Key(std::string_view role, int port, std::string_view ip = "127.0.0.1") {
    return fmt::format("{}|{}:{}", role, ip, port);
  }

  emberslate::testing::TempDir dir_;
  std::string data_, home_;
  int admin_port_ = 0, https_port_ = 0, http_port_ = 0;
  std::string version_ = "1.0.2";
  std::shared_ptr<FakeInterfaces> interfaces_;
  platform::macsim::Mac mac_;
  FakeTickers tickers_;
  Changes changes_;
  std::function<base::Result<UpdateOffer>(const base::ContextPtr&)> check_update_;
  Sources sources_;
  std::mutex mu_;  // guards sleeps_
  std::vector<std::chrono::milliseconds> sleeps_;
  std::unique_ptr<App> app_;
};

}  // namespace emberslate::app::fixture
