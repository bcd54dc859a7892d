/*
 * Keeps in Redis which connection of which instance holds each code, and carries messages between
 * instances by publish and subscribe. claim, release, forward and evict only queue a task; one
 * worker thread runs the tasks in order on its own link, and a second thread waits on another link
 * for what is published to this instance. Checks of a code's holder run as Lua scripts, because
 * Redis runs a script as one step and no other instance can come between the look and the change.
 * Keys expire unless the worker refreshes them, so the codes of an instance that died become free
 * again.
 */
#include "redis_bus.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <charconv>

#include "server_log.h"

namespace parlune::server {
namespace {

using namespace std::chrono_literals;

// Bounds connecting on both links, and each read and write on the worker's link.
constexpr auto kCommandTimeout = 5s;
constexpr auto kReconnectPause = 1s;
// The most refresh commands sent before their replies are read, which bounds the memory a refresh
// takes.
constexpr std::size_t kPipelineBatch = 1000;

// Takes the code if it is free or held by the same installation; answers {1, previous
// holder or ""} or {0, holder}.
constexpr const char* kClaimScript = R"lua(
local cur = redis.call('GET', KEYS[1])
if cur then
  local tag = string.match(cur, '^%S+ %S+ (%S+)$')
  if tag ~= ARGV[2] then return {0, cur} end
end
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[3])
return {1, cur or ''}
)lua";

// Keeps the code alive while this connection holds it; puts it back if it expired
// meanwhile; answers 0 when another connection holds it now.
constexpr const char* kRefreshScript = R"lua(
local cur = redis.call('GET', KEYS[1])
if not cur then
  redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[3])
  return 1
end
if string.sub(cur, 1, #ARGV[1]) == ARGV[1] then
  redis.call('PEXPIRE', KEYS[1], ARGV[3])
  return 1
end
return 0
)lua";

// Deletes the code only while this connection holds it, so a late release cannot remove a newer
// holder's entry. The prefix compared must end with the space before the tag; otherwise connection
// 1 would also match the entry of connection 12.
constexpr const char* kReleaseScript = R"lua(
local cur = redis.call('GET', KEYS[1])
if cur and string.sub(cur, 1, #ARGV[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0
)lua";

// Publishes to the holder's channel; answers the number of receivers (0: nobody holds it).
constexpr const char* kForwardScript = R"lua(
local cur = redis.call('GET', KEYS[1])
if not cur then return 0 end
local instance = string.match(cur, '^(%S+)')
return redis.call('PUBLISH', ARGV[1] .. instance, ARGV[2])
)lua";

// Copies the whole reply tree, so the caller can free hiredis's own reply at once. Text is taken
// by length and may hold zero bytes; a nil reply becomes an empty text.
RedisLink::Reply convert(const redisReply* r) {
  RedisLink::Reply out;
  out.type = r->type;
  out.integer = r->integer;
  if (r->str) out.text.assign(r->str, r->len);
  for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(convert(r->element[i]));
  return out;
}

// The id becomes the first word of a holder entry and part of a channel name, so it must not
// contain a space.
std::string randomInstanceID() {
  const std::string code = SignalingHub::randomCode() + SignalingHub::randomCode();
  std::string id;
  for (char c : code) id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

// Reads "<instance> <connection> <tag>": "ab12 7 x" gives instance ab12 and connection 7. Without
// a second space the length computed from npos is huge, and substr cuts it to the rest of the
// value.
std::optional<CodeHolder> parseHolder(const std::string& value) {
  const auto first = value.find(' ');
  if (first == std::string::npos) return std::nullopt;
  const auto second = value.find(' ', first + 1);
  CodeHolder holder;
  holder.instance = value.substr(0, first);
  const std::string id = value.substr(first + 1, second - first - 1);
  if (std::from_chars(id.data(), id.data() + id.size(), holder.connectionID).ec != std::errc()) {
    return std::nullopt;
  }
  return holder;
}

}  // namespace

Result<RedisAddress> parseRedisUrl(const std::string& url) {
  RedisAddress address;
  std::string rest = url;
  if (rest.rfind("redis://", 0) == 0) rest = rest.substr(8);
  // The last @ is the divider, so a password may contain one itself.
  if (const auto at = rest.rfind('@'); at != std::string::npos) {
    const std::string credentials = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const auto colon = credentials.find(':');
    if (colon == std::string::npos) {
      address.password = credentials;
    } else {
      address.user = credentials.substr(0, colon);
      address.password = credentials.substr(colon + 1);
    }
  }
  if (const auto slash = rest.find('/'); slash != std::string::npos) {
    const std::string db = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    if (!db.empty() &&
        std::from_chars(db.data(), db.data() + db.size(), address.database).ec != std::errc()) {
      return Error("bad database number in the Redis URL");
    }
  }
  if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    if (std::from_chars(port.data(), port.data() + port.size(), address.port).ec != std::errc() ||
        address.port <= 0 || address.port > 65535) {
      return Error("bad port in the Redis URL");
    }
  }
  if (!rest.empty()) address.host = rest;
  return address;
}

RedisLink::~RedisLink() { disconnect(); }

void RedisLink::disconnect() {
  std::lock_guard lock(fdMu_);
  if (context_) redisFree(context_);
  context_ = nullptr;
}

// Called from another thread to end a blocking read. It only shuts the socket down and leaves
// freeing the context to the thread that uses it; the lock keeps disconnect() from freeing it
// meanwhile.
void RedisLink::interrupt() {
  std::lock_guard lock(fdMu_);
  if (context_ && context_->fd >= 0) ::shutdown(context_->fd, SHUT_RDWR);
}

Status RedisLink::ensureConnected() {
  if (context_) return {};
  // After a failed attempt calls fail at once for a second, so a queue of tasks does not wait out
  // the connect time-out one by one.
  if (std::chrono::steady_clock::now() < retryAfter_) return Error("redis unreachable");
  const timeval timeout{static_cast<time_t>(kCommandTimeout.count()), 0};
  redisContext* c = redisConnectWithTimeout(address_.host.c_str(), address_.port, timeout);
  if (!c || c->err) {
    std::string error = c ? c->errstr : "out of memory";
    if (c) redisFree(c);
    retryAfter_ = std::chrono::steady_clock::now() + kReconnectPause;
    return Error("redis " + address_.display() + ": " + error);
  }
  redisSetTimeout(c, timeval{static_cast<time_t>(readTimeout_.count()), 0});
  {
    // Only storing the pointer needs the lock, as interrupt() reads it from another thread.
    // Connecting may block for seconds and is done outside it.
    std::lock_guard lock(fdMu_);
    context_ = c;
  }
  std::vector<std::vector<std::string>> setup;
  if (!address_.password.empty()) {
    setup.push_back(address_.user.empty()
                        ? std::vector<std::string>{"AUTH", address_.password}
                        : std::vector<std::string>{"AUTH", address_.user, address_.password});
  }
  if (address_.database != 0) setup.push_back({"SELECT", std::to_string(address_.database)});
  if (!setup.empty()) {
    // run() calls ensureConnected() again, which returns at once because context_ is already set;
    // storing it after the setup would recurse without end.
    auto replies = run(setup);
    if (!replies) return Error(replies.error());
    // A refused AUTH or SELECT arrives as an ordinary reply, not as a failed run(), so it has to
    // be looked for here. The link is dropped, or later calls would use it without the login or on
    // the wrong database.
    for (const Reply& reply : *replies) {
      if (reply.type == REDIS_REPLY_ERROR) {
        disconnect();
        retryAfter_ = std::chrono::steady_clock::now() + kReconnectPause;
        return Error("redis " + address_.display() + ": " + reply.text);
      }
    }
  }
  return {};
}

// Queues all the commands, then reads one reply for each in the same order; the first read also
// sends them. An error reply to a single command is returned like any other, so callers must check
// its type.
Result<std::vector<RedisLink::Reply>> RedisLink::run(
    const std::vector<std::vector<std::string>>& commands) {
  if (Status status = ensureConnected(); !status) return Error(status.error());
  for (const auto& command : commands) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& arg : command) {
      argv.push_back(arg.data());
      lengths.push_back(arg.size());
    }
    // Lengths are passed along, so arguments may hold spaces, line breaks or zero bytes.
    redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data());
  }
  std::vector<Reply> replies;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(context_, &raw) != REDIS_OK || !raw) {
      // The text is copied first, since disconnect() frees the context that holds it. A hiredis
      // context cannot be used after an error, and commands of the batch may already have taken
      // effect.
      std::string error = context_->errstr;
      disconnect();
      return Error("redis " + address_.display() + ": " + error);
    }
    replies.push_back(convert(static_cast<redisReply*>(raw)));
    freeReplyObject(raw);
  }
  return replies;
}

Result<RedisLink::Reply> RedisLink::run(const std::vector<std::string>& command) {
  auto replies = run(std::vector<std::vector<std::string>>{command});
  if (!replies) return Error(replies.error());
  return std::move(replies->front());
}

// Does not reconnect by itself: a new connection would have no subscription, so runSubscriber()
// has to start over.
Result<RedisLink::Reply> RedisLink::readPushed() {
  if (!context_) return Error("not connected");
  void* raw = nullptr;
  if (redisGetReply(context_, &raw) != REDIS_OK || !raw) {
    std::string error = context_->errstr;
    disconnect();
    return Error(error);
  }
  Reply reply = convert(static_cast<redisReply*>(raw));
  freeReplyObject(raw);
  return reply;
}

// The subscriber's link gets a read time-out of 0, which means waiting without limit, as messages
// may be far apart.
RedisBus::RedisBus(RedisAddress address, std::string prefix, std::chrono::seconds ttl,
                   SignalingHub& hub)
    : address_(address),
      prefix_(std::move(prefix)),
      ttl_(ttl),
      instance_(randomInstanceID()),
      hub_(hub),
      subscriberLink_(std::move(address), std::chrono::seconds(0)) {}

RedisBus::~RedisBus() { stop(); }

// Waits until the subscription stands, so that messages for this instance have a receiver before
// it is reported as started. On a time-out both threads keep trying until stop().
Status RedisBus::start() {
  worker_ = std::jthread([this](std::stop_token stop) { runWorker(stop); });
  subscriber_ = std::jthread([this](std::stop_token stop) { runSubscriber(stop); });
  std::unique_lock lock(mu_);
  if (!subscribedChanged_.wait_for(lock, 5s, [this] { return subscribed_; })) {
    return Error("redis " + address_.display() + " not reachable");
  }
  return {};
}

// The worker ends first: it runs the tasks still queued and releases the codes. A second call
// returns at once, so the destructor may follow an explicit stop().
void RedisBus::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (subscriber_.joinable()) {
    // The request comes before the interrupt, so that the subscriber finds it when its read fails
    // and does not subscribe again.
    subscriber_.request_stop();
    subscriberLink_.interrupt();
    subscriber_.join();
  }
}

void RedisBus::post(Task task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void RedisBus::runWorker(std::stop_token) {
  RedisLink link(address_, kCommandTimeout);
  // Three refreshes fit into one lifetime: with 90 seconds they come every 30, so a failed one can
  // be made up for before the keys expire.
  const auto refreshEvery = ttl_ / 3;
  auto nextRefresh = std::chrono::steady_clock::now() + refreshEvery;
  for (;;) {
    std::deque<Task> batch;
    bool stopping = false;
    {
      std::unique_lock lock(mu_);
      wake_.wait_until(lock, nextRefresh, [this] { return stopping_ || !tasks_.empty(); });
      // The batch is taken out under the lock and run without it, so that callers of post() are
      // not held up by Redis and a task may itself post another. The stop flag is read under the
      // same lock, so tasks posted before the stop run before the codes are released.
      batch.swap(tasks_);
      stopping = stopping_;
    }
    for (Task& task : batch) task(link);
    if (stopping) {
      releaseAll(link);
      return;
    }
    if (std::chrono::steady_clock::now() >= nextRefresh) {
      refreshCodes(link);
      nextRefresh = std::chrono::steady_clock::now() + refreshEvery;
    }
  }
}

void RedisBus::runSubscriber(std::stop_token stop) {
  // Set once a failure is logged and cleared by a successful subscription, so a long outage gives
  // one line instead of one for each attempt.
  bool reported = false;
  while (!stop.stop_requested()) {
    auto reply = subscriberLink_.run({"SUBSCRIBE", channel(instance_)});
    if (reply && reply->type == REDIS_REPLY_ARRAY) {
      logLine("redis: instance " + instance_ + " subscribed at " + address_.display());
      reported = false;
      {
        std::lock_guard lock(mu_);
        subscribed_ = true;
      }
      subscribedChanged_.notify_all();
      for (;;) {
        auto pushed = subscriberLink_.readPushed();
        if (!pushed) {
          if (!stop.stop_requested()) logLine("redis: subscription lost: " + pushed.error());
          break;
        }
        // Redis pushes a published message as three elements: the word message, the channel and
        // the payload.
        if (pushed->type == REDIS_REPLY_ARRAY && pushed->elements.size() == 3 &&
            pushed->elements[0].text == "message") {
          handlePushed(pushed->elements[2].text);
        }
      }
      std::lock_guard lock(mu_);
      subscribed_ = false;
    } else if (!reported && !stop.stop_requested()) {
      logLine("redis: cannot subscribe: " + (reply ? reply->text : reply.error()));
      reported = true;
    }
    // An error reply leaves the connection open, so it is closed here and each round starts on a
    // fresh one.
    subscriberLink_.disconnect();
    // A pause of one second in ten steps, so that a stop is noticed within about a tenth of a
    // second.
    for (int i = 0; i < 10 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
  }
}

// Takes apart what forward() and evict() published; a payload of another shape is dropped. Only
// the part before the first line break is split, so the message may contain line breaks: "D B7
// A3", a line break and the message go to B7 from A3.
void RedisBus::handlePushed(const std::string& payload) {
  if (payload.size() < 2 || payload[1] != ' ') return;
  if (payload[0] == 'D') {
    // "D <to> <from or ->\n<message>"
    const auto lineEnd = payload.find('\n');
    if (lineEnd == std::string::npos) return;
    const std::string head = payload.substr(2, lineEnd - 2);
    const auto space = head.find(' ');
    if (space == std::string::npos) return;
    std::string from = head.substr(space + 1);
    if (from == "-") from.clear();
    hub_.deliverLocal(head.substr(0, space), from,
                      std::make_shared<const std::string>(payload.substr(lineEnd + 1)));
  } else if (payload[0] == 'E') {
    // "E <code> <connection>"
    const std::string rest = payload.substr(2);
    const auto space = rest.find(' ');
    if (space == std::string::npos) return;
    std::uint64_t id = 0;
    const std::string number = rest.substr(space + 1);
    if (std::from_chars(number.data(), number.data() + number.size(), id).ec != std::errc()) return;
    hub_.evictLocal(rest.substr(0, space), id, kReplacedReason);
  }
}

void RedisBus::claim(std::string preferredCode, std::string installTag, std::uint64_t connectionID,
                     std::function<void(ClaimOutcome)> done) {
  post([this, preferredCode = std::move(preferredCode), installTag = std::move(installTag),
        connectionID, done = std::move(done)](RedisLink& link) {
    ClaimOutcome outcome;
    const std::string value = holderPrefix(connectionID) + installTag;
    const std::string ttl = std::to_string(ttl_.count());
    // The script hands a held code over only when the install tags match, and the earlier
    // connection is then reported as replaced. An entry with an empty tag matches nobody, since
    // the script's pattern needs a tag. A refusal is no error: it falls through to a fresh code.
    if (!preferredCode.empty()) {
      auto reply =
          link.run({"EVAL", kClaimScript, "1", codeKey(preferredCode), value, installTag, ttl});
      if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements.size() != 2) {
        outcome.error = reply ? reply->text : reply.error();
        done(std::move(outcome));
        return;
      }
      if (reply->elements[0].integer == 1) {
        outcome.code = preferredCode;
        if (!reply->elements[1].text.empty()) outcome.replaced = parseHolder(reply->elements[1].text);
        done(std::move(outcome));
        return;
      }
    }
    // SET with NX answers with a status when the code was free and with nil when it was taken; nil
    // leads to another random code. The bound keeps a crowded code space from holding the worker
    // up forever.
    for (int attempt = 0; attempt < 32; ++attempt) {
      const std::string code = SignalingHub::randomCode();
      auto reply = link.run({"SET", codeKey(code), value, "NX", "PX", ttl});
      if (!reply || reply->type == REDIS_REPLY_ERROR) {
        outcome.error = reply ? reply->text : reply.error();
        done(std::move(outcome));
        return;
      }
      if (reply->type == REDIS_REPLY_STATUS) {
        outcome.code = code;
        done(std::move(outcome));
        return;
      }
    }
    outcome.error = "no free code found";
    done(std::move(outcome));
  });
}

// The result is ignored: if the release fails, the key still expires by itself.
void RedisBus::release(std::string code, std::uint64_t connectionID) {
  post([this, code = std::move(code), connectionID](RedisLink& link) {
    (void)link.run({"EVAL", kReleaseScript, "1", codeKey(code), holderPrefix(connectionID)});
  });
}

void RedisBus::forward(std::string toCode, std::string fromCode,
                       std::shared_ptr<const std::string> message) {
  post([this, toCode = std::move(toCode), fromCode = std::move(fromCode),
        message = std::move(message)](RedisLink& link) {
    std::string published = "D " + toCode + " " + (fromCode.empty() ? "-" : fromCode) + "\n";
    published += *message;
    auto reply =
        link.run({"EVAL", kForwardScript, "1", codeKey(toCode), prefix_ + "instance:", published});
    // An unknown code, a holder whose instance no longer listens and a failed Redis call all end
    // the same way, so the sender hears back in each case.
    if (!reply || reply->type != REDIS_REPLY_INTEGER || reply->integer == 0) {
      hub_.peerNotFound(fromCode, toCode);
    }
  });
}

void RedisBus::evict(const CodeHolder& holder, std::string code) {
  // Names the connection as well as the code, because the code may have a newer holder by the time
  // this arrives.
  post([this, holder, code = std::move(code)](RedisLink& link) {
    (void)link.run({"PUBLISH", channel(holder.instance),
                    "E " + code + " " + std::to_string(holder.connectionID)});
  });
}

void RedisBus::refreshCodes(RedisLink& link) {
  const auto codes = hub_.localCodes();
  const std::string ttl = std::to_string(ttl_.count());
  // 2500 codes go out as 0 to 999, 1000 to 1999 and 2000 to 2499. When a batch fails the rest is
  // left to the next refresh.
  for (std::size_t start = 0; start < codes.size(); start += kPipelineBatch) {
    const std::size_t end = std::min(codes.size(), start + kPipelineBatch);
    std::vector<std::vector<std::string>> commands;
    for (std::size_t i = start; i < end; ++i) {
      const auto& c = codes[i];
      const std::string prefix = holderPrefix(c.connectionID);
      commands.push_back({"EVAL", kRefreshScript, "1", codeKey(c.code), prefix,
                          prefix + c.installTag, ttl});
    }
    auto replies = link.run(commands);
    if (!replies) {
      logLine("redis: presence refresh failed: " + replies.error());
      return;
    }
    for (std::size_t i = start; i < end; ++i) {
      const auto& reply = (*replies)[i - start];
      // Only a clear 0 means that another connection holds the code. An error reply says nothing
      // about the holder, so the local connection stays.
      if (reply.type == REDIS_REPLY_INTEGER && reply.integer == 0) {
        hub_.evictLocal(codes[i].code, codes[i].connectionID, "code registered by another connection");
      }
    }
  }
}

// Runs as the worker's last step, so the codes are free at once instead of after their lifetime.
// With no codes it does not touch Redis, as even an empty run() would connect.
void RedisBus::releaseAll(RedisLink& link) {
  const auto codes = hub_.localCodes();
  std::vector<std::vector<std::string>> commands;
  for (const auto& c : codes) {
    commands.push_back({"EVAL", kReleaseScript, "1", codeKey(c.code), holderPrefix(c.connectionID)});
  }
  if (!commands.empty()) (void)link.run(commands);
}

}  // namespace parlune::server
