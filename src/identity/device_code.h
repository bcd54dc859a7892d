#pragma once
// Install IDs and device codes: the two sanitisers applied to every ID that enters from
// outside, and the derivation of the eight-character device code from an install ID.
// The signaling server derives codes the same way, so both share this file.

#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

inline constexpr std::string_view kDeviceCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kDeviceCodeLength = 8;
inline constexpr std::size_t kMaxInstallIDLength = 64;

// Trimmed, lower-cased, only a-z 0-9 - _ kept, at most 64 characters.
std::string sanitizeInstallID(std::string_view text);

// Trimmed, upper-cased, only A-Z and 0-9 kept, no length limit.
std::string sanitizeDeviceID(std::string_view text);

// The device code of an install ID, under the given prefix (the configured one by default).
Result<std::string> stableDeviceID(std::string_view installID);
Result<std::string> stableDeviceID(std::string_view installID, std::string_view prefix);

// The configured 25-character prefix hashed ahead of the install ID.
std::string_view deviceCodePrefix();

}  // namespace parlune
