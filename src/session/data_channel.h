#pragma once
// The session's data channel as the host side uses it: the browser-like essentials that
// the frame sender, the control-message dispatch and the clipboard watch need. The WebRTC
// layer implements it; tests use the double in platform/fake.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual Status sendText(const std::string& text) = 0;
  virtual Status sendBinary(std::string_view bytes) = 0;
  // Bytes queued for sending and not yet handed to the network.
  virtual std::uint64_t bufferedAmount() = 0;
  virtual bool isOpen() = 0;
};

}  // namespace parlune
