#pragma once
// Counts the times one file is opened, by any process, through inotify: a test can tell
// that a program did not read a file while it handled something.

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace parlune::testing {

class FileOpens {
 public:
  explicit FileOpens(const std::string& path) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  bool watching() const { return fd_ >= 0; }

  // The opens since the last call.
  int count() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    while (fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_OPEN) ++opens;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  int fd_ = -1;
};

}  // namespace parlune::testing
