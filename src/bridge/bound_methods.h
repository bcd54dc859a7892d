#pragma once
// The bound-method table: every method the user interface may call, by its exact name,
// taking the JSON argument list and answering a JSON result or the error's text.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace parlune {

class App;

using BoundMethod = std::function<Result<Json>(const Json& args)>;

class BoundMethodTable {
 public:
  void add(const std::string& name, BoundMethod method);
  // Unknown names and argument errors fail with a text; nothing is called then.
  Result<Json> call(const std::string& name, const Json& args) const;
  bool has(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, BoundMethod> methods_;
};

// All bound methods of the application object.
BoundMethodTable makeBoundMethodTable(App& app);

}  // namespace parlune
