/*
 * Keeps emitted events in order under one mutex and lets a test block until a matching one
 * arrives. emit() appends and wakes the waiters, and waitFor() searches the list again after each
 * wake-up; the other readers return copies.
 */
#include "support/event_recorder.h"

namespace parlune::testing {

void EventRecorder::emit(const std::string& event, const Json& arg) {
  {
    std::lock_guard lock(mu_);
    events_.push_back({event, arg, std::chrono::steady_clock::now()});
  }
  // Notifying after the unlock spares a woken waiter from blocking on the mutex straight away.
  changed_.notify_all();
}

std::vector<RecordedEvent> EventRecorder::all() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<RecordedEvent> EventRecorder::named(const std::string& name) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void EventRecorder::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

std::size_t EventRecorder::size() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

std::optional<RecordedEvent> EventRecorder::waitFor(const std::string& name,
                                                    const std::function<bool(const Json&)>& check,
                                                    std::chrono::milliseconds timeout,
                                                    std::size_t from) {
  std::unique_lock lock(mu_);
  std::optional<RecordedEvent> found;
  // The search also runs before the first wait, so an event that is already recorded is found at
  // once. The check is called with mu_ held and must not call back into the recorder.
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (events_[i].name == name && (!check || check(events_[i].arg))) {
        found = events_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::function<bool(const Json&)> stateIs(const std::string& status, const std::string& error) {
  // Both texts are captured by value because the returned function outlives the arguments. An
  // empty error accepts any error text.
  return [status, error](const Json& arg) {
    return arg.value("status", "") == status && (error.empty() || arg.value("error", "") == error);
  };
}

}  // namespace parlune::testing
