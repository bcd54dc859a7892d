#pragma once
// Whether this copy of the program is the installed one: the installed package's program
// folder (the installation folder) compared with the running executable's folder.

#include <optional>
#include <string>

namespace parlune {

// The program's folder of the installed Parlune package (the desktop package, else the
// service package, which carries the same program); nullopt when neither is installed or
// its record names no program.
std::optional<std::string> installedProgramFolder();

// Both folders normalised (redundant separators, "." and ".." removed, no trailing
// separator) and compared without regard to ASCII letter case.
bool isSameInstallationFolder(const std::string& a, const std::string& b);

}  // namespace parlune
