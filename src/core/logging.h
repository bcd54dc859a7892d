#pragma once
// The one process-wide diagnostic log. Every entry is one whole line: a time prefix,
// the message and a line feed, written with a single write so that lines of different
// threads (and of processes appending to the same file) never interleave.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/go_format.h"

namespace parlune {

struct LaunchConfig;

class Logger {
 public:
  static Logger& instance();

  // Writes one entry: to standard error, and to the log file when one is open.
  void write(std::string_view message);
  // Writes a line another process of this program logged (it carries its own time) as it
  // is, with a line break added when it has none.
  void writeRelayed(std::string_view line);

  // Opens the log file in append mode; from then on the prefix carries microseconds.
  // Returns the open error's text, or empty on success.
  std::string openFile(const std::string& path);
  void closeFile();
  bool hasFile() const;

  // Redirects standard-error output (tests); -1 restores fd 2.
  void setStderrFd(int fd);

 private:
  Logger() = default;
  mutable std::mutex mu_;
  int fileFd_ = -1;   // guarded by mu_
  int stderrFd_ = 2;  // guarded by mu_
};

// The time prefix of a log line, "2006/01/02 15:04:05 " or with ".000000" microseconds.
std::string logTimePrefix(bool withMicroseconds);

// Joins the parts with single spaces, as a line made of several parts is written.
template <typename... Parts>
void logLine(const Parts&... parts) {
  std::string message;
  bool first = true;
  ((message += (first ? "" : " "), message += goFormat("%v", parts), first = false), ...);
  Logger::instance().write(message);
}

template <typename... Args>
void logf(std::string_view format, const Args&... args) {
  Logger::instance().write(goFormat(format, args...));
}

// The service log file: service.log under <ProgramData>/parlune/Service.
std::string serviceLogPath();

// Set in the environment of the programs the service starts in a user's session: their
// standard error is a pipe to the service, which appends it to its log, so they open no
// log file of their own (they may not write the service's).
inline constexpr const char* kLogThroughServiceEnv = "PARLUNE_LOG_THROUGH_SERVICE";

// Opens the service log for the modes that keep one; returns the closing action, or an
// empty function when no file was opened.
std::function<void()> configureLogging(const LaunchConfig& config);

}  // namespace parlune
