#pragma once
// What the machine tells about itself for the device identity: a stable hardware ID, the
// host name and whether the computer is joined to a directory domain.

#include <memory>
#include <string>

#include "core/result.h"

namespace parlune {

// The domain membership as the identity's display name needs it.
struct DomainJoin {
  bool joinedToDomain = false;  // the machine is a member of a directory domain
  std::string name;             // the domain's name (empty when not joined)
};

class HardwareInfo {
 public:
  virtual ~HardwareInfo() = default;
  // A text that stays the same for this machine across reinstalls; an error when the
  // machine has none.
  virtual Result<std::string> hardwareID() = 0;
  // The host name the operating system reports.
  virtual Result<std::string> hostName() = 0;
  // The domain membership; an error when it cannot be determined.
  virtual Result<DomainJoin> domainJoin() = 0;
};

// The machine ID turned into an application-specific UUID (the machine ID itself must not
// leave the machine), read from /etc/machine-id, else /var/lib/dbus/machine-id; the host
// name from the kernel; a domain when SSSD is configured with one.
std::unique_ptr<HardwareInfo> CreateHardwareInfo();

// The application-specific ID of a machine ID given as its file content (32 hexadecimal
// digits, or the 8-4-4-4-12 form): HMAC-SHA256 keyed with the machine ID over our fixed
// application ID, cut to 16 bytes, marked as a version-4 UUID and written in the
// lower-case 8-4-4-4-12 form. An error for an empty, malformed or all-zero machine ID.
Result<std::string> appSpecificMachineID(const std::string& machineIDFileContent);

// The first domain named in the [sssd] section's "domains" entry of an sssd.conf text.
std::string sssdDomainFromConfig(const std::string& configText);

}  // namespace parlune
