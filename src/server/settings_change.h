// Changing the settings of the running program: one store update that replaces the settings (and
// raises the revision phones poll, when asked), then applying the change to the running program
// (the login item, the listeners' ports, the LaunchBox folder), when asked. The settings endpoint
// and the menu's "Pause remote control" and "Open at login" items all change settings this way.
// ChangeSettings may be called from any thread; the applier must accept calls from any thread.
#pragma once

#include <functional>
#include <optional>

#include "base/error.h"
#include "config/config.h"
#include "config/store.h"

namespace emberslate::server {

enum class RaiseRev { kNo, kYes };
enum class ApplyChange { kNo, kYes };

class SettingsApplier {
 public:
  virtual ~SettingsApplier() = default;
  // Applies changed settings to the running program; fails with notes for the user.
  virtual base::Result<void> ApplySettings(const config::Settings& old_s,
                                           const config::Settings& new_s) = 0;
};

struct SettingsChange {
  config::UpdateResult saved;  // the store update
  config::Settings old_settings, new_settings;
  std::optional<base::Error> apply_error;  // what applying the change reported
};

// Changes the settings in one store update (the old settings are the ones live when the change
// runs, so changes racing each other each see what they really replace), raising rev when asked,
// then applies old->new through `applier` when asked, the change was saved and there is an
// applier. A change that is live but could not be written is not applied: the caller reports the
// write error and the user tries again.
SettingsChange ChangeSettings(config::Store& store, SettingsApplier* applier,
                              const std::function<void(config::Settings&)>& edit, RaiseRev raise,
                              ApplyChange apply);

// ChangeSettings with an edit that may refuse: a refusal leaves everything as it was (the result's
// `saved` is refused with the edit's error, and nothing is applied). The edit sees the settings
// live when it runs, so it can check a change against what it really changes.
SettingsChange TryChangeSettings(config::Store& store, SettingsApplier* applier,
                                 const std::function<base::Result<void>(config::Settings&)>& edit,
                                 RaiseRev raise, ApplyChange apply);

}  // namespace emberslate::server
