#pragma once
// The service password: the secret a viewer must offer for an unattended session. Every
// process of this machine reads and writes the same file directly (the service, the tray
// companion, the desktop window), so no call goes through the service.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace parlune {

Result<std::filesystem::path> servicePasswordPath();
// Stores the password; empty text removes it (no password set).
Status saveServicePassword(const std::string& password);
// True only when a password is stored and the offered bytes equal it exactly.
bool checkServicePassword(const std::string& offered);
// The stored password, or empty text on any failure.
std::string GetServicePassword();
// Empty text on success, else the error's text.
std::string SetServicePassword(const std::string& password);

}  // namespace parlune
