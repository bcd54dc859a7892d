// The service's update window: started in the user's session at the start of the headless
// host, unless the user turned update checks off.

#include "app/app.h"
#include "core/logging.h"
#include "service/service_host.h"
#include "update/check_updates_preference.h"

namespace parlune {

void App::launchServiceUpdateChecker() {
  if (!isCheckUpdatesPreferenceEnabled()) {
    logLine("[Service] Update check is disabled by user setting, skipping launch");
    return;
  }
  if (Status launched = launchUserSessionProcess({"--update-check", "--service-update"});
      !launched.ok()) {
    logLine("[Service] update checker launch failed:", launched.error());
  }
}

}  // namespace parlune
