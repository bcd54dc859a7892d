#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

#include "platform/termination.h"

namespace parlune {

std::stop_token stopOnTerminationSignals() {
  static std::stop_source source;
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Lives as long as the process: it only turns the signal into the stop request.
    std::thread([set] {
      int received = 0;
      while (sigwait(&set, &received) == 0) source.request_stop();
    }).detach();
  });
  return source.get_token();
}

}  // namespace parlune
