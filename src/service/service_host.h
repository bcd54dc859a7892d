#pragma once
// The background service: installation, removal, its run and starting processes in the
// logged-on user's session.

#include <string>
#include <vector>

#include "core/result.h"
#include "service/service_password.h"

namespace parlune {

class App;

Status installWindowsService(const std::string& password);
Status uninstallWindowsService();
// Runs under the service manager; fails when the process was not started by it.
Status runWindowsService(App& app);
// Starts this program with `args` (without the program path) in the active user's
// session when run as the service, else as an ordinary child.
Status launchUserSessionProcess(const std::vector<std::string>& args);

}  // namespace parlune
