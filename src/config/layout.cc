/*
 * Checks a deck against fixed limits on counts, lengths and ids, and offers a search for a button
 * by id and a repair of the active profile. ValidateLayout walks the profiles, their pages and
 * each page's buttons in order with one IDSet shared across the whole walk, and returns the first
 * failure it meets. Labels and phrases are measured in characters with RuneCount, while icons,
 * colours and ids are measured in bytes. Each button's action is checked by its own Validate, and
 * a failure is wrapped with a message naming the button.
 */
#include "config/layout.h"

#include <string>
#include <unordered_set>

#include "base/text.h"

namespace emberslate::config {
namespace {

constexpr size_t kMaxProfiles = 20;
constexpr size_t kMaxPages = 50;
constexpr int kMinColumns = 2;
constexpr int kMaxColumns = 8;
constexpr size_t kMaxButtons = 60;
constexpr size_t kMaxIDBytes = 64;
constexpr size_t kMaxLabelRunes = 40;
constexpr size_t kMaxIconBytes = 200;
constexpr size_t kMaxColorBytes = 32;
constexpr size_t kMaxPhrases = 5;
constexpr size_t kMaxPhraseRunes = 40;

// One set across profiles, pages and buttons: the phone and the editor address all three by id
// alone, so a page and a button may not share one either.
class IDSet {
 public:
  base::Result<void> Add(const std::string& id) {
    // The size check comes before the insert, so an empty or oversized id never enters the set.
    if (id.empty() || id.size() > kMaxIDBytes) return base::Fail("missing or oversized id");
    if (!seen_.insert(id).second) {
      return base::Fail(base::Errorf("duplicate id {}", base::Quote(id)));
    }
    return {};
  }

 private:
  std::unordered_set<std::string> seen_;
};

base::Result<void> validateButton(const Button& b, IDSet& ids) {
  if (auto ok = ids.Add(b.id); !ok) return ok;
  // The quoted label is built once and used in every message below.
  const std::string label = base::Quote(b.label);
  if (base::RuneCount(b.label) > kMaxLabelRunes) {
    return base::Fail(base::Errorf("label {} is too long", label));
  }
  if (b.icon.size() > kMaxIconBytes || b.color.size() > kMaxColorBytes) {
    return base::Fail(base::Errorf("button {}: icon or colour too long", label));
  }
  if (b.phrases.size() > kMaxPhrases) {
    return base::Fail(base::Errorf("button {}: at most 5 voice phrases", label));
  }
  for (const std::string& phrase : b.phrases) {
    // The length counts the phrase as sent, blanks at the ends included.
    if (base::TrimSpace(phrase).empty() || base::RuneCount(phrase) > kMaxPhraseRunes) {
      return base::Fail(
          base::Errorf("button {}: voice phrases must be 1-{} characters", label, kMaxPhraseRunes));
    }
  }
  if (auto ok = b.action.Validate(); !ok) {
    // Wraps the action's error in a message that names the button by its label.
    return base::Fail(base::Wrapf(ok.error(), "button {}: {}", label, ok.error().message()));
  }
  return {};
}

base::Result<void> validatePage(const Page& page, IDSet& ids) {
  if (auto ok = ids.Add(page.id); !ok) return ok;
  // A page still at 0 columns fails here; FillDefaults turns 0 into 3.
  if (page.columns < kMinColumns || page.columns > kMaxColumns) {
    return base::Fail(base::Errorf("page {}: columns must be {}-{}", base::Quote(page.name),
                                   kMinColumns, kMaxColumns));
  }
  if (page.buttons.size() > kMaxButtons) {
    return base::Fail(
        base::Errorf("page {}: at most {} buttons", base::Quote(page.name), kMaxButtons));
  }
  for (const Button& b : page.buttons) {
    if (auto ok = validateButton(b, ids); !ok) return ok;
  }
  return {};
}

}  // namespace

base::Result<void> ValidateLayout(const std::vector<Profile>& profiles) {
  if (profiles.empty()) return base::Fail("at least one profile is required");
  if (profiles.size() > kMaxProfiles) {
    return base::Fail(base::Errorf("at most {} profiles", kMaxProfiles));
  }
  IDSet ids;
  for (const Profile& profile : profiles) {
    // The profile's id joins the same set as the pages and buttons, so a page cannot reuse a
    // profile's id.
    if (auto ok = ids.Add(profile.id); !ok) return ok;
    if (profile.pages.empty()) {
      return base::Fail(base::Errorf("profile {} has no pages", base::Quote(profile.name)));
    }
    if (profile.pages.size() > kMaxPages) {
      return base::Fail(base::Errorf("at most {} pages per profile", kMaxPages));
    }
    for (const Page& page : profile.pages) {
      if (auto ok = validatePage(page, ids); !ok) return ok;
    }
  }
  return {};
}

// A linear search over every button of every profile; the pointer points into c, so it holds only
// while c is alive and its vectors are unchanged.
const Button* FindButton(const Config& c, std::string_view id) {
  for (const Profile& p : c.profiles) {
    for (const Page& page : p.pages) {
      for (const Button& b : page.buttons) {
        if (b.id == id) return &b;
      }
    }
  }
  return nullptr;
}

bool RepairActiveProfile(Config& c) {
  // With no profiles, active_profile is left as it is and false is returned.
  if (c.profiles.empty()) return false;
  for (const Profile& p : c.profiles) {
    if (p.id == c.active_profile) return false;
  }
  // An active id that matches no profile is replaced by the first profile's id.
  c.active_profile = c.profiles.front().id;
  return true;
}

}  // namespace emberslate::config
