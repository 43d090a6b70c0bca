// The application on a temporary data folder with free ports, the simulated Mac kept in memory, a
// network-interface list and a clock the test controls, and a home folder of its own. Shared by
// the tests of the application object and of its menu.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/files.h"
#include "config/defaults.h"
#include "platform/macsim/macsim.h"
#include "platform/os.h"
#include "platform/process.h"
#include "testing/fake_clock.h"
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
    base::MutexLock lock(&mu_);
    failure_.clear();
    list_ = {{.name = "lo0", .up = true, .loopback = true, .addrs = {"127.0.0.1/8"}}};
    for (const auto& [name, addr] : lan)
      list_.push_back({.name = name, .up = true, .addrs = {addr}});
  }
  // Makes every read fail with `message` until the next Set.
  void Fail(std::string message) {
    base::MutexLock lock(&mu_);
    failure_ = std::move(message);
  }
  base::Result<std::vector<netutil::Interface>> Interfaces() const override {
    base::MutexLock lock(&mu_);
    ++reads_;
    if (!failure_.empty()) return base::Fail(failure_);
    return list_;
  }
  // How many times the list was read.
  int Reads() const {
    base::MutexLock lock(&mu_);
    return reads_;
  }

 private:
  mutable base::Mutex mu_;
  std::vector<netutil::Interface> list_ GUARDED_BY(mu_);
  std::string failure_ GUARDED_BY(mu_);  // empty: reads succeed
  mutable int reads_ GUARDED_BY(mu_) = 0;
};

// The application's clock, standing still until the test moves it (starting at the real time, so
// the certificates it issues are valid for real clients).
class LoopClock {
 public:
  const base::Clock& Clock() const { return clock_; }
  // Moves time on by `d` once the background loop waits, and returns when the loop has run what
  // came due and waits again; false when the loop does not get there within ten seconds.
  bool Tick(std::chrono::milliseconds d) {
    if (!clock_.AwaitIdleWaiter()) return false;
    clock_.Advance(d);
    return clock_.AwaitIdleWaiter();
  }

 private:
  emberslate::testing::FakeClock clock_{base::Time::Now()};
};

// Counts the application's change notices, so a test can wait for the next one instead of
// sleeping.
class Changes {
 public:
  std::function<void()> Func() {
    return [this] {
      base::MutexLock lock(&mu_);
      ++count_;
      cv_.SignalAll();
    };
  }
  // Waits until `done` holds, re-checking at every notice (and every few milliseconds, for effects
  // that give no notice); false after ten seconds.
  bool WaitUntil(const std::function<bool()>& done) {
    base::MutexLock lock(&mu_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      cv_.WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_{&mu_};
  int count_ GUARDED_BY(mu_) = 0;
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
    // The simulated Mac does the work whatever session the test runs in; a test may present it as
    // another platform's computer through session_.
    d.session = session_;
    d.make_os = [mac = mac_, home = home_](logx::LogFunc logf) {
      return std::make_unique<platform::OS>(
          platform::OSOptions{.logf = std::move(logf),
                              .tools = mac.tools,
                              .native = mac.native,
                              .runner = std::make_shared<platform::ProcessRunner>(),
                              .home = home,
                              .stand_in = "simulated Mac"});
    };
    d.interfaces = interfaces_;
    d.shown_interfaces = shown_interfaces_;
    d.show_address = [this](const std::string& url) { shown_addresses_.push_back(url); };
    d.host_env = platform::HostEnv{.home = home_,
                                   .xdg_config_home = home_ + "/.config",
                                   .xdg_state_home = home_ + "/.local/state"};
    d.executable = "/Applications/EmberSlate.app/Contents/MacOS/emberslate";
    d.clock = &loop_clock_.Clock();
    d.update = update_;
    d.importers = importers_;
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

  // Saves `next` as the settings and applies the change from what was saved before, as the
  // settings page does.
  void SaveAndApply(const config::Settings& next) {
    const config::Settings before = app_->StoreForTest().Get()->settings;
    EXPECT_OK(app_->StoreForTest()
                  .Update([&](config::Config& c) -> base::Result<void> {
                    c.settings = next;
                    return {};
                  })
                  .StatusForTest());
    EXPECT_OK(app_->ApplySettings(before, next));
  }

  std::string LogText() {
    std::string out;
    for (const auto& line : app_->Log().Tail(logx::kRingLines)) out += line;
    return out;
  }
  bool Logged(std::string_view text) { return LogText().find(text) != std::string::npos; }
  std::vector<std::string> Journal() { return mac_.journal->LinesForTest(); }

  std::string Key(std::string_view role, int port, std::string_view ip = "127.0.0.1") {
    return fmt::format("{}|{}:{}", role, ip, port);
  }

  emberslate::testing::TempDir dir_;
  std::string data_, home_;
  int admin_port_ = 0, https_port_ = 0, http_port_ = 0;
  std::string version_ = "1.0.2";
  std::shared_ptr<FakeInterfaces> interfaces_;
  // What the user is shown instead of `interfaces_`, when a test sets it before Make.
  std::shared_ptr<const netutil::InterfaceLister> shown_interfaces_;
  // The settings-page addresses the application opened, in order (opened from the test's thread).
  std::vector<std::string> shown_addresses_;
  platform::macsim::Mac mac_;
  // The session the application is told of (its platform kind and what the pages learn from it).
  platform::SessionChoice session_{.why = "no desktop session", .type = "tty"};
  LoopClock loop_clock_;
  Changes changes_;
  // No test reaches the product's update server: nothing listens on port 1.
  update::Checker::Options update_{.url = "https://127.0.0.1:1/latest.json"};
  importer::Importers importers_;
  std::unique_ptr<App> app_;
};

}  // namespace emberslate::app::fixture
