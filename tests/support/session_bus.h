#pragma once
// A private D-Bus session bus for one test: a dbus-daemon on a socket in a folder of its
// own, with DBUS_SESSION_BUS_ADDRESS pointing at it while the object lives.

#include <string>

#include "support/background_process.h"
#include "support/test_support.h"

namespace parlune::testing {

class SessionBus {
 public:
  SessionBus();
  bool ready() const;

 private:
  TempDir folder_;
  std::string socket_;
  BackgroundProcess daemon_;
  ScopedEnv address_;
};

}  // namespace parlune::testing
