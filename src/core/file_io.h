#pragma once
// Whole-file reads and writes. Files are replaced atomically (written beside the target,
// flushed, renamed over it), so a crash mid-write never leaves a half-written file.

#include <sys/types.h>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

Result<std::string> readWholeFile(const std::string& path);

// Writes the whole content to a temporary file in the same folder, syncs it, gives it
// the mode and renames it over path.
Status writeFileAtomically(const std::string& path, std::string_view content, mode_t mode);

// Creates the folder and its missing parents with mode 0755; returns the error text or empty.
std::string makeDirectories(const std::string& path);

// True when path names an existing file or folder.
bool pathExists(const std::string& path);

}  // namespace parlune
