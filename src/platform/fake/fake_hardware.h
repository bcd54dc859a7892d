/*
 * Returns copies of public results that a test can overwrite, without any locking.
 */
#pragma once
// Hardware double: answers from fields.

#include "platform/hardware.h"

namespace parlune {

class FakeHardwareInfo final : public HardwareInfo {
 public:
  // Fails until a value is assigned; failed requests still count in hardwareIDCalls.
  Result<std::string> id = Error("no machine id");
  Result<std::string> host = std::string("PC1");
  Result<DomainJoin> join = DomainJoin{};
  int hardwareIDCalls = 0;

  Result<std::string> hardwareID() override {
    ++hardwareIDCalls;
    return id;
  }
  Result<std::string> hostName() override { return host; }
  Result<DomainJoin> domainJoin() override { return join; }
};

}  // namespace parlune
