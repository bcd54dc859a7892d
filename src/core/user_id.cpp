/*
 * Finds a user ID in the tail of an installer or of the running executable and keeps it in
 * encrypted identity files. Installer handling reads the tail, parses it and persists the digits.
 * Loading goes the other way round: stored files are tried first, and the executable's own tail
 * serves only when none of them yields a value.
 */
#include "core/user_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/logging.h"
#include "core/text.h"
#include "identity/identity_files.h"
#include "platform/folders.h"

namespace parlune {
namespace {

constexpr const char* kUserIDFile = "user-id.dat";

}  // namespace

std::optional<std::string> parseOverlayTail(std::string_view tail) {
  // The last marker wins, so an ID appended later overrides an earlier one in the same tail.
  const std::size_t marker = tail.rfind(kOverlayMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string rest = trimSpace(tail.substr(marker + kOverlayMarker.size()));
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // Stops at the first other character: "PLN_USER_ID= 42x7" gives "42".
  return rest.substr(0, digits);
}

std::variant<std::string, OverlayReadError> readOverlayTail(const std::string& path) {
  const auto failure = [&](OverlayReadError::Step step, const char* op) {
    return OverlayReadError{step, std::string(op) + " " + path + ": " + std::strerror(errno)};
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(OverlayReadError::Step::Open, "open");
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // The error text is built before close, which may change errno.
    auto error = failure(OverlayReadError::Step::Stat, "stat");
    ::close(fd);
    return error;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // A file of 10000 bytes gives a count of 4096 and reading starts at offset 5904; an empty file
  // gives count 0, skips the loop and returns an empty tail.
  const std::size_t count = std::min(size, kOverlayTailBytes);
  std::string tail(count, '\0');
  std::size_t done = 0;
  // pread may deliver fewer bytes than asked, so the loop continues from done until the tail is
  // full.
  while (done < count) {
    const ssize_t n =
        ::pread(fd, tail.data() + done, count - done, static_cast<off_t>(size - count + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file sets no errno, so one is supplied for the message.
      if (n == 0) errno = EIO;  // the file shrank while it was read
      auto error = failure(OverlayReadError::Step::Read, "read");
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return tail;
}

// An unknown path, a failed read, a missing marker and a marker without digits all come back as an
// empty string; callers cannot tell them apart.
std::string readSelfOverlayUserID() {
  auto path = executablePath();
  if (!path.ok()) return {};
  auto tail = readOverlayTail(path.value());
  if (!std::holds_alternative<std::string>(tail)) return {};
  return parseOverlayTail(std::get<std::string>(tail)).value_or("");
}

Status persistUserID(const std::string& userID) {
  const std::string id = trimSpace(userID);
  // A blank ID counts as success and writes nothing, so it cannot replace a stored one.
  if (id.empty()) return Status::success();
  auto paths = identityPaths(kUserIDFile);
  if (!paths.ok()) return Error(paths.error());
  return writeEncryptedIdentityValueToAny(paths.value(), id);
}

// Only a failed read or a failed save is an error. An installer without a marker, or with one that
// carries no digits, is a normal case and returns success.
Status extractAndSaveOverlay(const std::string& installerPath) {
  auto tail = readOverlayTail(installerPath);
  if (auto* failure = std::get_if<OverlayReadError>(&tail)) {
    switch (failure->step) {
      case OverlayReadError::Step::Open:
        logLine("[Overlay] Failed to open installer file:", failure->message);
        break;
      case OverlayReadError::Step::Stat:
        logLine("[Overlay] Failed to stat installer file:", failure->message);
        break;
      case OverlayReadError::Step::Read:
        logLine("[Overlay] Failed to read installer file:", failure->message);
        break;
    }
    return Error(failure->message);
  }
  const auto userID = parseOverlayTail(std::get<std::string>(tail));
  if (!userID) {
    logLine("[Overlay] No PLN_USER_ID marker found in overlay.");
    return Status::success();
  }
  if (userID->empty()) {
    logLine("[Overlay] Empty user_id extracted from overlay.");
    return Status::success();
  }
  logf("[Overlay] Extracted user_id = %s. Persisting to configuration.", *userID);
  Status stored = persistUserID(*userID);
  if (!stored.ok()) {
    logLine("[Overlay] Failed to persist user_id:", stored.error());
    return stored;
  }
  logLine("[Overlay] Successfully persisted user_id.");
  return Status::success();
}

std::string loadUserID() {
  if (auto paths = identityPaths(kUserIDFile); paths.ok()) {
    for (const auto& path : paths.value()) {
      auto value = readEncryptedIdentityValue(path);
      // A file that cannot be read or holds an empty value is passed over in favour of the next
      // path.
      if (value.ok() && !value.value().empty()) return value.value();
    }
  }
  const std::string embedded = readSelfOverlayUserID();
  if (!embedded.empty()) {
    logLine("[Overlay] Detected user_id in self-overlay (portable mode):", embedded);
    // The embedded ID is returned without being saved, so it is looked up again on the next call.
    return embedded;
  }
  return {};
}

}  // namespace parlune
