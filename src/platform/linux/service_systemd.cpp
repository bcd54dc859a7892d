// The service manager is systemd: the unit file is written into the unit folder and
// every other step is a systemctl call, so a test (or an unusual system) can put its own
// systemctl in place through the settings. Status reports go over the notify socket.

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/file_io.h"
#include "core/go_format.h"
#include "core/text.h"
#include "platform/run_command.h"
#include "platform/service_manager.h"

namespace parlune {
namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Characters that need no quoting in a unit's command line.
bool isPlainArgumentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("/_.,:+@=-", c) != nullptr;
}

// One argument of ExecStart: quoted when needed, with "%" and "$" doubled so that systemd
// expands no specifier or variable inside it.
Result<std::string> unitArgument(const std::string& arg) {
  bool plain = !arg.empty();
  for (char c : arg) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error("service command argument contains a control character: " + quoteText(arg));
    }
    if (!isPlainArgumentChar(c)) plain = false;
  }
  if (plain) return arg;
  std::string out = "\"";
  for (char c : arg) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

class SystemctlManager final : public ServiceManager {
 public:
  explicit SystemctlManager(SystemdSettings settings) : settings_(std::move(settings)) {}

  Result<bool> isInstalled(const std::string& name) override {
    if (Status ready = systemdPresent(); !ready.ok()) return Error(ready.error());
    return pathExists(unitPath(name));
  }

  Result<bool> hasPackagedUnit(const std::string& name) override {
    if (Status ready = systemdPresent(); !ready.ok()) return Error(ready.error());
    return pathExists((std::filesystem::path(settings_.packagedUnitFolder) / name).string());
  }

  Status enable(const std::string& name) override { return systemctl({"enable", name}); }

  Status requestStop(const std::string& name) override {
    return systemctl({"stop", "--no-block", name});
  }

  Status remove(const std::string& name) override {
    if (Status ready = systemdPresent(); !ready.ok()) return ready;
    if (Status disabled = systemctl({"disable", name}); !disabled.ok()) return disabled;
    const std::string path = unitPath(name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Error("remove " + path + ": " + std::strerror(errno));
    }
    return systemctl({"daemon-reload"});
  }

  Status create(const ServiceDefinition& definition) override {
    if (Status ready = systemdPresent(); !ready.ok()) return ready;
    auto text = systemdUnitText(definition);
    if (!text.ok()) return Error(text.error());
    if (std::string error = makeDirectories(settings_.unitFolder); !error.empty()) {
      return Error(error);
    }
    if (Status written = writeFileAtomically(unitPath(definition.name), text.value(), 0644);
        !written.ok()) {
      return written;
    }
    if (Status reloaded = systemctl({"daemon-reload"}); !reloaded.ok()) return reloaded;
    return enable(definition.name);
  }

  Status start(const std::string& name) override { return systemctl({"start", name}); }

  Result<ServiceRunState> query(const std::string& name) override {
    if (Status ready = systemdPresent(); !ready.ok()) return Error(ready.error());
    // is-active exits non-zero for every state but "active"; its answer is the state.
    auto ran = runCommand({settings_.systemctl, "is-active", name}, settings_.commandTimeout);
    if (!ran.ok()) return Error(ran.error());
    const std::string state = trimSpace(ran->out);
    if (state == "active" || state == "reloading") return ServiceRunState::Running;
    if (state == "inactive" || state == "failed") return ServiceRunState::Stopped;
    if (state == "activating" || state == "deactivating" || state == "refreshing") {
      return ServiceRunState::Transitional;
    }
    return Error(failureText({"is-active", name}, ran.value()));
  }

 private:
  std::string unitPath(const std::string& name) const {
    return (std::filesystem::path(settings_.unitFolder) / name).string();
  }

  Status systemdPresent() const {
    if (!settings_.requireBootedSystemd) return Status::success();
    std::error_code ec;
    if (!std::filesystem::is_directory("/run/systemd/system", ec)) {
      return Error(
          "systemd is not running on this machine (no /run/systemd/system): the background "
          "service needs systemd");
    }
    return Status::success();
  }

  std::string failureText(const std::vector<std::string>& args, const CommandOutput& output) const {
    std::string command = "systemctl";
    for (const auto& arg : args) command += " " + arg;
    std::string said = trimSpace(output.err);
    if (said.empty()) said = trimSpace(output.out);
    if (said.empty()) said = "exit status " + std::to_string(output.exitCode);
    return command + ": " + said;
  }

  Status systemctl(const std::vector<std::string>& args) {
    if (Status ready = systemdPresent(); !ready.ok()) return ready;
    std::vector<std::string> argv = {settings_.systemctl};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = runCommand(argv, settings_.commandTimeout);
    if (!ran.ok()) {
      return Error("systemd is not available on this machine: " + ran.error());
    }
    if (ran->exitCode != 0) return Error(failureText(args, ran.value()));
    return Status::success();
  }

  const SystemdSettings settings_;
};

class SdNotifier final : public ServiceNotifier {
 public:
  Status notify(std::string_view report) override {
    const std::string text(report);
    const int sent = sd_notify(0, text.c_str());
    if (sent > 0) return Status::success();
    if (sent == 0) return Error("sd_notify: no service manager socket (NOTIFY_SOCKET)");
    return Error(std::string("sd_notify: ") + std::strerror(-sent));
  }
};

}  // namespace

SystemdSettings systemdSettingsFromEnvironment() {
  SystemdSettings settings;
  if (std::string systemctl = environmentValue("PARLUNE_SYSTEMCTL"); !systemctl.empty()) {
    settings.systemctl = systemctl;
    settings.requireBootedSystemd = false;
  }
  if (std::string folder = environmentValue("PARLUNE_SYSTEMD_UNIT_DIR"); !folder.empty()) {
    settings.unitFolder = folder;
  }
  if (std::string folder = environmentValue("PARLUNE_SYSTEMD_PACKAGED_UNIT_DIR"); !folder.empty()) {
    settings.packagedUnitFolder = folder;
  }
  return settings;
}

Result<std::string> systemdUnitText(const ServiceDefinition& definition) {
  std::string command;
  for (const auto& arg : definition.command) {
    auto quoted = unitArgument(arg);
    if (!quoted.ok()) return quoted;
    if (!command.empty()) command += ' ';
    command += quoted.value();
  }
  // KillMode=process: stopping the service ends the service alone. The programs it
  // started in the user's session (tray companion, update window, service widgets) are
  // the session's; an update window that stops the service to replace it must survive.
  return "# " + definition.description +
         "\n"
         "[Unit]\n"
         "Description=" +
         definition.displayName +
         "\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "NotifyAccess=main\n"
         "ExecStart=" +
         command +
         "\n"
         "KillMode=process\n"
         "Restart=no\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::unique_ptr<ServiceManager> CreateServiceManager(const SystemdSettings& settings) {
  return std::make_unique<SystemctlManager>(settings);
}

bool startedByServiceManager() {
  // A Type=notify unit's main process always gets NOTIFY_SOCKET; a unit of another type
  // still has INVOCATION_ID and the manager (pid 1) as its parent.
  if (!environmentValue("NOTIFY_SOCKET").empty()) return true;
  return !environmentValue("INVOCATION_ID").empty() && ::getppid() == 1;
}

std::unique_ptr<ServiceNotifier> CreateServiceNotifier() {
  return std::make_unique<SdNotifier>();
}

}  // namespace parlune
