#include "core/logging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/file_io.h"
#include "core/launch_config.h"
#include "platform/folders.h"

namespace parlune {
namespace {

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a process without a console has no standard error: ignore
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Logger& Logger::instance() {
  static Logger* logger = new Logger();  // never destroyed: threads may log during exit
  return *logger;
}

std::string logTimePrefix(bool withMicroseconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
  std::string prefix = buffer;
  if (withMicroseconds) {
    std::snprintf(buffer, sizeof buffer, ".%06ld", static_cast<long>(now.tv_usec));
    prefix += buffer;
  }
  return prefix + " ";
}

void Logger::write(std::string_view message) {
  std::lock_guard lock(mu_);
  std::string line = logTimePrefix(fileFd_ >= 0);
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  writeAll(stderrFd_, line);
  if (fileFd_ >= 0) writeAll(fileFd_, line);
}

void Logger::writeRelayed(std::string_view line) {
  std::lock_guard lock(mu_);
  std::string whole(line);
  if (whole.empty() || whole.back() != '\n') whole += '\n';
  writeAll(stderrFd_, whole);
  if (fileFd_ >= 0) writeAll(fileFd_, whole);
}

std::string Logger::openFile(const std::string& path) {
  // Only the owner reads it: the log names peers, device codes and session times.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  ::fchmod(fd, 0600);  // a log an older version made readable to everyone
  std::lock_guard lock(mu_);
  if (fileFd_ >= 0) ::close(fileFd_);
  fileFd_ = fd;
  return {};
}

void Logger::closeFile() {
  std::lock_guard lock(mu_);
  if (fileFd_ >= 0) ::close(fileFd_);
  fileFd_ = -1;
}

bool Logger::hasFile() const {
  std::lock_guard lock(mu_);
  return fileFd_ >= 0;
}

void Logger::setStderrFd(int fd) {
  std::lock_guard lock(mu_);
  stderrFd_ = fd < 0 ? 2 : fd;
}

std::string serviceLogPath() {
  return (std::filesystem::path(programDataFolder()) / "parlune" / "Service" / "service.log")
      .string();
}

std::function<void()> configureLogging(const LaunchConfig& config) {
  if (!(config.service || config.serviceInstall || config.serviceUninstall || config.widget ||
        config.updateCheck)) {
    return {};
  }
  if (const char* relayed = std::getenv(kLogThroughServiceEnv); relayed && *relayed) {
    // The pipe closes when the service stops, and some of these programs outlive it on
    // purpose (the update window that replaces it): a line written then is lost, and must
    // not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    logLine("logging started: through the service's log, mode " + launchConfigFields(config));
    return {};
  }
  const std::string path = serviceLogPath();
  const std::string dirError = makeDirectories(std::filesystem::path(path).parent_path().string());
  if (!dirError.empty()) {
    logLine("log directory create failed:", dirError);
    return {};
  }
  const std::string openError = Logger::instance().openFile(path);
  if (!openError.empty()) {
    logLine("log file open failed:", openError);
    return {};
  }
  logLine("logging started: " + path + " mode " + launchConfigFields(config));
  return [] {
    logLine("logging stopped");
    Logger::instance().closeFile();
  };
}

}  // namespace parlune
