/*
 * Writes, finds and validates the JSON records by which two processes learn each other's control
 * socket. A search takes the candidate places in order, opens each file with checks on its type,
 * owner and size, parses it, and accepts the first whose process runs; a desktop record must also
 * be recent. A candidate that fails a step is passed over without a report, and the search goes on
 * to the next one. The time functions serve the updatedAt field, on which the age check rests.
 */
#include "local/runtime_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/file_io.h"
#include "core/json.h"
#include "core/private_folder.h"
#include "core/settings.h"
#include "local/control_access.h"
#include "platform/process.h"

namespace parlune {
namespace {

constexpr const char* kServiceRuntimeFolder = "/run/parlune";

std::string recordFileName(const std::string& mode) {
  return mode + ".json";
}

std::string errnoText(const std::string& path) {
  return path + ": " + std::strerror(errno);
}

}  // namespace

// Each place carries the users whose files are believed there, and readLocalRuntimeRecord enforces
// that list. A mode other than "desktop" gets the service's place.
std::vector<RuntimeRecordLocation> runtimeRecordLocations(const std::string& mode) {
  const std::string file = recordFileName(mode);
  const uid_t self = ::geteuid();
  if (const std::string& override = settings().runtimeRecordFolder; !override.empty()) {
    // A folder someone else may fill is read by nobody (core/private_folder.h).
    if (!isOwnerOnlyFolder(override, self)) return {};
    return {{override + "/" + file, {0, self}}};
  }
  if (mode != "desktop") return {{std::string(kServiceRuntimeFolder) + "/" + file, {0}}};
  std::vector<RuntimeRecordLocation> locations;
  if (auto own = ownRuntimeFolder(); own.ok())
    locations.push_back({own.value() + "/" + file, {0, self}});
  if (self == 0) {
    // The service looks for the desktop program of the user at the screen.
    if (const std::optional<uid_t> user = activeSessionUser(); user && *user != 0) {
      // Root's own folder has already been tried above, so a session user of 0 adds nothing. For
      // another user, both that user and root may own the record.
      locations.push_back({userRuntimeFolder(*user) + "/" + file, {0, *user}});
    }
  }
  return locations;
}

std::vector<std::string> localRuntimePaths(const std::string& mode) {
  std::vector<std::string> paths;
  for (const RuntimeRecordLocation& location : runtimeRecordLocations(mode)) {
    paths.push_back(location.path);
  }
  return paths;
}

Result<std::string> ownRuntimeRecordPath(const std::string& mode) {
  auto folder = ownRuntimeFolder();
  if (!folder.ok()) return Error(folder.error());
  return folder.value() + "/" + recordFileName(mode);
}

std::string encodeLocalRuntimeRecord(const LocalRuntimeRecord& record) {
  Json j = Json::object();
  j["mode"] = record.mode;
  j["controlSocket"] = record.controlSocket;
  j["pid"] = record.pid;
  j["updatedAt"] = record.updatedAt;
  return j.dump(2);
}

Status writeLocalRuntimeRecord(const std::string& path, const LocalRuntimeRecord& record) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (std::string failed = makeDirectories(folder); !failed.empty()) return Error(failed);
  return writeFileAtomically(path, encodeLocalRuntimeRecord(record), 0644);
}

Result<LocalRuntimeRecord> readLocalRuntimeRecord(const std::string& path,
                                                  const std::vector<uid_t>& owners) {
  // No link (it could lead anywhere), no waiting on a pipe someone left in its place.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error(errnoText(path));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // The checks look at the open descriptor, not the path, so the file examined is the one read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) return Error(errnoText(path));
  if (!S_ISREG(info.st_mode)) return Error(path + ": not a regular file");
  if (!owners.empty() && std::find(owners.begin(), owners.end(), info.st_uid) == owners.end()) {
    return Error(path + ": owned by user " + std::to_string(info.st_uid));
  }
  if (info.st_size > static_cast<off_t>(kMaxRuntimeRecordBytes)) {
    return Error(path + ": too large for a runtime record");
  }
  // One byte more than the limit, so that an oversized file shows itself: 4096 bytes pass, while a
  // read that reaches 4097 is refused below.
  std::string content(kMaxRuntimeRecordBytes + 1, '\0');
  std::size_t used = 0;
  while (used < content.size()) {
    const ssize_t got = ::read(fd, content.data() + used, content.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error(errnoText(path));
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  // It may have grown since fstat.
  if (used > kMaxRuntimeRecordBytes) return Error(path + ": too large for a runtime record");
  content.resize(used);
  return parseLocalRuntimeRecord(content);
}

Result<LocalRuntimeRecord> parseLocalRuntimeRecord(std::string_view content) {
  // A top level that is no object, or a text member of another type, throws just as broken JSON
  // does, and the catch below turns each into an error.
  try {
    const Json j = Json::parse(content);
    LocalRuntimeRecord record;
    record.mode = j.value("mode", "");
    record.controlSocket = j.value("controlSocket", "");
    // Without a pid the record keeps 0 and still parses. A non-negative number is held unsigned,
    // so with a 64-bit long 9223372036854775808 passes as an integer and is stopped only by the
    // comparison with LONG_MAX.
    if (const auto pid = j.find("pid"); pid != j.end()) {
      // Only a whole number that fits: converting 1e300 or -1.5 to a pid is no reading.
      const bool whole = pid->is_number_integer() &&
                         (!pid->is_number_unsigned() ||
                          pid->get<std::uint64_t>() <= static_cast<std::uint64_t>(LONG_MAX));
      if (!whole) return Error("json: cannot read " + pid->dump() + " as the record's pid");
      record.pid = pid->get<long>();
    }
    record.updatedAt = j.value("updatedAt", "");
    return record;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

std::string formatRFC3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  // Rounded down, not toward zero, so the fraction never turns negative: 0.25 s before 1970 gives
  // -1 whole second and 750000000 ns.
  const auto wholeSeconds = floor<seconds>(since);
  const long long nanos = duration_cast<nanoseconds>(since - wholeSeconds).count();
  const std::time_t t = static_cast<std::time_t>(wholeSeconds.count());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = stamp;
  // For 250000000 ns the text ".250000000" shrinks to ".25". As nanos is above zero, a digit other
  // than 0 stops the trimming before the point is reached.
  if (nanos > 0) {
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    std::string digits = fraction;
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  const long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char zone[32];
  // The sign is handled apart, so the division works on a positive number: an offset of -12600
  // seconds gives 210 minutes and "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + zone;
}

std::optional<std::chrono::system_clock::time_point> parseRFC3339(const std::string& text) {
  // sscanf alone would take signs and spaces ("T-1: 5:+7") as numbers.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  int year, month, day, hour, minute, second, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &used) != 6 ||
      used != 19) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  long long nanos = 0;
  // Digits past the ninth are read but dropped, and a shorter fraction is padded: ".25" leaves
  // nanos at 25 with two digits, and seven multiplications make it 250000000.
  if (pos < text.size() && text[pos] == '.') {
    int digits = 0;
    for (++pos; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
      if (digits++ < 9) nanos = nanos * 10 + (text[pos] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) nanos *= 10;
  }
  long offsetSeconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) {
    offsetSeconds = 0;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') &&
             text[pos + 3] == ':') {
    // kShape covers only the first 19 characters, so the zone's digits are checked here; the
    // length test has already kept these indexes inside the text.
    const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (!digit(pos + 1) || !digit(pos + 2) || !digit(pos + 4) || !digit(pos + 5))
      return std::nullopt;
    const int zoneHours = (text[pos + 1] - '0') * 10 + (text[pos + 2] - '0');
    const int zoneMinutes = (text[pos + 4] - '0') * 10 + (text[pos + 5] - '0');
    offsetSeconds = (zoneHours * 60L + zoneMinutes) * 60L * (text[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // The offset is how far the written time runs ahead of UTC, so it is subtracted: 12:00:00+03:00
  // is 09:00:00 UTC.
  const std::time_t seconds = timegm(&utc) - offsetSeconds;
  // The clock counts nanoseconds in 64 bits (about the years 1678 to 2262); a time outside
  // that is no time the clock can hold, and converting it would overflow.
  using Clock = std::chrono::system_clock;
  // One second is taken off so that adding the fraction below cannot pass the clock's end.
  constexpr auto kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(nanos));
}

// The edge counts as fresh: with a limit of 12 s and now at 10:00:20, a record from 10:00:08
// passes and one from 10:00:07 does not.
bool recordFresh(const LocalRuntimeRecord& record, std::chrono::seconds maxAge,
                 std::chrono::system_clock::time_point now) {
  if (maxAge <= std::chrono::seconds::zero()) return true;
  if (record.updatedAt.empty()) return false;
  const auto updated = parseRFC3339(record.updatedAt);
  // Compared as time points: the difference of two far-apart times overflows the clock.
  return updated && *updated >= now - maxAge;
}

std::optional<LocalRuntimeRecord> discoverDesktopRuntime() {
  for (const RuntimeRecordLocation& location : runtimeRecordLocations("desktop")) {
    auto record = readLocalRuntimeRecord(location.path, location.owners);
    // The age alone would accept a program that was killed within the last twelve seconds, and the
    // pid alone could match a leftover record whose number has been taken again.
    if (record.ok() && recordFresh(record.value(), kDesktopRecordMaxAge) &&
        isProcessRunning(record->pid)) {
      return record.value();
    }
  }
  return std::nullopt;
}

std::optional<LocalRuntimeRecord> discoverServiceRuntime() {
  for (const RuntimeRecordLocation& location : runtimeRecordLocations("service")) {
    auto record = readLocalRuntimeRecord(location.path, location.owners);
    if (record.ok() && isProcessRunning(record->pid)) return record.value();
  }
  return std::nullopt;
}

}  // namespace parlune
