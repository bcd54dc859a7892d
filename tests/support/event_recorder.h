#pragma once
// A window context for tests: records every event the application emits, with its time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/ui_context.h"

namespace parlune::testing {

struct RecordedEvent {
  std::string name;
  Json arg;
  std::chrono::steady_clock::time_point at;
};

class EventRecorder final : public UIContext {
 public:
  void emit(const std::string& event, const Json& arg) override;

  std::vector<RecordedEvent> all() const;
  std::vector<RecordedEvent> named(const std::string& name) const;
  void clear();
  // Waits for an event of that name whose argument satisfies the check (any when none),
  // recorded at or after position `from` of the list; returns it, or nullopt on time-out.
  std::optional<RecordedEvent> waitFor(const std::string& name,
                                       const std::function<bool(const Json&)>& check,
                                       std::chrono::milliseconds timeout, std::size_t from = 0);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;  // guarded by mu_
};

// Matches a state:update argument by status (and, when given, error text).
std::function<bool(const Json&)> stateIs(const std::string& status, const std::string& error = {});

}  // namespace parlune::testing
