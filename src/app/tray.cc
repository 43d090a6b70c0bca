// The menu-bar menu of the application: its items, the refresh that keeps icon, check marks and
// tooltip up to date, and the reactions to clicks.
#include <stdlib.h>
#include <unistd.h>

#include "app/app.h"
#include "base/files.h"
#include "platform/host.h"

namespace emberslate::app {

// What the menu's threads share. The lock is held while the status item is changed, so that
// nothing changes it after RunTray has returned.
struct App::Tray {
  explicit Tray(StatusItem& i) : item(i) {}

  StatusItem& item;
  std::mutex mu;  // guards closed, and orders the changes of the status item
  bool closed = false;
  // The numbers of the items, set before any click or refresh can happen.
  int open_settings = 0, pair = 0, pause = 0, login = 0, keyboard = 0, updates = 0, quit = 0;
};

void App::RunTray(StatusItem& item, OpenPairing open) {
  auto tray = std::make_shared<Tray>(item);
  std::thread clicks;
  const auto on_ready = [&] {
    setTrayIcon(item, false);
    item.SetTooltip(Status());
    tray->open_settings =
        item.AddItem({.title = "Open settings", .tooltip = "Settings and deck editor"});
    tray->pair = item.AddItem({.title = "Pair phone\u2026", .tooltip = "Show the QR code"});
    item.AddSeparator();
    tray->pause = item.AddItem({.title = "Pause remote control",
                                .tooltip = "Phones can't run anything while paused",
                                .kind = ItemKind::kCheckBox,
                                .checked = store_->Get()->settings.paused});
    tray->login = item.AddItem({.title = "Open at login",
                                .kind = ItemKind::kCheckBox,
                                .checked = platform::AutoStartEnabled(env_)});
    tray->keyboard = item.AddItem(
        {.title = "Allow keyboard control\u2026",
         .tooltip = "macOS needs Accessibility permission for hotkeys, typing and media keys"});
    tray->updates = item.AddItem({.title = "Check for updates"});
    item.AddSeparator();
    tray->quit = item.AddItem({.title = "Quit EmberSlate"});
    SetOnChange([this, tray] { refresh(*tray); });
    refresh(*tray);
    item.SetTooltip(Status());
    if (open == OpenPairing::kYes) OpenSettings("pair");
    clicks = std::thread([this, tray] { clickLoop(tray); });
  };
  item.Run(on_ready, [this] { Stop(); });
  SetOnChange(nullptr);
  {
    std::lock_guard lock(tray->mu);
    tray->closed = true;
  }
  if (clicks.joinable()) clicks.join();
}

void App::setTrayIcon(StatusItem& item, bool paused) {
  item.SetIcon(paused ? PausedIcon() : NormalIcon());
}

void App::refresh(Tray& t) {
  std::lock_guard lock(t.mu);
  if (t.closed) return;
  const bool paused = store_->Get()->settings.paused;
  setTrayIcon(t.item, paused);
  t.item.SetChecked(t.pause, paused);
  t.item.SetHidden(t.keyboard, os_->AccessibilityTrusted());
  t.item.SetChecked(t.login, platform::AutoStartEnabled(env_));
  t.item.SetTooltip(Status());
}

void App::clickLoop(const std::shared_ptr<Tray>& t) {
  for (;;) {
    const std::optional<int> click = t->item.NextClick();
    if (!click) return;
    const int id = *click;
    if (id == t->open_settings) {
      OpenSettings("");
    } else if (id == t->pair) {
      OpenSettings("pair");
    } else if (id == t->pause) {
      bool paused = false;
      // A failed write is not the menu's to report: the change is live in memory and the next
      // write carries it.
      (void)store_->Update([&](config::Config& c) -> base::Result<void> {
        c.settings.paused = !c.settings.paused;
        c.rev++;
        paused = c.settings.paused;
        return {};
      });
      log_->Printf("remote control paused={} (tray)", paused);
      refresh(*t);
    } else if (id == t->login) {
      const bool exists = platform::AutoStartEnabled(env_);
      config::Settings before, after;
      (void)store_->Update([&](config::Config& c) -> base::Result<void> {
        before = c.settings;
        c.settings.auto_start = !exists;
        after = c.settings;
        return {};
      });
      if (auto r = applySettings(before, after); !r) {
        log_->Printf("auto-start: {}", r.error().message());
      }
      refresh(*t);
    } else if (id == t->keyboard) {
      if (auto r = os_->OpenPrivacySettings("accessibility"); !r) {
        log_->Printf("accessibility settings: {}", r.error().message());
      }
      OpenSettings("settings");
    } else if (id == t->updates) {
      OpenSettings("updates");
    } else if (id == t->quit) {
      t->item.Quit();
      return;
    }
  }
}

base::Json App::permissions() {
  base::Json j = base::Json::object();
  j["accessibility"] = os_->AccessibilityTrusted();
  j["accessibilityKnown"] = true;
  j["appBundle"] = !platform::RunningAppBundle().empty();
  return j;
}

bool App::installed() {
  const std::string bundle = platform::RunningAppBundle();
  return !bundle.empty() && CanCreateFileIn(base::DirName(bundle));
}

bool CanCreateFileIn(const std::string& folder) {
  std::string name = base::JoinPath(folder, ".emberslate-write-test-XXXXXX");
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  const bool closed = ::close(fd) == 0;
  const bool removed = ::unlink(name.c_str()) == 0;
  return closed && removed;
}

// ---- ClickQueue.

void ClickQueue::Push(int item) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    clicks_.push_back(item);
  }
  cv_.notify_one();
}

void ClickQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<int> ClickQueue::Next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closed_ || !clicks_.empty(); });
  if (closed_) return std::nullopt;
  const int item = clicks_.front();
  clicks_.pop_front();
  return item;
}

}  // namespace emberslate::app
