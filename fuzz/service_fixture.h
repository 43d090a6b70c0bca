// The HTTP service for fuzzing: the frame and every endpoint group on an in-memory configuration
// with one paired phone and a known settings-page key, a Mac that only records what it is asked
// (every action succeeds at once), a clock that jumps over every wait, and a library, a
// certificate authority and a data folder in a temporary folder. The costly parts are made once;
// Fresh() makes a new store, pairer and frame, so every input starts from the same state (no rate
// limit carried over from the inputs before it).
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/engine.h"
#include "auth/pairing.h"
#include "config/config.h"
#include "config/defaults.h"
#include "config/store.h"
#include "importer/library.h"
#include "logx/logger.h"
#include "server/host.h"
#include "server/service.h"
#include "server/settings_change.h"
#include "server/web_files.h"
#include "testing/fake_clock.h"
#include "testing/fake_platform.h"
#include "tlsutil/manager.h"

namespace emberslate::fuzz {

inline constexpr const char* kPhoneToken = "phone-token-0123456789";
inline constexpr const char* kAdminKey = "fuzz-admin-key-0123456789abcdef";

class QuietHost final : public server::Host {
 public:
  std::string PCName() override { return "Studio"; }
  std::vector<netutil::LANAddr> LANAddrs() override {
    return {{.ip = "192.168.1.10", .interface = "en0"}};
  }
  base::Result<void> OpenBrowser(const std::string&) override { return {}; }
  base::Result<std::string> IconPNG(const std::string&, int) override {
    return base::Fail("no icons here");
  }
  std::string FindLaunchBox() override { return ""; }
};

class QuietApplier final : public server::SettingsApplier {
 public:
  base::Result<void> ApplySettings(const config::Settings&, const config::Settings&) override {
    return {};
  }
};

// The served script: a few hundred bytes, so that it has compressed forms.
inline constexpr const char* kScript =
    "(() => {\n'use strict';\n"
    "const state = {pages: [], page: 0};\n"
    "function render(deck) { document.body.textContent = deck.name; }\n"
    "function onPage(n) { state.page = n; render(state.pages[state.page]); }\n"
    "addEventListener('load', () => fetch('/api/state').then((r) => r.json()).then((s) => {\n"
    "  state.pages = s.pages; render(state.pages[state.page]);\n"
    "}));\n"
    "addEventListener('popstate', () => onPage(0));\n"
    "})();\n";

class ServiceFixture {
 public:
  // Stops the program when a part cannot be made: no input could be judged without it.
  ServiceFixture() {
    std::string templ = (std::filesystem::temp_directory_path() / "emberslate-fuzz.XXXXXX");
    if (::mkdtemp(templ.data()) == nullptr) die("cannot make a temporary folder");
    dir_ = templ;
    auto lib = importer::Library::Open(dir_ + "/library.json", {.clock = clock_});
    if (!lib) die(lib.error().message());
    lib_ = std::move(*lib);
    auto tls = tlsutil::Manager::Open(dir_ + "/tls", clock_);
    if (!tls) die(tls.error().message());
    tls_ = std::move(*tls);

    // Fixed ids, so inputs can name the buttons ("b1" ...) and the layout's revision (1).
    base_ = config::Default();
    base_.rev = 1;
    base_.active_profile = "p1";
    const auto action = [](std::string type, std::string target) {
      return actions::Action{.type = std::move(type), .target = std::move(target)};
    };
    actions::Action macro{.type = "macro"};
    macro.steps = {action("keys", "cmd+t"), actions::Action{.type = "delay", .value = 300},
                   action("text", "news")};
    base_.profiles = {config::Profile{
        .id = "p1",
        .name = "Desktop",
        .pages = {config::Page{
            .id = "g1",
            .name = "Home",
            .columns = 3,
            .buttons = {
                {.id = "b1", .label = "Hello", .action = action("text", "hi")},
                {.id = "b2", .label = "Morning", .action = macro},
                {.id = "b3", .label = "Sleep", .action = action("system", "sleep")},
                {.id = "b4", .label = "News", .action = action("url", "https://news.example")},
                {.id = "b5",
                 .label = "Safari",
                 .action = action("launch", "/Applications/Safari.app")},
            }}}}};
    base_.admin_key = kAdminKey;
    base_.settings.allow_phone_edit = true;
    base_.settings.allow_phone_scripts = true;
    base_.settings.allow_http_control = true;
    base_.devices.push_back(config::Device{
        .id = "dev1", .name = "Ann's phone", .token_hash = config::HashToken(kPhoneToken)});
  }
  ~ServiceFixture() {
    service_.reset();
    RemoveFolder();
  }

  // Removes the temporary folder; for a fixture that lives until the program exits.
  void RemoveFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A frame on the fixture's starting state.
  server::Service& Fresh() {
    service_.reset();
    platform_.TakeCalls();  // what earlier inputs ran is of no interest, and must not pile up
    store_ = config::Store::InMemoryForTest(base_.CloneForTest());
    pairer_ = std::make_unique<auth::Pairer>(clock_);
    auto made = server::Service::New(
        server::Service::Deps{.store = *store_,
                              .library = *lib_,
                              .engine = engine_,
                              .pairer = *pairer_,
                              .tls = *tls_,
                              .host = host_,
                              .applier = &applier_,
                              .clock = clock_,
                              .web = web_,
                              .logf = log_.Func(),
                              .log_tail = [this](size_t n) { return log_.Tail(n); },
                              .version = "1.0.2",
                              .data_dir = dir_,
                              .updater = &updater_});
    if (!made) die(made.error().message());
    service_ = std::move(*made);
    return *service_;
  }

 private:
  [[noreturn]] static void die(const std::string& why) {
    std::fprintf(stderr, "service fixture: %s\n", why.c_str());
    std::exit(1);
  }

  std::string dir_;
  testing::FakeClock clock_{base::Time::FromUnix(1'773'480'605, 0, 3600),
                            testing::FakeClock::Mode::kAutoAdvance};
  server::WebFiles web_ = server::WebFiles::ForTest(
      {{"index.html", "<meta name=\"emberslate-role\" content=\"phone\">"},
       {"admin.html", "<meta name=\"emberslate-role\" content=\"admin\">"},
       {"landing.html", "landing"},
       // Large enough to be compressed, so the coding a request accepts is
       // read and chosen.
       {"app/core.js", kScript},
       {"sw.js", "sw"},
       {"manifest.webmanifest", "{}"},
       {"icons/icon-192.png", "png"}});
  logx::Logger log_{{.name = "emberslate", .clock = &clock_}};  // in memory only
  testing::FakePlatform platform_;                              // every action succeeds at once
  QuietHost host_;
  QuietApplier applier_;
  // An update check or download fails at once: nothing listens on port 1.
  update::Checker updater_{{.url = "https://127.0.0.1:1/latest.json"}};
  actions::Engine engine_{platform_};
  std::unique_ptr<importer::Library> lib_;
  std::unique_ptr<tlsutil::Manager> tls_;
  config::Config base_;
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<auth::Pairer> pairer_;
  std::unique_ptr<server::Service> service_;
};

}  // namespace emberslate::fuzz
