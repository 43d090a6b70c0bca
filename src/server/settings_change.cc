/*
 * Runs every settings change through one store update and then, when asked, applies it to the
 * running program. ChangeSettings wraps an edit that cannot refuse so that it always succeeds, and
 * hands it to TryChangeSettings. TryChangeSettings copies the settings before and after the edit
 * inside the update, so the pair handed to the applier is exactly what that update replaced.
 */
#include "server/settings_change.h"

namespace emberslate::server {

SettingsChange ChangeSettings(config::Store& store, SettingsApplier* applier,
                              const std::function<void(config::Settings&)>& edit, RaiseRev raise,
                              ApplyChange apply) {
  return TryChangeSettings(
      store, applier,
      [&](config::Settings& s) -> base::Result<void> {
        edit(s);
        return {};
      },
      raise, apply);
}

SettingsChange TryChangeSettings(config::Store& store, SettingsApplier* applier,
                                 const std::function<base::Result<void>(config::Settings&)>& edit,
                                 RaiseRev raise, ApplyChange apply) {
  config::Settings old_settings, new_settings;
  config::UpdateResult saved = store.Update([&](config::Config& c) -> base::Result<void> {
    old_settings = c.settings;
    // A refused edit returns before rev is raised or new_settings is filled, and the store's
    // result carries the refusal.
    if (auto r = edit(c.settings); !r) return r;
    if (raise == RaiseRev::kYes) ++c.rev;
    new_settings = c.settings;
    return {};
  });
  std::optional<base::Error> apply_error;
  // The applier runs only after a saved update, so a refused edit or a failed write leaves
  // apply_error empty and the applier uncalled.
  if (apply == ApplyChange::kYes && applier != nullptr && saved.saved()) {
    if (auto r = applier->ApplySettings(old_settings, new_settings); !r) apply_error = r.error();
  }
  return SettingsChange{.saved = std::move(saved),
                        .old_settings = std::move(old_settings),
                        .new_settings = std::move(new_settings),
                        .apply_error = std::move(apply_error)};
}

}  // namespace emberslate::server
