#pragma once

#include "core/json.h"

namespace parlune {

// Stored stream settings.
struct ScreenConfig {
  int FPS = 15;
  int Quality = 60;
  bool operator==(const ScreenConfig&) const = default;
};

inline void to_json(Json& j, const ScreenConfig& c) {
  j = Json{{"fps", c.FPS}, {"quality", c.Quality}};
}

}  // namespace parlune
