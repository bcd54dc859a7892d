#pragma once
// What the program answers on its command line without starting anything: the usage, its
// version, or a refusal of an argument it does not know.

#include <cstdio>
#include <optional>
#include <string>

#include "core/launch_config.h"

namespace parlune {

// The usage text printed for --help.
std::string usageText();

// The exit code when the command line is answered here (usage and version on `out`, exit
// 0; an unknown argument named on `err`, exit 2), nothing when the program is to start.
std::optional<int> answerCommandLine(const LaunchConfig& config, std::FILE* out, std::FILE* err);

}  // namespace parlune
