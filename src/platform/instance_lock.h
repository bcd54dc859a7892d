#pragma once
// A lock that one process holds for the rest of its life, so a second copy of a program
// can tell that the first one still runs (and none is left behind by one that crashed: the
// system drops the lock with the process).

#include <string>

#include "core/result.h"

namespace parlune {

// Takes the lock named by a file (created when missing, mode 0600) and keeps it until this
// process ends. False when another process holds it; an error when the file cannot be
// opened.
Result<bool> holdInstanceLock(const std::string& path);

}  // namespace parlune
