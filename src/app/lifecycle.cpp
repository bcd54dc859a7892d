#include "app/lifecycle.h"

namespace parlune {

Status runHeadless(App&, std::stop_token) {
  return Error("the headless host is not available in this build yet");
}

Status runWindowHost(App&, const WindowOptions&) {
  return Error("the window host is not available in this build yet");
}

}  // namespace parlune
