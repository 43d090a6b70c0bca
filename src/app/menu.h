// The menu-bar menu: its items, the refresh that keeps icon, check marks and tooltip in step with
// the settings, the login item and the Accessibility permission, and the reactions to clicks.
//
// Run owns the calling thread (the main thread on a Mac) until the user quits; clicks are handled
// on a thread of the menu's own. Refresh may be called from any thread, also after Run returned
// (it then does nothing).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/tray.h"
#include "base/error.h"
#include "base/mutex.h"
#include "config/store.h"
#include "logx/logger.h"
#include "platform/computer.h"
#include "server/settings_change.h"

namespace emberslate::app {

class Menu {
 public:
  struct Deps {
    config::Store& store;
    platform::Computer& computer;
    logx::Logger& log;
    // The tooltip: "EmberSlate — paused" or the phone address.
    std::function<std::string()> status;
    // Opens the settings page on a tab ("" for the first one).
    std::function<void(std::string_view tab)> open_settings;
    // Applies changed settings to the running program (the login item).
    server::SettingsApplier& applier;
    // The platform the computer is: only the Mac has a permission to ask for keyboard control.
    platform::PlatformKind platform = platform::PlatformKind::kSimulatedMac;
  };

  Menu(Deps deps, StatusItem& item) : d_(std::move(deps)), item_(item) {}

  // Builds the menu, calls `on_ready` (with the menu up) and, with `open_pairing`, opens the
  // pairing tab; runs until the user quits, then calls `on_exit` and returns once the click
  // thread has ended.
  void Run(bool open_pairing, const std::function<void()>& on_ready,
           const std::function<void()>& on_exit);

  // Brings icon, check marks and tooltip up to date.
  void Refresh();

 private:
  void clicks();
  bool onMac() const { return d_.platform != platform::PlatformKind::kLinuxDesktop; }
  void togglePause();
  void toggleLogin();

  const Deps d_;
  StatusItem& item_;
  // The numbers of the items, set before any click or refresh can happen.
  int open_settings_ = 0, pair_ = 0, pause_ = 0, login_ = 0, keyboard_ = 0, updates_ = 0, quit_ = 0;
  base::Mutex mu_;  // guards closed_, and orders the changes of the status item
  bool ready_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace emberslate::app
