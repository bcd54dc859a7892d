#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/text.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace parlune {

bool isProgramImageName(const std::string& imageFileName, const std::string& ownFileName) {
  const std::string image = toLowerASCII(imageFileName);
  if (ownFileName.empty() || image == toLowerASCII(ownFileName)) return true;
  return image == "parlune.exe" || image == "parlune-service.exe" || image == "wendal.exe" ||
         image == "main.exe" || startsWith(image, "parlune") || startsWith(image, "wendal");
}

bool isProcessRunning(long pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  std::error_code ec;
  const std::string exeLink = "/proc/" + std::to_string(pid) + "/exe";
  std::string image = std::filesystem::read_symlink(exeLink, ec).filename().string();
  if (ec) {
    // A process of another user cannot be examined: it counts as running. One with no
    // executable (a zombie, a kernel thread) is not a live process of this program.
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
  }
  // A binary replaced by an update while it runs shows as "name (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (endsWith(image, kDeleted)) image.resize(image.size() - kDeleted.size());
  auto own = executablePath();
  const std::string ownName =
      own.ok() ? std::filesystem::path(own.value()).filename().string() : std::string();
  return isProgramImageName(image, ownName);
}

bool isProcessElevated() {
  return ::geteuid() == 0;
}

}  // namespace parlune
