/*
 * Builds a shell script from variable assignments and one fixed body, writes it to the private
 * update folder and starts it as a detached process. The script polls for the id of the process
 * that scheduled it, so nothing is installed until that process has ended. scheduleInstallerUpdate
 * returns as soon as the shell is started, which means that the outcome of the installation shows
 * up only in the log.
 */
#include "update/update_script.h"

#include <unistd.h>

#include <filesystem>

#include "core/file_io.h"
#include "platform/detached_process.h"
#include "platform/package_record.h"
#include "platform/process.h"
#include "platform/run_command.h"
#include "update/installer.h"

namespace parlune {
namespace {

constexpr const char* kScriptName = "parlune-update.sh";
constexpr const char* kLogName = "parlune-update.log";

// The fixed part of the script after its variables. The fallback removes the installed
// package only when it is still installed, so a first install that failed on a fresh
// machine is reported as the error it is instead of being retried blindly.
constexpr const char* kScriptBody = R"SH(step='update helper'

log() {
  printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" >> "$logPath"
}
trap 'code=$?; if [ "$code" -ne 0 ]; then log "ERROR: $step failed with exit code $code"; fi' EXIT

as_admin() {
  if [ -n "$elevation" ]; then "$elevation" "$@"; else "$@"; fi
}
install_package() {
  as_admin env DEBIAN_FRONTEND=noninteractive "$packageManager" install -y "$installer"
}
remove_package() {
  as_admin env DEBIAN_FRONTEND=noninteractive "$packageManager" remove -y "$uninstaller"
}
# A process that has ended but was not yet collected by its parent counts as ended.
process_alive() {
  [ -d "/proc/$1" ] || return 1
  ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
package_installed() {
  [ -n "$uninstaller" ] || return 1
  [ "$("$packageQuery" -W -f='${db:Status-Status}' "$uninstaller" 2>/dev/null)" = installed ]
}

log "update helper started"
log "installer=$installer"
log "uninstaller=$uninstaller"
while process_alive "$pidToWait"; do
  sleep 0.5
done

if [ "$serviceTarget" = true ]; then
  log "service target, launching installer silently"
else
  log "desktop target, launching installer"
fi
step='installer'
installCode=0
install_package || installCode=$?
if [ "$installCode" -ne 0 ] && package_installed; then
  log "installer exited quickly, running uninstall fallback"
  step='uninstall fallback'
  remove_package
  sleep 1
  log "launching installer after uninstall fallback"
  step='installer after uninstall fallback'
  install_package
else
  if [ "$installCode" -ne 0 ]; then
    exit "$installCode"
  fi
  log "direct installer launch accepted"
fi
)SH";

}  // namespace

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single-quoted sh word cannot contain a single quote, so each one closes the word, adds an
    // escaped quote and opens the word again: it's becomes 'it'\''s'. Empty text gives '', still a
    // complete word.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string buildUpdateScript(const UpdateScriptOptions& o) {
  // With set -e a failing command ends the script and the body's EXIT trap logs the step. The body
  // therefore collects the first install's exit code with ||, or the fallback would never be
  // reached.
  std::string script = "#!/bin/sh\n# Parlune update helper\nset -e\n";
  script += "pidToWait=" + std::to_string(o.pidToWait) + "\n";
  script += "uninstaller=" + shellQuote(o.uninstaller) + "\n";
  script += "installer=" + shellQuote(o.installer) + "\n";
  script += "logPath=" + shellQuote(o.logPath) + "\n";
  // The body compares this variable with the word true, so the spelling matters.
  script += std::string("serviceTarget=") + (o.serviceTarget ? "true" : "false") + "\n";
  script += "packageManager=" + shellQuote(o.packageManager) + "\n";
  script += "packageQuery=" + shellQuote(o.packageQuery) + "\n";
  script += "elevation=" + shellQuote(o.elevation) + "\n";
  // The body comes last because it uses the variables from its start on, logPath already in the
  // first log line.
  script += kScriptBody;
  return script;
}

std::string findCurrentUninstallerPath(bool serviceTarget) {
  const std::string name = serviceTarget ? kServicePackageName : kDesktopPackageName;
  // With an empty name the script's package_installed fails at once, so a failed first install
  // exits with its own code and no removal is tried.
  return isPackageInstalled(name) ? name : std::string();
}

Status scheduleInstallerUpdate(const std::string& installerPath, bool serviceTarget) {
  auto folder = privateUpdateFolder();
  if (!folder.ok()) return Error(folder.error());
  UpdateScriptOptions options;
  options.pidToWait = ::getpid();
  options.uninstaller = findCurrentUninstallerPath(serviceTarget);
  options.installer = installerPath;
  options.logPath = (std::filesystem::path(folder.value()) / kLogName).string();
  options.serviceTarget = serviceTarget;
  options.packageManager = packageManagerCommand();
  options.packageQuery = packageQueryCommand();
  // Installing needs root: a process that is not root asks through pkexec, as the
  // program's own elevation does.
  if (!isProcessElevated()) options.elevation = "pkexec";
  const std::string scriptPath = (std::filesystem::path(folder.value()) / kScriptName).string();
  // A write error returns here, so the shell is never started on a script that could not be
  // stored.
  if (Status written = writeFileAtomically(scriptPath, buildUpdateScript(options), 0700);
      !written.ok()) {
    return written;
  }
  DetachedLaunch launch;
  launch.argv = {"/bin/sh", scriptPath};
  auto started = startDetachedProcess(launch);
  if (!started.ok()) return Error(started.error());
  return Status::success();
}

}  // namespace parlune
