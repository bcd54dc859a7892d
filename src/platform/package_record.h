#pragma once
// The package manager's record of an installed Parlune package: on this platform it is
// what the uninstall entries of the registry are elsewhere. An installed package names
// the files it put on the machine, so its program's folder is the installation folder.
//
// The tools are settings (environment or .env), so tests run fakes:
//   PARLUNE_DPKG_QUERY  the package query tool (default "dpkg-query")
//   PARLUNE_APT_GET     the package manager that installs and removes (default "apt-get")

#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

inline constexpr const char* kDesktopPackageName = "parlune";
inline constexpr const char* kServicePackageName = "parlune-service";

std::string packageQueryCommand();
std::string packageManagerCommand();

// Whether the package is installed (its status is "installed"); false when the query
// tool is missing or fails.
bool isPackageInstalled(const std::string& name);

// The files an installed package owns, as the query tool lists them.
Result<std::vector<std::string>> installedPackageFiles(const std::string& name);

}  // namespace parlune
