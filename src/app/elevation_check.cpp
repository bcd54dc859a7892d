#include "app/elevation_check.h"

#include <filesystem>

#include "core/logging.h"
#include "platform/folders.h"

namespace parlune {

bool checkAndElevateDesktopProcess(const LaunchConfig& config, ElevationLauncher& launcher,
                                   const std::vector<std::string>& args,
                                   const std::function<void(int)>& exitProcess) {
  if (config.service || config.widget || config.tray || config.serviceTray ||
      config.serviceInstall || config.serviceUninstall || config.setPassword ||
      config.updateCheck || !config.readOverlayPath.empty() || config.noElevation) {
    return false;
  }
  if (launcher.isElevated()) {
    logLine("[Desktop] Uygulama Yönetici (High IL) yetkileriyle çalışıyor.");
    return false;
  }
  logLine(
      "[Desktop] Uygulama Standart Kullanıcı yetkisiyle başlatıldı. Yönetici yetkisi (runas) "
      "talep ediliyor...");
  auto executable = executablePath();
  if (!executable.ok()) return false;
  const std::string folder = std::filesystem::path(executable.value()).parent_path().string();
  const ElevationOutcome outcome = launcher.launchElevated(executable.value(), args, folder);
  if (outcome.started) {
    logLine("[Desktop] Yönetici yetkili yeni süreç başlatıldı, mevcut süreç sonlandırılıyor.");
    exitProcess(0);
    return true;
  }
  logf(
      "[Desktop] UAC yükseltme isteği reddedildi veya başarısız oldu (kod %d). Standart modda "
      "devam ediliyor.",
      outcome.code);
  return false;
}

}  // namespace parlune
