#pragma once
// Runtime records: the small JSON files through which the desktop program and the service
// announce their control sockets to each other, and the checks of their freshness. They
// live in owner-only runtime folders (core/private_folder.h): the service's in root's, the
// desktop's in its user's. A record counts only when it is a regular file of a few KiB,
// owned by whoever may write it there, and names a live process of this very program.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlune {

struct LocalRuntimeRecord {
  std::string mode;  // "desktop" or "service"
  std::string controlSocket;
  long pid = 0;
  std::string updatedAt;  // RFC 3339 local time
};

inline constexpr std::chrono::seconds kDesktopRecordMaxAge{12};

// A record larger than this is no record of ours and is not read.
inline constexpr std::size_t kMaxRuntimeRecordBytes = 4096;

// Where a record of `mode` ("desktop", "service") may be, and who may own it there.
struct RuntimeRecordLocation {
  std::string path;
  std::vector<uid_t> owners;
};
// In the order they are tried: with RUNTIME_RECORD_DIR (tests) only that folder; otherwise
// the service's record in /run/parlune (root's), the desktop's in this user's runtime folder
// and, for root, in the runtime folder of the active session's user.
std::vector<RuntimeRecordLocation> runtimeRecordLocations(const std::string& mode);
// Their paths.
std::vector<std::string> localRuntimePaths(const std::string& mode);
// Where this process writes its own record of `mode`.
Result<std::string> ownRuntimeRecordPath(const std::string& mode);

// The record as written: two-space JSON, keys in order, no trailing line break.
std::string encodeLocalRuntimeRecord(const LocalRuntimeRecord& record);
// Creates missing folders and replaces the file atomically (mode 0644: a record a desktop
// writes must be readable by the service, and it holds nothing secret).
Status writeLocalRuntimeRecord(const std::string& path, const LocalRuntimeRecord& record);
// Reads a record without following a link or waiting on a pipe; it must be a regular file
// of at most kMaxRuntimeRecordBytes owned by one of `owners` (any owner when empty).
Result<LocalRuntimeRecord> readLocalRuntimeRecord(const std::string& path,
                                                  const std::vector<uid_t>& owners = {});
// A record file's content; missing members stay empty.
Result<LocalRuntimeRecord> parseLocalRuntimeRecord(std::string_view content);

// RFC 3339 in local time with up to nine fraction digits, trailing zeros dropped.
std::string formatRFC3339(std::chrono::system_clock::time_point time);
std::optional<std::chrono::system_clock::time_point> parseRFC3339(const std::string& text);

// A maximum age of zero or less is always fresh; an empty or unreadable time never is.
bool recordFresh(const LocalRuntimeRecord& record, std::chrono::seconds maxAge,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The first desktop record that reads, is fresh and names a live process of this program.
std::optional<LocalRuntimeRecord> discoverDesktopRuntime();
// The first service record that reads and names a live process (freshness plays no part:
// the service writes its record once).
std::optional<LocalRuntimeRecord> discoverServiceRuntime();

}  // namespace parlune
