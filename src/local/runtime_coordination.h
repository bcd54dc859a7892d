#pragma once
// Which process owns the signaling connection under the shared device code: the desktop
// program whenever it runs, the service otherwise. The App methods live in
// runtime_coordination.cpp; the record files in runtime_records.h.

#include "local/runtime_records.h"

namespace parlune {

inline constexpr std::chrono::seconds kDesktopHeartbeatPeriod{4};
inline constexpr std::chrono::milliseconds kHandoffRequestTimeout{1500};

}  // namespace parlune
