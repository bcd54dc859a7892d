#pragma once
// Well-known folders of the machine and of the user. The environment variables APPDATA,
// ProgramData and Public win when set (installations and tests set them); otherwise the
// Linux equivalents apply.

#include <string>

#include "core/result.h"

namespace parlune {

// The per-user application data folder: $APPDATA, else $XDG_CONFIG_HOME or ~/.config,
// else the temporary folder.
std::string appDataFolder();

// The user's roaming configuration folder: $APPDATA, else $XDG_CONFIG_HOME or ~/.config;
// an error when none of them can be determined.
Result<std::string> roamingAppDataFolder();

// The one folder of this program in a user's configuration folder (devices.json, the
// connection history, preferences, the window's browser profile).
inline constexpr const char* kUserFolderName = "Parlune";

// The file `name` among the user's own history and preferences: $APPDATA/name when APPDATA
// is set (the layout the tests keep); otherwise in kUserFolderName under $XDG_CONFIG_HOME or
// ~/.config, created when missing (private to the user); in the temporary folder only when
// the user has no home at all.
std::string userDataFile(const std::string& name);

// Whether `folder` is where the system installs programs (/usr, /opt, /bin, /sbin, /lib):
// a copy installed there keeps nothing beside itself, also when root, who could write
// there, runs it; a copy kept in a folder of its own (a portable one) keeps its files beside it.
bool isSystemProgramFolder(const std::string& folder);

// The machine-wide program data folder: $ProgramData, else /var/lib, else the temporary folder.
std::string programDataFolder();

// The machine-wide folder for data that must not land where every user may write (the
// service password, machine-wide preferences): $ProgramData, else /var/lib; empty when
// neither exists. Unlike programDataFolder() it never falls back to the temporary folder.
std::string machineDataFolder();

// The shared public folder: $Public, or empty when there is none.
std::string publicFolder();

// The system temporary folder: $TMPDIR or /tmp.
std::string tempFolder();

// The running executable's absolute path and folder.
Result<std::string> executablePath();
Result<std::string> executableFolder();

// Tests that run in-process stand in for an executable installed elsewhere: while set,
// executablePath() answers this path. Set it before any thread starts.
void setExecutablePathOverride(const std::string& path);
void clearExecutablePathOverride();

}  // namespace parlune
