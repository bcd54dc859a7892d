#include "service/user_session_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/launch_config.h"
#include "core/logging.h"
#include "core/text.h"
#include "platform/folders.h"
#include "platform/service_manager.h"
#include "service/child_output_relay.h"
#include "service/service_host.h"

extern "C" char** environ;

namespace parlune {
namespace {

// The program's own settings in this process's environment ("PARLUNE_..."), which the
// programs it starts must share (a control server's secret for its children among them).
// Everything else of the service's environment stays out of the session.
void addProgramVariables(std::vector<std::string>& environment) {
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (!startsWith(text, "PARLUNE_")) continue;
    const std::string name = text.substr(0, text.find('='));
    bool present = false;
    for (const std::string& existing : environment) {
      if (startsWith(existing, name + "=")) present = true;
    }
    if (!present) environment.push_back(text);
  }
}

}  // namespace

std::string userSessionArgumentsForLog(const std::vector<std::string>& args) {
  std::string out = "[";
  bool first = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!first) out += ' ';
    out += args[i];
    first = false;
    if (args[i] == "--widget-offer-payload") ++i;  // its value stays out of the log
  }
  return out + "]";
}

namespace {

// A copy named for the service-tray mode runs that mode whatever it is asked for, so the
// child would be one more headless host (which starts its own update window, and so on)
// instead of the requested window.
Status refuseServiceTrayCopy(const std::string& executable, const std::vector<std::string>& args) {
  const std::string name = std::filesystem::path(executable).filename().string();
  if (isServiceTrayExecutableName(name)) {
    return Error(name + " starts every copy of itself in the service-tray mode; it cannot start " +
                 userSessionArgumentsForLog(args));
  }
  return Status::success();
}

DetachedLaunch launchOf(const std::string& executable, const std::vector<std::string>& args) {
  DetachedLaunch launch;
  launch.argv.push_back(executable);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  return launch;
}

}  // namespace

Status launchInUserSession(UserSessions& sessions, const UserSession& session,
                           const std::string& executable, const std::vector<std::string>& args) {
  if (Status refused = refuseServiceTrayCopy(executable, args); !refused.ok()) return refused;
  DetachedLaunch launch = launchOf(executable, args);
  auto credentials = sessions.credentialsFor(session);
  if (!credentials.ok()) {
    return Error("kullanici/servis token'i alinamadi veya cogaltilamadi: " + credentials.error());
  }
  auto environment = sessions.environmentFor(session);
  if (!environment.ok()) {
    return Error("kullanici environment olusturulamadi: " + environment.error());
  }
  // The session's id tells which session a started program belongs to: it lives in the
  // service's control group, outside the session itself (see UserSessions::runsInSession).
  std::vector<std::string>& variables = environment.value();
  std::erase_if(variables, [](const std::string& v) { return startsWith(v, "XDG_SESSION_ID="); });
  variables.push_back("XDG_SESSION_ID=" + session.id);
  addProgramVariables(variables);
  // The program may not write the service's log: its output comes back through a pipe.
  int output[2] = {-1, -1};
  const bool relayed = ::pipe2(output, O_CLOEXEC) == 0;
  if (relayed) variables.push_back(std::string(kLogThroughServiceEnv) + "=1");
  launch.environment = std::move(variables);
  launch.runAs = std::move(credentials.value());
  launch.workingFolder = std::filesystem::path(executable).parent_path().string();
  launch.outputFd = relayed ? output[1] : -1;
  auto started = sessions.start(launch);
  if (relayed) {
    ::close(output[1]);
    if (started.ok()) {
      ChildOutputRelay::instance().follow(output[0]);
    } else {
      ::close(output[0]);
    }
  }
  if (!started.ok()) return Error("widget kullanici oturumunda baslatilamadi: " + started.error());
  logLine("[Service] Kullanici oturumu islemi baslatildi:", userSessionArgumentsForLog(args));
  return Status::success();
}

Status launchUserSessionProcessWith(UserSessions& sessions, bool asService,
                                    const std::string& executable,
                                    const std::vector<std::string>& args) {
  if (Status refused = refuseServiceTrayCopy(executable, args); !refused.ok()) return refused;
  if (!asService) {
    auto started = sessions.start(launchOf(executable, args));
    if (!started.ok()) return Error(started.error());
    return Status::success();
  }
  auto session = sessions.activeGraphicalSession();
  if (!session.ok()) return Error("aktif kullanici oturumu bulunamadi: " + session.error());
  return launchInUserSession(sessions, session.value(), executable, args);
}

Status launchUserSessionProcess(const std::vector<std::string>& args) {
  auto executable = executablePath();
  if (!executable.ok()) return Error(executable.error());
  auto sessions = CreateUserSessions();
  return launchUserSessionProcessWith(*sessions, startedByServiceManager(), executable.value(),
                                      args);
}

}  // namespace parlune
