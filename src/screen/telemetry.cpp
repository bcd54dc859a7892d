/*
 * Adds up the timings and sizes of streamed frames and turns each full batch into one line of
 * averages. add feeds the sums and calls report once the batch is full; report formats the line,
 * hands it to the logger and the file, then zeroes the sums. No lock guards them, so calls to add
 * on one object must not overlap.
 */
#include "screen/telemetry.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/go_format.h"
#include "core/logging.h"
#include "core/settings.h"

namespace parlune {

std::string telemetryLogPath() {
  if (!settings().telemetryLogPath.empty()) return settings().telemetryLogPath;
  return (std::filesystem::path(serviceLogPath()).parent_path() / "telemetry.log").string();
}

std::string formatTelemetryLine(const std::tm& localTime, std::int64_t captureNsSum,
                                std::int64_t encodeNsSum, std::uint64_t bytesSum, int count) {
  // A count of zero divides by 1, which keeps the averages finite.
  const double frames = count > 0 ? count : 1;
  const std::string clock =
      goFormat("%02d:%02d:%02d", localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
  // Nanoseconds become milliseconds before averaging: 250,000,000 ns over 100 frames is 250 ms in
  // total, printed as 2.50ms.
  return goFormat("[%s] Avg Capture: %.2fms, Avg Process: %.2fms, Avg Size: %.2f KB\n", clock,
                  static_cast<double>(captureNsSum) / 1e6 / frames,
                  static_cast<double>(encodeNsSum) / 1e6 / frames,
                  static_cast<double>(bytesSum) / frames / 1024.0);
}

void StreamTelemetry::add(std::int64_t captureNs, std::int64_t encodeNs, std::size_t bytes) {
  captureSum_ += captureNs;
  encodeSum_ += encodeNs;
  bytesSum_ += bytes;
  if (++count_ >= kFramesPerReport) report();
}

void StreamTelemetry::report() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = formatTelemetryLine(local, captureSum_, encodeSum_, bytesSum_, count_);
  // The logger gets the line without its final newline, the file gets it whole.
  Logger::instance().write(std::string_view(line).substr(0, line.size() - 1));
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // One write of the whole line; a short or failed write is not retried.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
  // The sums restart even when the file could not be opened.
  captureSum_ = encodeSum_ = 0;
  bytesSum_ = 0;
  count_ = 0;
}

}  // namespace parlune
