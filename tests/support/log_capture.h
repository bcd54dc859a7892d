#pragma once
// Captures the program's log lines (written to standard error) for the lifetime of the
// object, into a file that the test reads.

#include <chrono>
#include <string>

#include "support/test_support.h"

namespace parlune::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const;
  bool contains(const std::string& fragment) const;
  std::size_t count(const std::string& fragment) const;
  // Waits until the fragment has been logged at least `times` times.
  bool waitFor(const std::string& fragment, std::chrono::milliseconds timeout,
               std::size_t times = 1) const;

 private:
  TempDir folder_;
  int fd_ = -1;
};

}  // namespace parlune::testing
