#pragma once
// Collects what the program logs while the object lives (instead of standard error).

#include <string>

namespace parlune::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far.
  std::string text() const;

 private:
  int fd_ = -1;
};

}  // namespace parlune::testing
