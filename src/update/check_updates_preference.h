#pragma once
// The check-updates preference files: "check-updates.dat" holding "1" (on) or "0" (off),
// in the user's folder and in the machine-wide folder. The device directory's own
// checkUpdates value, when set, overrides them in processes that have a directory; the
// background service reads the files when it decides whether to open its update window.

#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

// In order: <roaming app data>/Parlune/check-updates.dat (left out when that folder is
// unknown), <machine data>/Parlune Desktop/check-updates.dat (left out when there is none).
std::vector<std::string> checkUpdatesConfigPaths();

// The first readable file decides; none readable means on. Its trimmed content means off
// when it is "0" or "false" in any letter case; anything else means on.
bool isCheckUpdatesPreferenceEnabled();

// Writes "1" or "0" to every file (creating its folder); success when at least one was
// written, else the last error.
Status saveCheckUpdatesPreference(bool enabled);

}  // namespace parlune
