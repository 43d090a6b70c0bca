/*
 * Checks, describes and converts actions. Validate starts validate at depth 0, and a macro goes
 * through validateMacro, which validates each step at depth 1; so a delay passes only as a step
 * and a macro inside a macro is refused. URL targets, top-level or as steps, go through
 * ValidateURL. TypeInfo's lookup of the type row drives validation, NeedsConfirm and Describe,
 * each with its own answer when the type names none. ToJson writes only non-empty fields, under
 * the same keys that FromJson reads.
 */
#include "actions/action.h"

#include <algorithm>

#include "actions/keys.h"
#include "actions/vocabulary.h"
#include "base/json.h"
#include "base/text.h"

namespace emberslate::actions {
namespace {

// Counted in characters (code points), as the editor counts them and the message says: a
// limit in bytes would refuse 1,500 accented letters the editor let through.
constexpr size_t kMaxTextRunes = 2000;
// The limit for one delay step, in milliseconds (30 s).
constexpr int64_t kMaxDelayMs = 30000;
constexpr size_t kMaxMacroSteps = 50;
// The limit for all delays of one macro together, in milliseconds; the message shows it as 120 s.
constexpr int64_t kMaxMacroDelayMs = 120000;

// Schemes that run script, reach local files or start Windows helpers known to be abused.
constexpr std::string_view kBlockedSchemes[] = {
    "data", "file", "ms-msdt", "vbscript", "search-ms", "javascript", "ms-officecmd"};

// An exact, case-sensitive match over a fixed array, so callers compare an already lower-cased
// scheme.
template <size_t N>
bool contains(const std::string_view (&list)[N], std::string_view s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// Only lower-case letters are allowed, because it is applied to the scheme after ASCII
// lower-casing.
bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

base::Result<void> Action::Validate() const { return validate(0); }

// An unknown type is refused before the switch, so every case below can rely on a row.
base::Result<void> Action::validate(int depth) const {
  const ActionTypeInfo* info = TypeInfo();
  if (info == nullptr) return base::Fail(base::Errorf("unknown action type {}", base::Quote(type)));
  switch (info->type) {
    case ActionType::kUrl:
      return ValidateURL(target);
    case ActionType::kOpen:
    case ActionType::kLaunch:
    case ActionType::kLaunchBox:
      // Trimming means a target of blanks alone is refused; the stored target keeps its blanks.
      if (base::TrimSpace(target).empty()) return base::Fail("target is required");
      return {};
    case ActionType::kPage:
    case ActionType::kNone:
      return {};
    case ActionType::kText:
      if (target.empty()) return base::Fail("text is required");
      if (base::RuneCount(target) > kMaxTextRunes) {
        return base::Fail(base::Errorf("text longer than {} characters", kMaxTextRunes));
      }
      return {};
    case ActionType::kKeys:
      if (auto combo = ParseCombo(target); !combo) return base::Fail(combo.error());
      return {};
    case ActionType::kDelay:
      // Depth 0 is a top-level action, where a delay would do nothing.
      if (depth == 0) return base::Fail("delay is only valid inside a macro");
      if (value < 0 || value > kMaxDelayMs) {
        return base::Fail(base::Errorf("delay must be 0-{} ms", kMaxDelayMs));
      }
      return {};
    case ActionType::kMacro:
      return validateMacro(depth);
    case ActionType::kMedia:
      if (!FindMediaKey(target)) {
        return base::Fail(base::Errorf("unknown media key {}", base::Quote(target)));
      }
      return {};
    case ActionType::kSystem:
      if (!FindSystemAction(target)) {
        return base::Fail(base::Errorf("unknown system action {}", base::Quote(target)));
      }
      return {};
    case ActionType::kVolume:
      if (value < 0 || value > 100) return base::Fail("volume must be 0-100");
      return {};
    case ActionType::kCommand:
      if (base::TrimSpace(target).empty()) return base::Fail("command is required");
      // An empty shell passes; only a named shell must be known.
      if (!shell.empty() && !FindShell(shell)) {
        return base::Fail(base::Errorf("unknown shell {}", base::Quote(shell)));
      }
      return {};
  }
  // Reached only when the row's type is a value that no case above handles.
  return base::Fail(base::Errorf("unknown action type {}", base::Quote(type)));
}

base::Result<void> Action::validateMacro(int depth) const {
  // Depth above 0 means this macro is itself a step: the outer macro called validate(1), which
  // came here.
  if (depth > 0) return base::Fail("macros cannot contain macros");
  if (steps.empty()) return base::Fail("macro has no steps");
  if (steps.size() > kMaxMacroSteps) {
    return base::Fail(base::Errorf("macro has more than {} steps", kMaxMacroSteps));
  }
  int64_t delay_sum = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Action& step = steps[i];
    // Step numbers in messages count from 1: the third step fails as "step 3: ...".
    const size_t n = i + 1;
    // Checked before the step's own validation, because a page action passes validate at any
    // depth.
    if (step.Is(ActionType::kPage)) {
      return base::Fail(base::Errorf("step {}: page switches are not allowed in macros", n));
    }
    if (auto ok = step.validate(depth + 1); !ok) {
      return base::Fail(base::Wrapf(ok.error(), "step {}: {}", n, ok.error().message()));
    }
    // Each valid delay is at most 30 s and there are at most 50 steps: the sum cannot overflow.
    if (step.Is(ActionType::kDelay)) delay_sum += step.value;
  }
  // Each step may pass on its own while the total fails: five delays of 30000 ms add up to 150000,
  // more than 120000.
  if (delay_sum > kMaxMacroDelayMs) {
    return base::Fail(
        base::Errorf("macro delays add up to more than {} s", kMaxMacroDelayMs / 1000));
  }
  return {};
}

base::Result<void> ValidateURL(std::string_view url) {
  url = base::TrimSpace(url);
  if (url.empty()) return base::Fail("url is required");
  const size_t colon = url.find(':');
  // A colon at 0, as in ":x", leaves an empty scheme.
  if (colon == std::string_view::npos || colon == 0) {
    return base::Fail("url needs a scheme such as https://");
  }
  // ASCII lower-casing only: a non-ASCII letter must never fold into an allowed ASCII scheme.
  const std::string scheme = base::ToLowerASCII(url.substr(0, colon));
  // Blocked names are tested first so that they get the message naming the scheme.
  if (contains(kBlockedSchemes, scheme)) {
    return base::Fail(base::Errorf("the {}: scheme is not allowed", scheme));
  }
  // A leading "-" would make the URL an option of the tool that opens it. A leading digit, which
  // the standard does not allow either, stays allowed so that no saved button stops working.
  if (scheme.front() == '-' || !std::all_of(scheme.begin(), scheme.end(), isSchemeChar)) {
    return base::Fail("invalid url scheme");
  }
  return {};
}

const ActionTypeInfo* Action::TypeInfo() const { return FindActionType(type); }

// Compares the stored name with the row's name for t, without looking up this action's own type.
bool Action::Is(ActionType t) const { return type == Row(t).name; }

// The own flag wins even for an unknown type, which otherwise never needs confirmation; a macro
// asks when any step asks, by the same rules.
bool Action::NeedsConfirm() const {
  if (confirm) return true;
  const ActionTypeInfo* info = TypeInfo();
  if (info == nullptr) return false;
  if (info->confirmation == Confirmation::kAlways) return true;
  switch (info->type) {
    case ActionType::kSystem: {
      const SystemActionInfo* action = FindSystemAction(target);
      return action != nullptr && action->confirmation == Confirmation::kAlways;
    }
    case ActionType::kMacro:
      return std::any_of(steps.begin(), steps.end(),
                         [](const Action& s) { return s.NeedsConfirm(); });
    default:
      return false;
  }
}

std::string Action::Describe() const {
  const ActionTypeInfo* info = TypeInfo();
  // An unknown type is described by its raw name, so this never fails.
  return info ? info->describe(*this) : type;
}

std::string BaseName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (const size_t sep = path.find_last_of("/\\"); sep != std::string_view::npos) {
    path.remove_prefix(sep + 1);
  }
  // ASCII lower-casing keeps the length, so a suffix found in the copy is cut from path at the
  // same size; only the first matching suffix is removed, so "Doom.exe.lnk" gives "Doom.exe".
  const std::string lower = base::ToLowerASCII(path);
  for (std::string_view suffix : {".lnk", ".exe", ".url", ".bat", ".cmd"}) {
    if (endsWith(lower, suffix)) {
      path.remove_suffix(suffix.size());
      break;
    }
  }
  return std::string(path);
}

std::optional<uint16_t> MediaKeyCode(std::string_view name) {
  const MediaKeyInfo* key = FindMediaKey(name);
  if (!key) return std::nullopt;
  return key->code;
}

base::Json ToJson(const Action& a) {
  base::Json j = base::Json::object();
  j["type"] = a.type;
  if (!a.target.empty()) j["target"] = a.target;
  if (!a.args.empty()) j["args"] = a.args;
  if (!a.dir.empty()) j["dir"] = a.dir;
  // A value of 0 is left out, as are an empty string and false in the other lines.
  if (a.value != 0) j["value"] = a.value;
  if (!a.shell.empty()) j["shell"] = a.shell;
  if (a.hidden) j["hidden"] = true;
  if (a.confirm) j["confirm"] = true;
  if (!a.steps.empty()) j["steps"] = base::ToJson(a.steps);
  return j;
}

base::Result<void> FromJson(const base::Json& value, const std::string& path, Action& out) {
  base::ObjectReader r(value, path);
  r.Read("type", out.type)
      .Read("target", out.target)
      .Read("args", out.args)
      .Read("dir", out.dir)
      .Read("value", out.value)
      .Read("shell", out.shell)
      .Read("hidden", out.hidden)
      .Read("confirm", out.confirm)
      .Read("steps", out.steps);
  return r.Finish();
}

}  // namespace emberslate::actions
