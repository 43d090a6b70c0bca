// A macro action of the given steps, for the tests of this module.
#pragma once

#include <utility>
#include <vector>

#include "actions/action.h"

namespace emberslate::actions {

inline Action macroOf(std::vector<Action> steps) {
  return Action{.type = "macro", .steps = std::move(steps)};
}

}  // namespace emberslate::actions
