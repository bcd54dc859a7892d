/*
 * Points the logger at a file in a temporary folder and answers questions by reading that file
 * afresh on every call, so waitFor() can poll for lines that other threads write.
 */
#include "support/log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "core/logging.h"

namespace parlune::testing {

LogCapture::LogCapture() {
  fd_ = ::open(folder_.file("log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  Logger::instance().setStderrFd(fd_);
}

LogCapture::~LogCapture() {
  // The logger lets go of the descriptor before it is closed, so it cannot write to a closed or
  // reused number.
  Logger::instance().setStderrFd(-1);
  if (fd_ >= 0) ::close(fd_);
}

std::string LogCapture::text() const {
  return readFile(folder_.file("log.txt"));
}

bool LogCapture::contains(const std::string& fragment) const {
  return count(fragment) > 0;
}

std::size_t LogCapture::count(const std::string& fragment) const {
  const std::string all = text();
  std::size_t found = 0;
  // Matches do not overlap: "aa" is found twice in "aaaa".
  for (std::size_t at = all.find(fragment); at != std::string::npos;
       at = all.find(fragment, at + fragment.size())) {
    ++found;
  }
  return found;
}

bool LogCapture::waitFor(const std::string& fragment, std::chrono::milliseconds timeout,
                         std::size_t times) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is checked before the deadline, so even a zero timeout looks once.
  while (count(fragment) < times) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace parlune::testing
