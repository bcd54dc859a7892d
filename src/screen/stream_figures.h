#pragma once
// The outgoing stream's last one-second figures of a desktop host. The host page counts
// the frames it sends on its data channel and reports them once a second; the session
// widget, a process of its own, reads them from its owner. A report older than a few
// seconds means the stream stopped (or the page stopped reporting): the figures are zero.

#include <chrono>
#include <mutex>

#include "core/json.h"

namespace parlune {

struct StreamFigures {
  int fps = 0;
  int kb = 0;  // KiB in the last second
};

inline void to_json(Json& json, const StreamFigures& figures) {
  json = Json{{"fps", figures.fps}, {"kb", figures.kb}};
}

class StreamFigureBoard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kFreshFor = std::chrono::seconds(3);

  // Negative figures are nonsense from the page and are stored as zero.
  void report(int fps, int kb, Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mu_);
    last_ = {fps > 0 ? fps : 0, kb > 0 ? kb : 0};
    reportedAt_ = now;
    reported_ = true;
  }

  StreamFigures current(Clock::time_point now = Clock::now()) const {
    std::lock_guard lock(mu_);
    if (!reported_ || now - reportedAt_ > kFreshFor) return {};
    return last_;
  }

 private:
  mutable std::mutex mu_;
  StreamFigures last_;
  Clock::time_point reportedAt_;
  bool reported_ = false;
};

// The board of this process's desktop host page: a desktop program has one main window,
// whose page reports, and one control server, from which its widget reads.
StreamFigureBoard& hostPageStreamFigures();

}  // namespace parlune
