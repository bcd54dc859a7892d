/*
 * Builds each entry in memory first, local-time prefix, message and newline, so that the lock is
 * held only while the bytes go to descriptor 2.
 */
#include "server_log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

namespace parlune::server {

void logLine(std::string_view message) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  char prefix[32];
  const std::size_t prefixLength = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, prefixLength);
  line.append(message);
  line += '\n';
  // One writer at a time: standard error may be a file opened without O_APPEND.
  static std::mutex writeMu;
  std::lock_guard lock(writeMu);
  std::size_t done = 0;
  // A write may take only part of the line; done marks where to resume. An interrupted call is
  // retried, any other failure drops the rest.
  while (done < line.size()) {
    const ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace parlune::server
