#pragma once
// What the window host gives the application: the way to emit named events to the page.

#include <string>

#include "core/json.h"

namespace parlune {

class UIContext {
 public:
  virtual ~UIContext() = default;
  // Called without any App lock held, with a copy of the data; any thread.
  virtual void emit(const std::string& event, const Json& arg) = 0;
};

}  // namespace parlune
