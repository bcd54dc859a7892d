#pragma once
// Runtime records: the small JSON files through which the desktop program and the service
// announce their control servers to each other, and the checks of their freshness.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlune {

struct LocalRuntimeRecord {
  std::string mode;  // "desktop" or "service"
  std::string controlURL;
  long pid = 0;
  std::string updatedAt;  // RFC 3339 local time
};

inline constexpr std::chrono::seconds kDesktopRecordMaxAge{12};

// The folders that may hold records, in the order they are tried.
std::vector<std::string> localRuntimeBaseDirs();
// The record file of `mode` in each of those folders.
std::vector<std::string> localRuntimePaths(const std::string& mode);

// The record as written: two-space JSON, keys in order, no trailing line break.
std::string encodeLocalRuntimeRecord(const LocalRuntimeRecord& record);
// Creates missing folders and replaces the file atomically (mode 0644: a record a desktop
// writes must be readable by the service, and it holds nothing secret).
Status writeLocalRuntimeRecord(const std::string& path, const LocalRuntimeRecord& record);
Result<LocalRuntimeRecord> readLocalRuntimeRecord(const std::string& path);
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
