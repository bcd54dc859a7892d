#pragma once
// The background service: installation, removal, its password and its run.

#include <string>

#include "core/result.h"

namespace parlune {

class App;

Status installWindowsService(const std::string& password);
Status uninstallWindowsService();
Status saveServicePassword(const std::string& password);
// Runs under the service manager; fails when the process was not started by it.
Status runWindowsService(App& app);

}  // namespace parlune
