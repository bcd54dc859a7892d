#pragma once
// A secret bound to this machine: every process on it can read it, no other machine has
// it. It protects data that must stay readable across the machine's accounts (the
// background service and the user's session both read the service password) but must
// not be usable when the file is copied elsewhere.

#include <string>

#include "core/result.h"

namespace parlune {

// The machine ID (/etc/machine-id, else /var/lib/dbus/machine-id), trimmed; an error when
// neither file holds one.
Result<std::string> machineSecret();

}  // namespace parlune
