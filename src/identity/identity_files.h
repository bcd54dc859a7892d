#pragma once
// Small identity values (install ID, device code, user ID) stored encrypted in up to
// three folders: beside the executable, under ProgramData, under the user's config folder.

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

using TextCleaner = std::function<std::string(const std::string&)>;

// Candidate paths for one identity file name, in the order they are tried.
Result<std::vector<std::string>> identityPaths(const std::string& fileName);

Result<std::string> readEncryptedIdentityValue(const std::string& path,
                                               const TextCleaner& clean = nullptr);
Status writeEncryptedIdentityValue(const std::string& path, const std::string& text);
// Writes to the first path whose folder can be made and whose file can be written.
Status writeEncryptedIdentityValueToAny(const std::vector<std::string>& paths,
                                        const std::string& text);

}  // namespace parlune
