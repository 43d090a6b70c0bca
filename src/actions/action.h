// The action record: one thing the Mac can be asked to do, carried by deck buttons, library items
// and voice results. This header holds the record, its JSON form, the validation every action
// passes before it is stored or run, whether it needs the user's confirmation, and the short
// description that toasts, log lines and macro errors use. Values are plain data, safe to copy
// between threads; every function here is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace emberslate::actions {

// The action types and their rows (actions/vocabulary.h).
enum class ActionType : uint8_t;
struct ActionTypeInfo;

struct Action {
  std::string type;           // the name of an action type ("launch", "keys", "macro", ...)
  std::string target;         // the main operand; its meaning depends on the type
  std::string args;           // command-line arguments, for launch
  std::string dir;            // working folder, for launch and command
  int64_t value = 0;          // volume percent, volume step in percent, or milliseconds of a delay
  std::string shell;          // interpreter of a command
  bool hidden = false;        // command without a console window (ignored on the Mac)
  bool confirm = false;       // ask the user before running
  std::vector<Action> steps;  // the steps of a macro

  // The row of this action's type, or nullptr when `type` names none (an unknown name stays in
  // the record as it came, so it reads back and is refused by Validate).
  const ActionTypeInfo* TypeInfo() const;
  // Whether this action is of type `t`.
  bool Is(ActionType t) const;

  // Checks a top-level action (a button's, a library item's, a voice result's). Gives none when it
  // may be stored and run, else one sentence for the user, such as "target is required", "unknown
  // action type %q" or, for a macro, "step %d: " followed by the step's own message.
  base::Result<void> Validate() const;

  // True when the user must agree before this runs: its own confirm flag, a system action that
  // ends the session (sleep, shutdown, restart, signout), or a macro with such a step.
  bool NeedsConfirm() const;

  // A short description for toasts and messages, such as "Open Safari.app", "Volume 40%" or
  // "Macro (3 steps)". Never fails, whatever the action holds.
  std::string Describe() const;

  friend bool operator==(const Action&, const Action&) = default;

 private:
  // Validation at a nesting depth: 0 for a top-level action, 1 for a macro step.
  base::Result<void> validate(int depth) const;
  base::Result<void> validateMacro(int depth) const;
};

// Checks a URL target: it needs a scheme of lower-case ASCII letters, digits, "+", "-" or "."
// (compared after lower-casing) that does not begin with "-", and the schemes that run code or
// reach local files are refused.
// Gives none, or "url is required", "url needs a scheme such as https://", "the %s: scheme is not
// allowed" or "invalid url scheme". The rest of the URL is not looked at.
base::Result<void> ValidateURL(std::string_view url);

// The last element of a path (slash or backslash separated, trailing separators ignored), without
// a Windows program suffix (.lnk, .exe, .url, .bat, .cmd, any letter case): "C:\\Games\\Doom.EXE"
// gives "Doom", "/Applications/Safari.app/" gives "Safari.app".
std::string BaseName(std::string_view path);

// The key code of a media key name ("playpause", "volup", ...), or nothing for another name.
std::optional<uint16_t> MediaKeyCode(std::string_view name);

// The JSON object of an action: keys in the order above, each left out when empty (0, false).
base::Json ToJson(const Action& action);

// Reads an action from JSON; `path` names the value in type errors.
base::Result<void> FromJson(const base::Json& value, const std::string& path, Action& out);

}  // namespace emberslate::actions
