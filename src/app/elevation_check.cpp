#include "app/elevation_check.h"

namespace parlune {

std::optional<std::string> desktopPrivilegeNotice(const LaunchConfig& config, bool runningAsRoot) {
  // The service and the one-shot commands run as root by design; only a window started as
  // root is worth a word.
  const bool oneShotOrHeadless = config.service || config.serviceTray || config.serviceInstall ||
                                 config.serviceUninstall || config.setPassword ||
                                 !config.readOverlayPath.empty();
  if (!runningAsRoot || oneShotOrHeadless) return std::nullopt;
  return std::string(
      "[Desktop] running as root: Parlune needs no administrator rights and never asks for "
      "them; this window's browser runs as root without its sandbox. Start Parlune from an "
      "ordinary account.");
}

}  // namespace parlune
