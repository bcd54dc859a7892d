/*
 * Builds null-terminated pointer arrays for starting a program, over strings the object itself
 * keeps. The merged environment can be made first and then passed to the constructor.
 */
#include "platform/linux/exec_arrays.h"

#include <utility>

extern char** environ;

namespace parlune {
namespace {

std::vector<char*> pointersInto(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<std::string> currentEnvironmentWith(
    const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos && overrides.count(entry.substr(0, eq))) continue;
    entries.push_back(entry);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// Members are initialised in declaration order, so both vectors are in place before pointersInto
// takes addresses in them; the pointers stay valid only while those strings are left unchanged.
ExecArrays::ExecArrays(std::vector<std::string> arguments, std::vector<std::string> environment)
    : arguments_(std::move(arguments)),
      environment_(std::move(environment)),
      argv_(pointersInto(arguments_)),
      envp_(pointersInto(environment_)) {}

}  // namespace parlune
