// The per-user connection log: one line for every established session.

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/app.h"
#include "core/go_format.h"
#include "core/logging.h"
#include "core/video_capture.h"
#include "platform/folders.h"

namespace parlune {
namespace {

std::string connectionLogPath() {
  return userDataFile("logs.txt");
}

// Local time with milliseconds: tv_usec / 1000 lies between 0 and 999, and the zero padding keeps
// the width fixed, so 45678 microseconds end the stamp in ".045".
std::string millisecondTimestamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return goFormat("%s.%03d", buffer, now.tv_usec / 1000);
}

}  // namespace

void App::writeConnectionCodecLog(const std::string& peerID, const std::string& role) {
  const std::string path = connectionLogPath();
  const std::string line =
      goFormat("[%s] Connection Established - PeerID: %s, Role: %s, Selected Codec: %s\n",
               millisecondTimestamp(), peerID, role, ProbeSelectedCodec());
  // O_APPEND puts each write at the current end of the file, so processes sharing the log don't
  // overwrite each other's lines. Mode 0600 applies only when this call creates the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    logf("[AppLog] Failed to open/create log file at %s: %v", path,
         "open " + path + ": " + std::strerror(errno));
    return;
  }
  const ssize_t written = ::write(fd, line.data(), line.size());
  // A partial write counts as a failure too, but it sets no errno, hence its fixed text.
  if (written != static_cast<ssize_t>(line.size())) {
    const std::string error =
        written < 0 ? "write " + path + ": " + std::strerror(errno) : "short write";
    logf("[AppLog] Failed to write connection codec log: %v", error);
  } else {
    // Drops the newline that ends the format above, so the length is at least 1 here.
    logf("[AppLog] Wrote connection codec log to %s: %s", path, line.substr(0, line.size() - 1));
  }
  ::close(fd);
}

}  // namespace parlune
