#pragma once
// The service password: the secret a viewer must offer for an unattended session, in a
// file only its owner may read. Root's processes use it here; the other accounts of a
// session go through the service (local/service_password_link.h).

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace parlune {

Result<std::filesystem::path> servicePasswordPath();
// Stores the password; empty text removes it (no password set).
Status saveServicePassword(const std::string& password);

// The shortest new password, in characters. A password stored before the rule keeps
// working; only setting one checks it.
inline constexpr std::size_t kMinimumServicePasswordLength = 8;
// Whether a password may be set: empty text (which removes the password) or at least
// kMinimumServicePasswordLength characters. The error is the interface's own message.
Status checkNewServicePassword(const std::string& password);
// Every route that sets the password (--set-password, --service-install, the tray, the
// settings dialog, a viewer's set-password message) goes through here.
Status setNewServicePassword(const std::string& password);
// True only when a password is stored and the offered bytes equal it exactly.
bool checkServicePassword(const std::string& offered);
// The stored password, or empty text on any failure.
std::string GetServicePassword();

}  // namespace parlune
