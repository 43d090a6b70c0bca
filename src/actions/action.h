// The action record: one thing the Mac can be asked to do, carried by deck buttons, library items
// and voice results. This header holds the record and its JSON form; validation, confirmation and
// descriptions live beside it. Values are plain data, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace emberslate::actions {

struct Action {
  std::string type;    // one of the action type names ("launch", "keys", "macro", ...)
  std::string target;  // the main operand; its meaning depends on the type
  std::string args;    // command-line arguments, for launch
  std::string dir;     // working folder, for launch and command
  int64_t value = 0;   // volume percent, volume step in percent, or milliseconds of a delay
  std::string shell;   // interpreter of a command
  bool hidden = false;   // command without a console window (ignored on the Mac)
  bool confirm = false;  // ask the user before running
  std::vector<Action> steps;  // the steps of a macro

  friend bool operator==(const Action&, const Action&) = default;
};

// The JSON object of an action: keys in the order above, each left out when empty (0, false).
base::Json ToJson(const Action& action);

// Reads an action from JSON; `path` names the value in type errors.
base::Result<void> FromJson(const base::Json& value, const std::string& path, Action& out);

}  // namespace emberslate::actions
