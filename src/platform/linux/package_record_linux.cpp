// dpkg's record through dpkg-query: "-W -f" for the status, "-L" for the file list.

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "core/text.h"
#include "platform/package_record.h"
#include "platform/run_command.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

constexpr auto kQueryTimeout = 10s;

std::string settingOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string packageQueryCommand() {
  return settingOr("PARLUNE_DPKG_QUERY", "dpkg-query");
}

std::string packageManagerCommand() {
  return settingOr("PARLUNE_APT_GET", "apt-get");
}

bool isPackageInstalled(const std::string& name) {
  // The exit code alone is not enough: a package removed with its configuration kept is still
  // known to dpkg and prints "config-files". No shell is involved, so the ${...} field reaches
  // dpkg-query as written.
  auto output =
      runCommand({packageQueryCommand(), "-W", "-f=${db:Status-Status}", name}, kQueryTimeout);
  return output.ok() && output->exitCode == 0 && trimSpace(output->out) == "installed";
}

Result<std::vector<std::string>> installedPackageFiles(const std::string& name) {
  auto output = runCommand({packageQueryCommand(), "-L", name}, kQueryTimeout);
  if (!output.ok()) return Error(output.error());
  // The tool ran but refused, for example for an unknown package; its own message goes into the
  // error.
  if (output->exitCode != 0) {
    return Error(packageQueryCommand() + " -L " + name + ": " + trimSpace(output->err));
  }
  std::vector<std::string> files;
  std::istringstream lines(output->out);
  for (std::string line; std::getline(lines, line);) {
    // Blank lines are dropped. Folders stay in the list, since dpkg-query -L prints them too.
    if (std::string file = trimSpace(line); !file.empty()) files.push_back(file);
  }
  return files;
}

}  // namespace parlune
