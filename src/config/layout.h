// The deck's rules. Deck limits: a layout arriving whole from a phone's or the settings page's
// editor is checked against fixed bounds on profiles, pages, buttons, ids and button texts before
// it replaces the stored profiles, and every button's action is validated. The bounds keep the
// file, the phone's screen and the voice matcher within sensible sizes and make every profile,
// page and button addressable by a unique id. Beside them: finding a button by its id, and keeping
// the active profile one that exists. Pure; safe to call from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace emberslate::config {

// Gives none when the layout is acceptable, else the first problem found (checking profile by
// profile, page by page, button by button) as one sentence for the user, such as "at most 20
// profiles", "duplicate id %q", "page %q: columns must be 2-8" or "button %q: " followed by the
// action's own message.
base::Result<void> ValidateLayout(const std::vector<Profile>& profiles);

// The first button with `id` (profile by profile, page by page), or null. The pointer lives as
// long as `c` is left unchanged.
const Button* FindButton(const Config& c, std::string_view id);

// Makes the first profile the active one when the active profile names none of them; gives whether
// it changed anything. A configuration without profiles is left as it is.
bool RepairActiveProfile(Config& c);

}  // namespace emberslate::config
