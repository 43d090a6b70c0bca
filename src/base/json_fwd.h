// The JSON type without the JSON library: for headers that only name base::Json in declarations,
// so that a file including them does not parse nlohmann/json unless it works with JSON itself
// (then it includes base/json.h).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace emberslate::base {

using Json = nlohmann::ordered_json;

}  // namespace emberslate::base
