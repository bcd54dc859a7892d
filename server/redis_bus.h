#pragma once
// The presence bus over Redis. Every instance registers the codes of its connections as
// keys "<prefix>code:<CODE>" = "<instance> <connection> <install tag>" that expire unless
// refreshed, so the codes of an instance that dies are free again within the presence
// time-to-live. Each instance subscribes to its own channel "<prefix>instance:<id>";
// a message for a code held elsewhere is published to the holder's channel.
//
// hiredis contexts are not thread-safe: one worker thread owns the command connection and
// runs the queued operations in order; a second thread owns the subscription.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/result.h"
#include "presence_bus.h"
#include "signaling_hub.h"

struct redisContext;

namespace parlune::server {

struct RedisAddress {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string user;
  std::string password;  // never logged
  int database = 0;
  std::string display() const { return host + ":" + std::to_string(port); }
};

// redis://[[USER]:PASSWORD@]HOST[:PORT][/DB], or HOST[:PORT].
Result<RedisAddress> parseRedisUrl(const std::string& url);

// A blocking connection to Redis that reconnects on the next command after a failure.
class RedisLink {
 public:
  // Replies are awaited up to readTimeout; zero waits without end (subscriptions).
  RedisLink(RedisAddress address, std::chrono::seconds readTimeout)
      : address_(std::move(address)), readTimeout_(readTimeout) {}
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  struct Reply {
    int type = 0;
    long long integer = 0;
    std::string text;
    std::vector<Reply> elements;
  };
  // Sends the commands in one pipeline; one reply per command, or the connection's error.
  Result<std::vector<Reply>> run(const std::vector<std::vector<std::string>>& commands);
  Result<Reply> run(const std::vector<std::string>& command);

  // Connects (with AUTH and SELECT) if not connected; the error when that fails.
  Status ensureConnected();
  // Reads the next pushed reply (subscriptions).
  Result<Reply> readPushed();
  // Unblocks a thread waiting in readPushed() (from another thread).
  void interrupt();
  void disconnect();

 private:
  RedisAddress address_;
  std::chrono::seconds readTimeout_;
  std::mutex fdMu_;
  redisContext* context_ = nullptr;  // used by the owning thread only; its fd read under fdMu_
  std::chrono::steady_clock::time_point retryAfter_{};  // owning thread only
};

class RedisBus final : public PresenceBus {
 public:
  RedisBus(RedisAddress address, std::string prefix, std::chrono::seconds ttl, SignalingHub& hub);
  ~RedisBus() override;

  // Starts both threads; waits (up to a few seconds) until this instance's channel is
  // subscribed. The error when Redis could not be reached in that time.
  Status start();
  // Releases this instance's codes and ends both threads.
  void stop();

  const std::string& instanceID() const { return instance_; }

  void claim(std::string preferredCode, std::string installTag, std::uint64_t connectionID,
             std::function<void(ClaimOutcome)> done) override;
  void release(std::string code, std::uint64_t connectionID) override;
  void forward(std::string toCode, std::string fromCode,
               std::shared_ptr<const std::string> message) override;
  void evict(const CodeHolder& holder, std::string code) override;

 private:
  using Task = std::function<void(RedisLink&)>;
  void post(Task task);
  void runWorker(std::stop_token stop);
  void runSubscriber(std::stop_token stop);
  void refreshCodes(RedisLink& link);
  void releaseAll(RedisLink& link);
  void handlePushed(const std::string& payload);
  std::string codeKey(const std::string& code) const { return prefix_ + "code:" + code; }
  std::string channel(const std::string& instance) const { return prefix_ + "instance:" + instance; }
  std::string holderPrefix(std::uint64_t connectionID) const {
    return instance_ + " " + std::to_string(connectionID) + " ";
  }

  RedisAddress address_;
  const std::string prefix_;
  const std::chrono::milliseconds ttl_;
  const std::string instance_;
  SignalingHub& hub_;
  RedisLink subscriberLink_;  // the subscriber thread's; interrupt() from stop()

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;        // guarded by mu_
  bool stopping_ = false;         // guarded by mu_
  bool subscribed_ = false;       // guarded by mu_
  std::condition_variable subscribedChanged_;
  std::jthread worker_;
  std::jthread subscriber_;
};

}  // namespace parlune::server
