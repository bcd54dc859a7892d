#pragma once
// JSON throughout the program keeps keys in the order they are written: records are sent
// and stored with their members in a fixed order.

#include <nlohmann/json.hpp>

namespace parlune {

using Json = nlohmann::ordered_json;

}  // namespace parlune
