/*
 * Starts a headless browser and talks to it in JSON messages, each ended by a zero byte, over two
 * pipes. The constructor starts the process, finds or creates a page and attaches to it;
 * evaluate() then sends scripts to that page's session. All traffic goes through call(), which
 * writes one request and reads until the reply with the same id arrives, so calls must not
 * overlap. Errors carry the browser's log where the process itself may have failed.
 */
#include "support/chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace parlune::testing {

// The state is checked before listening: if gathering is already complete, no further event would
// come to resolve the promise.
const char* const kAwaitIceGatheringComplete = R"JS(
  await new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') resolve();
    });
  });
)JS";

// Yields 0 while no inbound audio stream is in the statistics. The expression is a promise, which
// evaluate() awaits.
const char* const kAudioPacketsScript = R"JS((async () => {
  const stats = await pc.getStats();
  let packets = 0;
  stats.forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'audio') packets = r.packetsReceived; });
  return packets;
})())JS";

HeadlessChromium::HeadlessChromium() {
  int commands[2];  // we write, the browser reads on fd 3
  int replies[2];   // the browser writes on fd 4, we read
  // Close-on-exec keeps our pipe ends out of the browser, where a stray copy would hide the end of
  // file. The duplicates made for fds 3 and 4 below do not inherit the flag.
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> args = {"/usr/bin/chromium",
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   // Pages analyse received sound without a user gesture.
                                   "--autoplay-policy=no-user-gesture-required",
                                   "--disable-features=WebRtcHideLocalIpsWithMdns",
                                   "--user-data-dir=" + folder_.file("profile"),
                                   "--remote-debugging-pipe",
                                   "about:blank"};
  std::vector<char*> raw;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string logFile = folder_.file("chromium.log");
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Standard error joins the log, so this has to follow the opening of fd 1.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
  posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(commands[0]);
  ::close(replies[1]);
  toBrowser_ = commands[1];
  fromBrowser_ = replies[0];
  if (spawned != 0) throw std::runtime_error("/usr/bin/chromium could not be started");
  pid_ = pid;

  // The first call also waits for the browser to start up, hence the generous time limit.
  const auto targets = call("Target.getTargets", Json::object(), "", std::chrono::seconds(30));
  std::string pageId;
  for (const auto& target : targets.value("targetInfos", Json::array())) {
    if (target.value("type", "") == "page") pageId = target.value("targetId", "");
  }
  if (pageId.empty()) {
    pageId = call("Target.createTarget", Json{{"url", "about:blank"}}, "", std::chrono::seconds(30))
                 .value("targetId", "");
  }
  // With flatten, the page's messages share this pipe and are told apart by a sessionId member
  // beside the id.
  sessionId_ = call("Target.attachToTarget", Json{{"targetId", pageId}, {"flatten", true}}, "",
                    std::chrono::seconds(30))
                   .value("sessionId", "");
  if (sessionId_.empty()) throw std::runtime_error("Chromium opened no page: " + log());
}

HeadlessChromium::~HeadlessChromium() {
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Up to 100 polls of 20 ms allow about two seconds for a normal exit. If the loop has reaped
    // the child, the waitpid after it returns -1 rather than 0, and nothing is killed.
    for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
}

std::string HeadlessChromium::log() const {
  return readFile(folder_.file("chromium.log"));
}

Json HeadlessChromium::call(const std::string& method, const Json& params,
                            const std::string& sessionId, std::chrono::milliseconds timeout) {
  const int id = nextId_++;
  Json message = {{"id", id}, {"method", method}, {"params", params}};
  // Without a session the command goes to the browser itself, as the constructor's calls do.
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  std::string text = message.dump();
  text.push_back('\0');
  // A pipe may take only part of a long message, so the rest is sent in further rounds.
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::write(toBrowser_, text.data() + sent, text.size() - sent);
    if (n <= 0) throw std::runtime_error("Chromium's pipe is closed: " + log());
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Events and replies to other calls are skipped.
    for (auto end = received_.find('\0'); end != std::string::npos; end = received_.find('\0')) {
      // Parsing without exceptions turns malformed text into a discarded value, which the object
      // check below skips.
      const Json reply = Json::parse(received_.substr(0, end), nullptr, false);
      received_.erase(0, end + 1);
      // Events have no id and read as 0, which never matches because ids start at 1. A late reply
      // to a call that timed out has an older id and is dropped too.
      if (!reply.is_object() || reply.value("id", 0) != id) continue;
      if (reply.contains("error")) {
        throw std::runtime_error(method + " failed: " + reply["error"].dump());
      }
      return reply.value("result", Json::object());
    }
    // The time left is computed anew each round, so a steady flow of events cannot extend the
    // wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(method + " timed out");
    pollfd fd{fromBrowser_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fromBrowser_, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("Chromium went away: " + log());
    // A read may end in the middle of a message; the remainder stays in received_ for the next
    // round or the next call.
    received_.append(buffer, static_cast<std::size_t>(n));
  }
}

Json HeadlessChromium::evaluate(const std::string& expression, std::chrono::milliseconds timeout) {
  // The extra five seconds extend only the wait for the reply; the script itself is given no time
  // limit.
  const Json result =
      call("Runtime.evaluate",
           Json{{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
           sessionId_, timeout + std::chrono::seconds(5));
  // A script that throws still gets a successful protocol reply, so call() does not notice it.
  if (result.contains("exceptionDetails")) {
    throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
  }
  // A script that yields undefined has no value member and comes back as JSON null.
  return result.value("result", Json::object()).value("value", Json());
}

}  // namespace parlune::testing
