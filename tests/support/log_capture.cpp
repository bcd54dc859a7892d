#include "support/log_capture.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "core/logging.h"

namespace parlune::testing {

LogCapture::LogCapture() {
  char path[] = "/tmp/parlune-log-XXXXXX";
  fd_ = ::mkstemp(path);
  if (fd_ < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(path);
  Logger::instance().setStderrFd(fd_);
}

LogCapture::~LogCapture() {
  Logger::instance().setStderrFd(-1);
  ::close(fd_);
}

std::string LogCapture::text() const {
  std::string out;
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return out;
}

}  // namespace parlune::testing
