#pragma once
// What several instances share: which code is held by which connection of which instance,
// and the way a message reaches a code held elsewhere. Without a bus, the hub is alone
// and keeps all of this in its own table.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace parlune::server {

struct CodeHolder {
  std::string instance;
  std::uint64_t connectionID = 0;
};

struct ClaimOutcome {
  std::string code;                     // empty when the claim failed
  std::optional<CodeHolder> replaced;   // the same installation's earlier connection, if any
  std::string error;                    // why the claim failed
};

class PresenceBus {
 public:
  virtual ~PresenceBus() = default;

  // Registers a code for a connection: preferredCode (when not empty) if it is free or held
  // by the same installation (installTag), else a fresh free code. done runs on the bus's
  // own thread, in the order the claims were made.
  virtual void claim(std::string preferredCode, std::string installTag, std::uint64_t connectionID,
                     std::function<void(ClaimOutcome)> done) = 0;
  // Releases the code if this connection still holds it.
  virtual void release(std::string code, std::uint64_t connectionID) = 0;
  // Hands a message to whichever instance holds toCode; when none does, the hub is told
  // through its peer-not-found path for fromCode.
  virtual void forward(std::string toCode, std::string fromCode,
                       std::shared_ptr<const std::string> message) = 0;
  // Asks the holder's instance to close that earlier connection.
  virtual void evict(const CodeHolder& holder, std::string code) = 0;
};

}  // namespace parlune::server
