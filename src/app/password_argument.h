#pragma once
// The password of "--set-password" and "--service-install". A command line is visible to
// every local account (ps, /proc/<pid>/cmdline), so the value "-" means: read the password
// as one line from standard input. A password given as the argument itself still works,
// with a warning that it was exposed.

#include <functional>
#include <string>

#include "core/result.h"

namespace parlune {

inline constexpr const char* kPasswordFromStandardInput = "-";

// Reads one line from the descriptor (up to, not including, "\n"; a "\r" before it is
// dropped). End of input ends the line too; an input with no line at all is an error.
Result<std::string> readPasswordLine(int fd);

// The password the switch's value stands for: the line read from `fd` for "-", else the
// value itself, after `warn` was told that the command line showed it.
Result<std::string> resolvePasswordArgument(const std::string& value, int fd,
                                            const std::function<void(const std::string&)>& warn);

}  // namespace parlune
