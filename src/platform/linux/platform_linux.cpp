#include "platform/platform.h"

namespace parlune {

Platform createSystemPlatform() { return Platform{}; }

}  // namespace parlune
