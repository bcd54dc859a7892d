// The update steps of the application object: the bound methods CheckUpdate, StartUpdate,
// GetCheckUpdates and SetCheckUpdates, the desktop's automatic check at start-up, and the
// hand-over of a downloaded, checked package to the update script.

#include <chrono>
#include <condition_variable>
#include <filesystem>

#include "app/app.h"
#include "core/go_format.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "local/runtime_records.h"
#include "local/widget_client.h"
#include "net/http_get.h"
#include "platform/package_record.h"
#include "update/check_updates_preference.h"
#include "update/installer.h"
#include "update/release_download.h"
#include "update/update_check.h"
#include "update/update_script.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

constexpr auto kAutomaticCheckDelay = 1500ms;
constexpr auto kStartUpdateQuitDelay = 800ms;
constexpr auto kPreferenceForwardTimeout = 2s;

const char* const kPreparing = "Guncelleme hazirlaniyor...";
const char* const kFailed = "Guncelleme baslatilamadi.";

// Sleeps for the delay unless the stop token ends the wait first; true when it slept.
bool sleepFor(std::chrono::milliseconds delay, std::stop_token stop) {
  // The mutex and condition variable are local, so nobody can notify them. The predicate is always
  // false, which sends spurious wake-ups back to waiting: only the elapsed delay or a stop request
  // ends the wait.
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

void App::emitUpdateStatus(bool active, const std::string& message, bool error) {
  emit("update:status", Json(UpdateStatusPayload{active, message, error}));
}

bool App::isServiceUpdateTarget() const {
  // A widget counts as a service target only when its offer payload holds more than white space; a
  // widget without one updates as the desktop package.
  return serviceMode || updateServiceTarget ||
         (widgetMode && !trimSpace(widgetOfferPayload).empty());
}

bool App::GetCheckUpdates() {
  {
    std::lock_guard lock(mu);
    // A value held in the device directory wins, even when it is false. The separately stored
    // preference is asked only when the directory has none, and that happens after the lock is
    // released.
    if (devices.checkUpdates) return *devices.checkUpdates;
  }
  return isCheckUpdatesPreferenceEnabled();
}

// Stores the choice in two places, the device directory and the separate preference, then
// announces it and forwards it to a service. A failed save does not stop the later steps; the
// first failure is what the caller gets back.
Status App::SetCheckUpdates(bool enabled) {
  std::string forwardTo;
  Status stored = Status::success();
  {
    std::lock_guard lock(mu);
    // Set before saving, and not rolled back here when the save fails. The save needs mu held, as
    // its name says, so both stay in this block.
    devices.checkUpdates = enabled;
    if (Status saved = persistDeviceDirectoryLocked(); !saved.ok()) {
      logLine("device directory save failed:", saved.error());
      stored = Error("device directory not saved: " + saved.error());
    }
    // Copied under the lock because the forwarding below runs without it. A widget reports to its
    // own control socket, anything else to the service socket known so far.
    forwardTo = widgetMode ? widgetControlSocket : desktopServiceSocket;
  }
  // The service's socket is named after its process, so a service restarted since this
  // program started (every update restarts it) listens somewhere else: the desktop asks
  // for the running service's socket at each change.
  if (runtimeRecordMode() == "desktop") {
    // When no running service is found, the address chosen above stays in use.
    if (const auto service = discoverServiceRuntime()) forwardTo = service->controlSocket;
  }
  if (Status saved = saveCheckUpdatesPreference(enabled); !saved.ok()) {
    logLine("[Update] check-updates preference save failed:", saved.error());
    // The first error is kept: if the directory save failed too, this one appears only in the log.
    if (stored.ok()) stored = Error("check-updates preference not saved: " + saved.error());
  }
  emit("config:checkUpdates", Json(enabled));
  emit("devices:update", Json(GetDeviceDirectory()));
  // With no address there is nobody to tell, but the result of the two saves must still be
  // returned.
  if (forwardTo.empty()) return stored;

  // The service decides about its own update window from its files; it hears the change
  // from here. Failures are silent: the service may simply not be running.
  const std::string route = goFormat("/service/config/check-updates?enabled=%t", enabled);
  // The thread captures copies and no pointer to the application object, so it does not depend on
  // this call's locals, which are gone once the function returns.
  std::jthread task([route, base = forwardTo, enabled](std::stop_token) {
    auto answer = ownerRequest(base, "POST", route, "", kPreferenceForwardTimeout);
    if (answer.ok() && answer->statusCode < 300) {
      logf("[Update] Proxied check-updates preference to service at %s: %t", base, enabled);
    }
  });
  // Declared outside the locked block so that its destructor, which joins, runs after mu is
  // released. Assigning straight to checkUpdatesForwardTask would join the old thread while
  // holding the lock and block every other user of mu for that time.
  std::jthread previous;
  {
    std::lock_guard lock(mu);
    previous = std::exchange(checkUpdatesForwardTask, std::move(task));
  }
  // An earlier forward (at most 2 s) is joined here, outside the lock.
  return stored;
}

// Failure travels in the last field of the result instead of a Status: a disabled check returns no
// update with an empty error, a failed fetch returns no update with the error text.
UpdateInfo App::CheckUpdate() {
  const std::string local = settings().appVersion;
  if (!GetCheckUpdates()) {
    logLine("[Update] CheckUpdate called but disabled by user setting");
    return UpdateInfo{false, local, "", ""};
  }
  auto remote = fetchRemoteAppVersion();
  if (!remote.ok()) return UpdateInfo{false, local, "", remote.error()};
  return UpdateInfo{isUpdateRequired(local, remote.value()), local, remote.value(), ""};
}

// Returns as soon as the installer is handed over; quitting happens later on another thread, so
// the caller still gets its answer first. On failure the status event turns inactive with the
// error flag set and the program keeps running.
Status App::StartUpdate() {
  emitUpdateStatus(true, kPreparing);
  if (Status handed = downloadAndLaunchUpdateInstaller(); !handed.ok()) {
    emitUpdateStatus(false, kFailed, true);
    return handed;
  }
  emitUpdateStatus(true, "Guncelleme baslatildi. Pencere kapatiliyor...");
  if (auto context = uiContext()) {
    std::jthread task([context](std::stop_token stop) {
      // A stop request during the delay makes sleepFor return false, and the quit is skipped.
      if (sleepFor(kStartUpdateQuitDelay, stop)) context->quit();
    });
    std::jthread previous;
    {
      std::lock_guard lock(mu);
      // A second call swaps its task in and the older one leaves through previous. Its destructor
      // requests stop and joins outside the lock, so an older task still waiting wakes at once
      // instead of lasting the full 800 ms.
      previous = std::exchange(updateQuitTask, std::move(task));
    }
  }
  return Status::success();
}

// Blocks its thread for the delay, the network requests and the dialogs, so it must not run on a
// thread that has to stay responsive. A failed version check is only logged; the user sees an
// error only after agreeing to the update.
void App::checkForRequiredUpdate() {
  if (!hasUIContext() || widgetMode) return;
  if (!GetCheckUpdates()) {
    logLine("[Update] Automatic update check is disabled by user setting");
    return;
  }
  // The empty stop token can never be stopped, so this waits the full delay and the early return
  // is not taken.
  if (!sleepFor(kAutomaticCheckDelay, {})) return;
  auto remote = fetchRemoteAppVersion();
  if (!remote.ok()) {
    logLine("update version check failed:", remote.error());
    return;
  }
  const std::string local = settings().appVersion;
  logf("update version check: local=%s remote=%s", local, remote.value());
  if (!isUpdateRequired(local, remote.value())) return;

  const auto context = uiContext();
  MessageDialogOptions question;
  question.type = "question";
  question.title = "Güncelleme";
  question.message = "Güncelleme gerekiyor. Şimdi yapmak ister misiniz?";
  question.buttons = {"Evet", "Hayir"};
  question.defaultButton = "Evet";
  question.cancelButton = "Hayir";
  auto answer = context->messageDialog(question);
  if (!answer.ok()) {
    logLine("update dialog failed:", answer.error());
    return;
  }
  logf("update dialog choice: %q", answer.value());
  // Any answer not recognised as acceptance ends here, before anything is downloaded.
  if (!isUpdateAcceptedChoice(answer.value())) return;

  emitUpdateStatus(true, kPreparing);
  if (Status handed = downloadAndLaunchUpdateInstaller(); !handed.ok()) {
    logLine("update install failed:", handed.error());
    emitUpdateStatus(false, kFailed, true);
    MessageDialogOptions failure;
    failure.type = "error";
    failure.title = "Guncelleme Hatasi";
    failure.message = "Guncelleme indirilemedi veya baslatilamadi.\n\n" + handed.error();
    if (auto shown = context->messageDialog(failure); !shown.ok()) {
      logLine("update error dialog failed:", shown.error());
    }
    return;
  }
  emitUpdateStatus(true, "Guncelleme baslatildi. Uygulama kapatiliyor...");
  logLine("update scheduled, quitting application");
  // Reached only after the hand-over succeeded; every failure above returns and leaves the
  // application open.
  context->quit();
}

// Runs the steps in a fixed order: file name, private folder, checked download, hand-over to the
// script. Each failure returns at once, so nothing is scheduled unless the download and its checks
// succeeded. Both StartUpdate and the automatic check come through here and report the failure
// themselves.
Status App::downloadAndLaunchUpdateInstaller() {
  emitUpdateStatus(true, "Installer bilgisi aliniyor...");
  // Decided once and reused for the endpoint, the expected package name and the script, so that
  // all three refer to the same package.
  const bool serviceTarget = isServiceUpdateTarget();
  auto name =
      fetchInstallerFilename(serviceTarget ? kServiceInstallerEndpoint : kDesktopInstallerEndpoint);
  if (!name.ok()) return Error(name.error());
  auto folder = privateUpdateFolder();
  if (!folder.ok()) return Error(folder.error());
  const std::string target = (std::filesystem::path(folder.value()) / name.value()).string();

  const std::string downloading = "Yeni surum indiriliyor...";
  emitUpdateStatus(true, downloading);
  ExpectedRelease expected;
  expected.package = serviceTarget ? kServicePackageName : kDesktopPackageName;
  // The running version goes along with the package name, giving the download step something to
  // compare the fetched package against.
  expected.currentVersion = settings().appVersion;
  if (Status fetched = downloadCheckedPackage(name.value(), target, expected, downloading);
      !fetched.ok()) {
    return fetched;
  }
  emitUpdateStatus(true, "Güncelleyici başlatılıyor...");
  return scheduleInstallerUpdate(target, serviceTarget);
}

Status App::downloadCheckedPackage(const std::string& fileName, const std::string& target,
                                   const ExpectedRelease& expected, const std::string& statusText) {
  DownloadProgress progress;
  // Without a status text the callback stays empty and no progress events are sent. With "Yeni
  // surum indiriliyor..." and 42 the event reads "Yeni surum indiriliyor... 42%"; the doubled
  // percent sign in the format prints one.
  if (!statusText.empty()) {
    progress = [this, statusText](int percent) {
      emitUpdateStatus(true, goFormat("%s %d%%", statusText, percent));
    };
  }
  return downloadCheckedRelease(fileName, target, expected, progress);
}

}  // namespace parlune
