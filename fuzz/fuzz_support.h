#pragma once
// Shared by the fuzz targets: the log goes nowhere (a parser's error lines would flood the
// fuzzer's output), and a failed expectation aborts so that libFuzzer keeps the input.

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/logging.h"

namespace parlune::fuzz {

inline void silenceLog() {
  static const bool done = [] {
    Logger::instance().setStderrFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    return true;
  }();
  (void)done;
}

[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz expectation failed: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

inline void expect(bool condition, std::string_view what) {
  if (!condition) fail(what);
}

}  // namespace parlune::fuzz
