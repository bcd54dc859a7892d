#pragma once
// Debian's Chromium, headless, with a fresh profile, driven over its DevTools pipe
// (--remote-debugging-pipe: commands on fd 3, replies on fd 4). One page is opened at the
// start; scripts are evaluated in it. Stopped with the object.

#include <chrono>
#include <string>

#include "core/json.h"
#include "support/test_support.h"

namespace parlune::testing {

// Page scripts for a test page whose peer connection is the global `pc`.
// Statements for an async function: wait until `pc` has gathered every candidate (the
// tests hand them over in one piece with the description).
extern const char* const kAwaitIceGatheringComplete;
// An expression: how many audio RTP packets `pc` has received so far.
extern const char* const kAudioPacketsScript;

class HeadlessChromium {
 public:
  // Throws when Chromium cannot be started or opens no page.
  HeadlessChromium();
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // Evaluates a script expression in the page, awaiting it when it is a promise, and
  // returns its value as JSON. Throws with the page's exception text, or on time-out.
  Json evaluate(const std::string& expression,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

  std::string log() const;

 private:
  Json call(const std::string& method, const Json& params, const std::string& sessionId,
            std::chrono::milliseconds timeout);

  TempDir folder_;
  int pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 1;
  std::string received_;  // bytes read and not yet split into messages
  std::string sessionId_;
};

}  // namespace parlune::testing
