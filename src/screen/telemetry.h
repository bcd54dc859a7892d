#pragma once
// Averages of the frames the stream hands to its sender, reported every 100 frames to the
// log and appended to the telemetry file.

#include <cstdint>
#include <ctime>
#include <string>

namespace parlune {

// TELEMETRY_LOG_PATH when set, else telemetry.log in the folder of the service log.
std::string telemetryLogPath();

// "[15:04:05] Avg Capture: 1.23ms, Avg Process: 4.56ms, Avg Size: 7.89 KB\n": the local
// time of day and the averages over `count` frames.
std::string formatTelemetryLine(const std::tm& localTime, std::int64_t captureNsSum,
                                std::int64_t encodeNsSum, std::uint64_t bytesSum, int count);

class StreamTelemetry {
 public:
  static constexpr int kFramesPerReport = 100;

  explicit StreamTelemetry(std::string path) : path_(std::move(path)) {}

  // Counts one frame; the 100th writes the line and starts the sums again.
  void add(std::int64_t captureNs, std::int64_t encodeNs, std::size_t bytes);

 private:
  void report();

  std::string path_;
  std::int64_t captureSum_ = 0;
  std::int64_t encodeSum_ = 0;
  std::uint64_t bytesSum_ = 0;
  int count_ = 0;
};

}  // namespace parlune
