#include "service/service_install.h"

#include <filesystem>
#include <thread>

#include "core/logging.h"
#include "platform/folders.h"
#include "service/service_host.h"
#include "service/service_password.h"

namespace parlune {

ServiceDefinition parluneServiceDefinition(const std::string& executable) {
  return ServiceDefinition{
      kServiceUnitName, kServiceDisplayName, kServiceDescription, {executable, "--service"}};
}

Status installService(ServiceManager& manager, const std::string& executable,
                      const std::string& password, const ServiceInstallTiming& timing) {
  // A password that may not be set stops the installation before it changes anything.
  if (Status allowed = checkNewServicePassword(password); !allowed.ok()) return allowed;
  auto packaged = manager.hasPackagedUnit(kServiceUnitName);
  if (!packaged.ok()) return Error(packaged.error());
  auto installed = manager.isInstalled(kServiceUnitName);
  if (!installed.ok()) return Error(installed.error());
  if (installed.value()) {
    // The old service is told to stop but not waited for; its registration is replaced.
    [[maybe_unused]] Status stopped = manager.requestStop(kServiceUnitName);
    [[maybe_unused]] Status removed = manager.remove(kServiceUnitName);
    std::this_thread::sleep_for(timing.settleAfterRemoval);
  }
  if (Status saved = saveServicePassword(password); !saved.ok()) {
    logLine("[Service] Sifre kaydedilemedi:", saved.error());
  }
  if (packaged.value()) {
    // The package's unit runs the packaged program with the package's hardening; it is
    // enabled as it is (a running one keeps running: the password is read at every offer).
    logLine("[Service] Paketin servis birimi kullaniliyor:", kServiceUnitName);
    if (Status enabled = manager.enable(kServiceUnitName); !enabled.ok()) return enabled;
  } else if (Status created = manager.create(parluneServiceDefinition(executable)); !created.ok()) {
    return created;
  }
  if (Status started = manager.start(kServiceUnitName); !started.ok()) return started;

  const auto deadline = std::chrono::steady_clock::now() + timing.startDeadline;
  for (;;) {
    auto state = manager.query(kServiceUnitName);
    if (!state.ok()) return Error(state.error());
    if (state.value() == ServiceRunState::Running) return Status::success();
    if (state.value() == ServiceRunState::Stopped) {
      return Error("service started then stopped immediately");
    }
    if (std::chrono::steady_clock::now() + timing.pollInterval > deadline) break;
    std::this_thread::sleep_for(timing.pollInterval);
  }
  return Error("service did not reach running state");
}

Status uninstallService(ServiceManager& manager) {
  auto installed = manager.isInstalled(kServiceUnitName);
  if (!installed.ok()) return Error(installed.error());
  auto packaged = manager.hasPackagedUnit(kServiceUnitName);
  if (!packaged.ok()) return Error(packaged.error());
  // A packaged unit is only disabled: its file belongs to the package.
  if (!installed.value() && !packaged.value()) {
    return Error(std::string("service ") + kServiceUnitName + " is not installed");
  }
  [[maybe_unused]] Status stopped = manager.requestStop(kServiceUnitName);
  if (auto path = servicePasswordPath(); path.ok()) {
    std::error_code ignored;
    std::filesystem::remove(path.value(), ignored);
  }
  return manager.remove(kServiceUnitName);
}

Status installWindowsService(const std::string& password) {
  auto executable = executablePath();
  if (!executable.ok()) return Error(executable.error());
  auto manager = CreateServiceManager(systemdSettingsFromEnvironment());
  return installService(*manager, executable.value(), password);
}

Status uninstallWindowsService() {
  auto manager = CreateServiceManager(systemdSettingsFromEnvironment());
  return uninstallService(*manager);
}

}  // namespace parlune
