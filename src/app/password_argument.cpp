#include "app/password_argument.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parlune {
namespace {

// A password is short; a longer line is a mistake (a file piped in by accident).
constexpr std::size_t kLineLimit = 4096;

}  // namespace

Result<std::string> readPasswordLine(int fd) {
  std::string line;
  bool readAnything = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);  // one byte at a time: nothing after the line is taken
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Error(std::string("reading the password from standard input: ") +
                   std::strerror(errno));
    if (n == 0) break;
    readAnything = true;
    if (c == '\n') break;
    if (line.size() >= kLineLimit) return Error("the password line on standard input is too long");
    line += c;
  }
  if (!readAnything) return Error("no password on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<std::string> resolvePasswordArgument(const std::string& value, int fd,
                                            const std::function<void(const std::string&)>& warn) {
  if (value == kPasswordFromStandardInput) return readPasswordLine(fd);
  if (!value.empty() && warn) {
    warn(
        "warning: a password given on the command line is visible to every local account "
        "while the command runs; give \"-\" and type it on standard input instead");
  }
  return value;
}

}  // namespace parlune
