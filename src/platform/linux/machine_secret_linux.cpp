/*
 * Returns the trimmed text of the first machine ID file that can be read and is not blank; when
 * neither serves, the error tells what was wrong with the last.
 */
#include "platform/machine_secret.h"

#include "core/file_io.h"
#include "core/text.h"

namespace parlune {

Result<std::string> machineSecret() {
  std::string lastError = "no machine ID file";
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto content = readWholeFile(path);
    if (!content.ok()) {
      lastError = content.error();
      continue;
    }
    std::string id = trimSpace(content.value());
    if (!id.empty()) return id;
    lastError = std::string(path) + " is empty";
  }
  return Error("machine secret unavailable: " + lastError);
}

}  // namespace parlune
