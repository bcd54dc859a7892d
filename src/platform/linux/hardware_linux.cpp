/*
 * Derives a stable ID for this machine, reads its host name and tells whether SSSD joins it to a
 * domain. The ID starts from the system's machine ID file, which is checked, keyed through
 * HMAC-SHA256 and printed as a UUID, so the raw machine ID is not what callers get. The parsing
 * functions take file content as text and do no file access themselves; the class reads the files
 * and passes the content on.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/file_io.h"
#include "core/go_format.h"
#include "core/text.h"
#include "platform/hardware.h"

namespace parlune {
namespace {

// Our application ID for deriving an application-specific machine ID. It must never change:
// install IDs, and through them device codes, are derived from the result.
constexpr std::array<unsigned char, 16> kApplicationID = {
    0xc9, 0x5c, 0x68, 0x33, 0x64, 0xff, 0x40, 0xa6, 0xac, 0xd4, 0x93, 0xca, 0x52, 0x77, 0xe0, 0xd3};

constexpr const char* kMachineIDFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
constexpr const char* kSSSDConfig = "/etc/sssd/sssd.conf";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class LinuxHardwareInfo final : public HardwareInfo {
 public:
  // The first file that yields a valid ID wins. An unreadable or malformed one only moves the
  // search on, and if none works the error comes from the last file tried.
  Result<std::string> hardwareID() override {
    std::string lastError = "machine id unavailable";
    for (const char* path : kMachineIDFiles) {
      auto content = readWholeFile(path);
      if (!content.ok()) {
        lastError = content.error();
        continue;
      }
      auto id = appSpecificMachineID(content.value());
      if (id.ok()) return id;
      lastError = path + std::string(": ") + id.error();
    }
    return Error(lastError);
  }

  Result<std::string> hostName() override {
    // The buffer starts zeroed and its last byte is withheld from gethostname, so the name is
    // terminated even if it was cut short.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
      return Error(std::string("gethostname: ") + std::strerror(errno));
    }
    return std::string(buffer);
  }

  Result<DomainJoin> domainJoin() override {
    // Not joined unless SSSD is set up with a domain. The file is often readable by root
    // only; an unreadable file counts as "not joined" like a missing one.
    auto config = readWholeFile(kSSSDConfig);
    if (!config.ok()) return DomainJoin{};
    const std::string domain = sssdDomainFromConfig(config.value());
    return DomainJoin{!domain.empty(), domain};
  }
};

}  // namespace

Result<std::string> appSpecificMachineID(const std::string& machineIDFileContent) {
  std::string hex;
  const std::string text = trimSpace(machineIDFileContent);
  // Text of 36 characters must have dashes at the four UUID positions; any other length must be
  // plain hex digits. Both forms have to leave exactly 32 digits, which keeps the indexing below
  // in range.
  const bool uuidForm = text.size() == 36;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (uuidForm && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return Error("malformed machine id");
      continue;
    }
    if (hexValue(text[i]) < 0) return Error("malformed machine id");
    hex += text[i];
  }
  if (hex.size() != 32) return Error("malformed machine id");
  std::array<unsigned char, 16> machine{};
  bool allZero = true;
  for (std::size_t i = 0; i < 16; ++i) {
    machine[i] = static_cast<unsigned char>(hexValue(hex[2 * i]) * 16 + hexValue(hex[2 * i + 1]));
    allZero = allZero && machine[i] == 0;
  }
  if (allZero) return Error("machine id not initialised");

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // The machine ID is the key and the application ID the message. Swapping them would change every
  // derived ID.
  if (!HMAC(EVP_sha256(), machine.data(), static_cast<int>(machine.size()), kApplicationID.data(),
            kApplicationID.size(), digest, &digestLength) ||
      digestLength < 16) {
    return Error("hmac: digest failed");
  }
  // Sets the UUID version to 4 and the variant bits to 10, keeping the other bits: 0xA7 in byte 6
  // becomes 0x47, and 0x2C in byte 8 becomes 0xAC. Only the first 16 digest bytes are used.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += goFormat("%02x", static_cast<unsigned>(digest[i]));
  }
  return out;
}

// Returns the first entry of the first "domains" line inside the [sssd] section: "domains =
// a.example, b.example" gives "a.example". Section and key names match in any letter case, and a
// "domains" line in another section is ignored.
std::string sssdDomainFromConfig(const std::string& configText) {
  bool inSSSDSection = false;
  std::size_t start = 0;
  while (start < configText.size()) {
    std::size_t end = configText.find('\n', start);
    if (end == std::string::npos) end = configText.size();
    const std::string line = trimSpace(std::string_view(configText).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      inSSSDSection = toLowerASCII(line) == "[sssd]";
      continue;
    }
    if (!inSSSDSection) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || toLowerASCII(trimSpace(line.substr(0, eq))) != "domains") {
      continue;
    }
    const std::string value = line.substr(eq + 1);
    return trimSpace(value.substr(0, value.find(',')));
  }
  return {};
}

std::unique_ptr<HardwareInfo> CreateHardwareInfo() {
  return std::make_unique<LinuxHardwareInfo>();
}

}  // namespace parlune
