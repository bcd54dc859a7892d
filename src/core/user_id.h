#pragma once
// The user ID presented to the signaling server: stored in user-id.dat, or carried by a
// "PLN_USER_ID=" marker in the last 4096 bytes of an installer or of the executable.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace parlune {

inline constexpr std::string_view kOverlayMarker = "PLN_USER_ID=";
inline constexpr std::size_t kOverlayTailBytes = 4096;

// The digits after the last marker in a file's tail: nullopt when there is no marker,
// an empty text when the marker carries no digits.
std::optional<std::string> parseOverlayTail(std::string_view tail);

// Reads the last 4096 bytes (or fewer) of a file. The error texts name the failed step.
struct OverlayReadError {
  enum class Step { Open, Stat, Read } step;
  std::string message;
};
std::variant<std::string, OverlayReadError> readOverlayTail(const std::string& path);

std::string readSelfOverlayUserID();
Status extractAndSaveOverlay(const std::string& installerPath);
Status persistUserID(const std::string& userID);
std::string loadUserID();

}  // namespace parlune
