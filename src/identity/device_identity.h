#pragma once
// The install ID files of older versions (their code followed from the machine's ID, so the
// device key of device_key_store.h replaces them), the confirmed device code, and the
// computer's display name for the signaling server. App::initializeDeviceIdentity (defined
// in device_identity.cpp) puts the device key and the code together.

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/hardware.h"

namespace parlune {

class App;

inline constexpr const char* kInstallCodeFile = "install-code.dat";
inline constexpr const char* kDeviceCodeFile = "device-code.dat";
inline constexpr const char* kLegacyInstallJSONFile = "install.json";
inline constexpr const char* kLegacyInstallTextFile = "install-code.txt";

// The identity folders for a file name, in the order they are tried (identityPaths).
using IdentityPathsFn = std::function<Result<std::vector<std::string>>(const std::string&)>;

// The machine's hardware ID, or an error when it has none (or an empty one).
Result<std::string> getSystemHardwareID(HardwareInfo& hardware);

// The hardware ID as read, else a random version-4 UUID in lower-case 8-4-4-4-12 form.
Result<std::string> newInstallID(HardwareInfo& hardware);

// The first non-empty sanitised install ID in the legacy files, or empty.
Result<std::string> loadLegacyPlainInstallCode(const IdentityPathsFn& paths);
Result<std::string> loadLegacyInstallID(const IdentityPathsFn& paths);

// The stored install ID; else one migrated from a legacy file or newly created, which is
// stored first (and only returned when storing succeeded).
Result<std::string> loadOrCreateInstallID(HardwareInfo& hardware, const IdentityPathsFn& paths);

// Stores the code the signaling server confirmed; an empty code is success without writing.
Status persistInstallDeviceCode(const std::string& code, const IdentityPathsFn& paths);
Status persistInstallDeviceCode(const std::string& code);

// COMPUTERNAME or the host name, qualified by the directory domain or by the
// USERDNSDOMAIN/USERDOMAIN environment values.
std::string getActiveDirectoryDeviceName(HardwareInfo& hardware);

// The hardware layer of this machine, shared by callers that have no App at hand.
HardwareInfo& systemHardwareInfo();

// The App's hardware layer, or this machine's when the App was made without one.
HardwareInfo& hardwareOf(App& app);

}  // namespace parlune
