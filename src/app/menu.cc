/*
 * Runs the status-bar menu. Run fills the item once the status item is up, marks the menu ready,
 * calls on_ready, then starts a thread that dispatches clicks until Quit or until the item stops
 * giving clicks. Refresh copies the pause state, login item, input permission and status into the
 * menu; mu_ makes it do nothing before the menu is ready or after it has closed. Pausing and
 * auto-start both change the settings through server::ChangeSettings.
 */
#include "app/menu.h"

#include <thread>

#include "base/text.h"

namespace emberslate::app {

void Menu::Run(bool open_pairing, const std::function<void()>& on_ready,
               const std::function<void()>& on_exit) {
  std::thread click_thread;
  // Runs inside item_.Run once the status item exists; the menu ids assigned here are read by
  // clicks on the other thread.
  const auto ready = [&] {
    item_.SetIcon(NormalIcon());
    item_.SetTooltip(d_.status());
    open_settings_ =
        item_.AddItem({.title = "Open settings", .tooltip = "Settings and deck editor"});
    pair_ = item_.AddItem({.title = "Pair phone\u2026", .tooltip = "Show the QR code"});
    item_.AddSeparator();
    pause_ = item_.AddItem({.title = "Pause remote control",
                            .tooltip = "Phones can't run anything while paused",
                            .kind = ItemKind::kCheckBox,
                            .checked = d_.store.Get()->settings.paused});
    login_ = item_.AddItem({.title = "Open at login",
                            .kind = ItemKind::kCheckBox,
                            .checked = d_.computer.AutoStartEnabled()});
    keyboard_ = item_.AddItem(
        onMac() ? MenuItem{.title = "Allow keyboard control\u2026",
                           .tooltip = "macOS needs Accessibility permission for hotkeys, "
                                      "typing and media keys"}
                : MenuItem{.title = "Keyboard control is unavailable\u2026",
                           .tooltip = "See why, and what to do, on the settings page\u2019s "
                                      "Help tab"});
    updates_ = item_.AddItem({.title = "Check for updates"});
    item_.AddSeparator();
    quit_ = item_.AddItem({.title = "Quit EmberSlate"});
    {
      // Set before on_ready, so a Refresh called from there already updates the menu.
      base::MutexLock lock(&mu_);
      ready_ = true;
    }
    on_ready();
    Refresh();
    item_.SetTooltip(d_.status());
    if (open_pairing) d_.open_settings("pair");
    click_thread = std::thread([this] { clicks(); });
  };
  item_.Run(ready, on_exit);
  {
    // Once Run returns, Refresh must not touch the item.
    base::MutexLock lock(&mu_);
    closed_ = true;
  }
  // clicks returns when NextClick gives nothing or after Quit, so this join ends.
  if (click_thread.joinable()) click_thread.join();
}

void Menu::Refresh() {
  base::MutexLock lock(&mu_);
  if (!ready_ || closed_) return;
  const bool paused = d_.store.Get()->settings.paused;
  item_.SetIcon(paused ? PausedIcon() : NormalIcon());
  item_.SetChecked(pause_, paused);
  // The keyboard item shows only while input control is not allowed.
  item_.SetHidden(keyboard_, d_.computer.InputAllowed());
  item_.SetChecked(login_, d_.computer.AutoStartEnabled());
  item_.SetTooltip(d_.status());
}

void Menu::clicks() {
  for (;;) {
    const std::optional<int> click = item_.NextClick();
    if (!click) return;
    const int id = *click;
    if (id == open_settings_) {
      d_.open_settings("");
    } else if (id == pair_) {
      d_.open_settings("pair");
    } else if (id == pause_) {
      togglePause();
    } else if (id == login_) {
      toggleLogin();
    } else if (id == keyboard_ && !onMac()) {
      // No permission to grant here: the Help tab says what keeps keys and typing away.
      d_.open_settings("help");
    } else if (id == keyboard_) {
      if (auto r = d_.computer.OpenSettingsPane("accessibility"); !r) {
        d_.log.Printf("accessibility settings: {}", base::LogSafe(r.error().message()));
      }
      d_.open_settings("settings");
    } else if (id == updates_) {
      d_.open_settings("updates");
    } else if (id == quit_) {
      item_.Quit();
      return;
    }
  }
}

// Raises rev so phones see the pause, but applies nothing.
void Menu::togglePause() {
  // Phones notice through rev; nothing else needs applying. A failed write is not the menu's to
  // report: the change is live in memory and the next write carries it.
  const server::SettingsChange change = server::ChangeSettings(
      d_.store, &d_.applier, [](config::Settings& s) { s.paused = !s.paused; },
      server::RaiseRev::kYes, server::ApplyChange::kNo);
  d_.log.Printf("remote control paused={} (tray)", change.new_settings.paused);
  Refresh();
}

void Menu::toggleLogin() {
  // The login item itself decides: the user may have removed it behind our back.
  const bool exists = d_.computer.AutoStartEnabled();
  // Leaves rev alone and applies the change, which adds or removes the login item; the new value
  // is the opposite of what the login item reports, not of the stored setting.
  const server::SettingsChange change = server::ChangeSettings(
      d_.store, &d_.applier, [exists](config::Settings& s) { s.auto_start = !exists; },
      server::RaiseRev::kNo, server::ApplyChange::kYes);
  if (change.apply_error)
    d_.log.Printf("auto-start: {}", base::LogSafe(change.apply_error->message()));
  Refresh();
}

}  // namespace emberslate::app
