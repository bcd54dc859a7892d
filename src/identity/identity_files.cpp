/*
 * Decides where an identity value may be stored and carries it between those files and its
 * encrypted form. A caller gets the candidate paths for a file name, then reads a single path or
 * hands the whole list to the writer, which stops at the first path that works. Reading runs file,
 * decryption, cleaning; writing runs trimming, encryption, file replacement.
 */
#include "identity/identity_files.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/file_io.h"
#include "core/text.h"
#include "identity/local_crypto.h"
#include "platform/folders.h"

namespace parlune {

Result<std::vector<std::string>> identityPaths(const std::string& fileName) {
  std::vector<std::string> paths;
  const auto add = [&](const std::filesystem::path& folder) {
    const std::string path = (folder / fileName).string();
    // A folder reached by two routes is listed once, at its earlier and so preferred place.
    for (const auto& existing : paths) {
      if (equalsIgnoreCase(existing, path)) return;
    }
    paths.push_back(path);
  };
  // A portable copy keeps its identity beside itself; an installed one never writes
  // into the system's program folders.
  if (auto folder = executableFolder(); folder.ok() && !isSystemProgramFolder(folder.value())) {
    add(folder.value());
  }
  // An unset or empty variable falls through to the root check; a set one wins even for root.
  if (const char* programData = std::getenv("ProgramData"); programData && *programData) {
    add(std::filesystem::path(programData) / "Parlune Desktop");
  } else if (::geteuid() == 0) {
    // Root's installation is the machine's: beside the service password, not in
    // root's home.
    if (const std::string machine = machineDataFolder(); !machine.empty()) {
      add(std::filesystem::path(machine) / "Parlune Desktop");
    }
  }
  auto roaming = roamingAppDataFolder();
  if (roaming.ok()) add(std::filesystem::path(roaming.value()) / kUserFolderName);
  // A missing roaming folder matters only when no other folder was found; its error is then the
  // one reported.
  if (paths.empty()) {
    return Error(roaming.ok() ? "identity storage path unavailable" : roaming.error());
  }
  return paths;
}

Result<std::string> readEncryptedIdentityValue(const std::string& path, const TextCleaner& clean) {
  auto content = readWholeFile(path);
  if (!content.ok()) return content;
  auto plain = decryptLocalCodeValue(content.value());
  if (!plain.ok()) return plain;
  // A given cleaner receives the decrypted text untrimmed, so it must deal with surrounding
  // whitespace itself.
  return clean ? clean(plain.value()) : trimSpace(plain.value());
}

Status writeEncryptedIdentityValue(const std::string& path, const std::string& text) {
  // Text of whitespace alone is refused before the file is touched, so a stored value survives it.
  const std::string value = trimSpace(text);
  if (value.empty()) return Error("empty secure value");
  auto sealed = encryptLocalCodeValue(value);
  if (!sealed.ok()) return Error(sealed.error());
  return writeFileAtomically(path, sealed.value(), 0600);
}

Status writeEncryptedIdentityValueToAny(const std::vector<std::string>& paths,
                                        const std::string& text) {
  if (paths.empty()) return Error("no writable identity path");
  std::string lastError;
  for (const auto& path : paths) {
    const std::string folderError =
        makeDirectories(std::filesystem::path(path).parent_path().string());
    if (!folderError.empty()) {
      lastError = folderError;
      continue;
    }
    Status written = writeEncryptedIdentityValue(path, text);
    if (written.ok()) return written;
    lastError = written.error();
  }
  // Earlier failures are overwritten: the caller sees the error of the last path tried.
  return Error(lastError);
}

}  // namespace parlune
