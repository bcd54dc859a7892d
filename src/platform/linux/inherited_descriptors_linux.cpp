#include "platform/linux/inherited_descriptors.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace parlune {

void keepOnlyStandardStreamsAcrossExec() noexcept {
  // Marked, not closed: the pipe that reports a failed exec to the parent must stay open
  // until exec succeeds, and it is close-on-exec already.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: every possible descriptor, one at a time.
  struct rlimit limit {};
  const rlim_t highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? limit.rlim_cur
                             : 65536;
  for (rlim_t fd = 3; fd < highest; ++fd) {
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
      ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace parlune
