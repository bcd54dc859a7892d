// The bridge server on 127.0.0.1 with real HTTP and WebSocket clients: who gets in, calls
// and their errors, calls in flight at once, events, and the page's dialogs.

#include "bridge/bridge_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/lifecycle.h"

namespace parlune {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A copy of the parts of a response the tests look at, so they outlive the connection httpGet
// opens for one request.
struct HttpReply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

using Headers = std::map<std::string, std::string>;

// Sends one blocking request over a connection of its own. Only the given headers go out, so a
// caller that wants a Host header must pass it. A failed connect, write or read throws, which
// fails the test instead of giving a reply with status 0.
HttpReply httpGet(int port, const std::string& target, const Headers& headers,
                  http::verb verb = http::verb::get) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  http::request<http::string_body> request{verb, target, 11};
  for (const auto& [name, value] : headers) request.set(name, value);
  // The body is empty, but a POST still needs a Content-Length of 0 to be well formed, and this
  // call adds it.
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  HttpReply reply;
  reply.status = response.result_int();
  reply.body = response.body();
  for (const auto& field : response) {
    // Header names are kept as the server spelled them and looked up by exact case. If a field is
    // repeated, the last value wins.
    reply.headers[std::string(field.name_string())] = std::string(field.value());
  }
  return reply;
}

// A page's WebSocket: a reader thread queues what arrives.
class PageClient {
 public:
  // Empty text when the handshake succeeded; the refusal otherwise.
  std::string connect(int port, const Headers& headers) {
    // Both the TCP connect and the handshake throw on failure, and the text of the exception
    // becomes the return value. The reader starts only after success, so a refused client has no
    // thread to join.
    try {
      ws_.next_layer().connect(
          tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
      // The decorator is stored in the stream and runs during the handshake, so it holds its own
      // copy of the headers. Since set replaces a field, a test's Host or Origin stands alone in
      // the upgrade request.
      ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers) request.set(name, value);
      }));
      const auto host =
          headers.count("Host") ? headers.at("Host") : "127.0.0.1:" + std::to_string(port);
      ws_.handshake(host, "/bridge");
    } catch (const std::exception& e) {
      return e.what();
    }
    // This thread does all the reading, one message per pass, and ends when an exception leaves
    // the loop. Both a broken connection and a text that is not JSON end it that way, and closed_
    // then wakes whoever waits in next or closedByServer.
    reader_ = std::thread([this] {
      try {
        for (;;) {
          beast::flat_buffer buffer;
          ws_.read(buffer);
          std::lock_guard lock(mu_);
          received_.push_back(Json::parse(beast::buffers_to_string(buffer.data())));
          arrived_.notify_all();
        }
      } catch (const std::exception&) {
        std::lock_guard lock(mu_);
        closed_ = true;
        arrived_.notify_all();
      }
    });
    return {};
  }

  // Shutting the socket down makes the reader's blocking read fail, so the join can finish. The
  // join has to come before the members go, because the reader uses the stream, the queue and the
  // mutex. Errors are ignored since the socket may never have been connected or may be closed
  // already.
  ~PageClient() {
    beast::error_code ignored;
    ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().socket().close(ignored);
    if (reader_.joinable()) reader_.join();
  }

  void send(const Json& message) {
    // Keeps senders from mixing their frames. It is a separate mutex from mu_, so a slow write
    // does not hold up the reader's queueing.
    std::lock_guard lock(writeMu_);
    ws_.text(true);
    ws_.write(net::buffer(message.dump()));
  }

  // The next message, or null after the time-out.
  Json next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    // Messages that arrived before the connection closed are still handed out. Once the queue is
    // empty and closed_ is set, null comes back at once, without waiting for the time-out.
    if (!arrived_.wait_for(lock, timeout, [&] { return !received_.empty() || closed_; }) ||
        received_.empty()) {
      return Json();
    }
    Json message = std::move(received_.front());
    received_.pop_front();
    return message;
  }

  bool closedByServer(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    // True at once if the connection has already ended, and false if it is still open after the
    // time-out. Messages left in the queue do not matter here.
    return arrived_.wait_for(lock, timeout, [&] { return closed_; });
  }

 private:
  // Declared before ws_, which is built on it and must be destroyed first.
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
  std::thread reader_;
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<Json> received_;  // guarded by mu_
  bool closed_ = false;        // guarded by mu_
};

// One page under two paths. Any other path gives no asset, which the server answers with 404 once
// the request has been let in.
std::optional<EmbeddedAsset> testAssets(std::string_view path) {
  if (path == "/" || path == "/index.html") {
    return EmbeddedAsset{"/index.html", "text/html; charset=utf-8", "<title>Parlune</title>"};
  }
  return std::nullopt;
}

// Starts a fresh server for each test and gets a valid cookie from it. The members are public
// because the functions in RefusedCase read them through a reference from outside the class.
class BridgeServerTest : public ::testing::Test {
 public:
  void SetUp() override {
    BoundMethodTable table;
    // The handlers count their calls so that tests can show that a refused request, or a window
    // function, never reached the table. "Throws" is the one that does not count.
    table.add("Echo", [this](const Json& args) -> Result<Json> {
      ++calls;
      return args;
    });
    table.add("Fail", [this](const Json&) -> Result<Json> {
      ++calls;
      return Error("güncelleme hatası: 500 Internal Server Error");
    });
    // Blocks until Release has run: only calls running side by side can finish this pair.
    table.add("WaitForRelease", [this](const Json&) -> Result<Json> {
      ++calls;
      std::unique_lock lock(releaseMu);
      // If the server ran calls one after another, Release could not start while this one waits.
      // The limit of 5 seconds turns that into an error answer instead of a test that hangs.
      if (!releasedCv.wait_for(lock, 5s, [&] { return released; })) return Error("never released");
      // Finishes well after Release, whose answer therefore comes first.
      lock.unlock();
      std::this_thread::sleep_for(300ms);
      return Json("released");
    });
    table.add("Release", [this](const Json&) -> Result<Json> {
      ++calls;
      std::lock_guard lock(releaseMu);
      released = true;
      releasedCv.notify_all();
      return Json("done");
    });
    table.add("Throws", [](const Json&) -> Result<Json> { throw std::runtime_error("oops"); });
    // The handlers now owned by the server point back to this fixture, so the server has to be
    // stopped before the fixture is destroyed.
    server = std::make_shared<BridgeServer>(std::move(table), testAssets);
    ASSERT_TRUE(server->start().ok());
    // The port is known only after the start, and the cookie exchange needs it to build the host
    // and origin.
    port = server->port();
    cookie = cookieFromExchange();
  }

  // Runs also after a test that stopped the server itself, so stop must bear being called twice.
  void TearDown() override { server->stop(); }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string origin() const { return "http://" + host(); }

  std::string cookieFromExchange() {
    const std::string target = server->issueLaunchURL().substr(origin().size());
    HttpReply reply = httpGet(port, target, {{"Host", host()}});
    EXPECT_EQ(reply.status, 200);
    const std::string setCookie = reply.headers["Set-Cookie"];
    // Keeps only name=value, as a browser sends it back. The attributes after the first semicolon
    // are for the browser and do not belong in a Cookie header.
    return setCookie.substr(0, setCookie.find(';'));
  }

  // The complete set that gets a page in. The refusal cases start from it and spoil one header, so
  // that this header alone explains the 403.
  Headers pageHeaders() const {
    return {{"Host", host()}, {"Origin", origin()}, {"Cookie", cookie}};
  }

  // A connected page, once the server counts it (its handshake answer may reach the
  // client a moment before the server registers the page for events).
  std::unique_ptr<PageClient> openPage() {
    // Taken before connecting, so the wait is for one page more than there were. For a second page
    // the count is 1 here and the loop runs until it is 2, or until 5 seconds have passed.
    const int before = server->connectedPages();
    auto page = std::make_unique<PageClient>();
    EXPECT_EQ(page->connect(port, pageHeaders()), "");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server->connectedPages() <= before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns the page.
    EXPECT_GT(server->connectedPages(), before);
    return page;
  }

  std::shared_ptr<BridgeServer> server;
  int port = 0;
  std::string cookie;
  // Atomic because handlers run on the server's side, at times several at once, while the test
  // reads the count.
  std::atomic<int> calls{0};
  std::mutex releaseMu;
  std::condition_variable releasedCv;
  bool released = false;  // guarded by releaseMu
};

TEST_F(BridgeServerTest, TokenExchangeSetsAnHttpOnlyStrictCookieAndLeavesTheAddress) {
  const std::string target = server->issueLaunchURL().substr(origin().size());
  HttpReply reply = httpGet(port, target, {{"Host", host()}});
  // A page of its own sends the browser on, so the next navigation is same-site and
  // carries the strict cookie (a redirect would stay cross-site after the file:// start).
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<meta http-equiv=\"refresh\" content=\"0;url=/\">"), std::string::npos)
      << reply.body;
  const std::string setCookie = reply.headers["Set-Cookie"];
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // header begins with the cookie's name.
  EXPECT_EQ(setCookie.rfind(server->cookieName() + "=", 0), 0u);
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);

  // Spent: a second visit of the same address (another user who read it) gets nothing.
  HttpReply again = httpGet(port, target, {{"Host", host()}});
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.headers.count("Set-Cookie"), 0u);

  // The server's own cookie comes second here: it must be found among others, not just at the
  // start of the header.
  HttpReply page = httpGet(port, "/", {{"Host", host()}, {"Cookie", "a=b; " + cookie}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<title>Parlune</title>");
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(httpGet(port, "/missing.js", {{"Host", host()}, {"Cookie", cookie}}).status, 404);
}

// The headers are a function, not a value, because the cases are built before any server runs. The
// port, cookie and cookie name exist only once SetUp is done.
struct RefusedCase {
  const char* name;
  std::function<Headers(const BridgeServerTest&)> headers;
  std::string target = "/";
};

class RefusedRequestTest : public BridgeServerTest,
                           public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRequestTest, HttpGets403WithoutCorsAndTheWebSocketIsRefused) {
  const Headers headers = GetParam().headers(*this);
  // The case's target matters for this plain request only; the WebSocket further down connects to
  // /bridge in every case.
  HttpReply reply = httpGet(port, GetParam().target, headers);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.headers.count("Access-Control-Allow-Origin"), 0u);
  EXPECT_EQ(reply.headers.count("Set-Cookie"), 0u);

  PageClient page;
  EXPECT_NE(page.connect(port, headers), "") << "the upgrade must be refused";
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(server->connectedPages(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedRequestTest,
    ::testing::Values(RefusedCase{"NoCookie",
                                  [](const BridgeServerTest& t) {
                                    return Headers{{"Host", t.host()}, {"Origin", t.origin()}};
                                  }},
                      RefusedCase{"WrongToken",
                                  [](const BridgeServerTest& t) {
                                    // The cookie has the right name and a wrong value, so the
                                    // refusal must come from comparing the token and not from a
                                    // missing cookie.
                                    return Headers{{"Host", t.host()},
                                                   {"Origin", t.origin()},
                                                   {"Cookie", t.server->cookieName() + "=" +
                                                                  std::string(64, '0')}};
                                  }},
                      RefusedCase{"WrongTokenInTheStartAddress",
                                  [](const BridgeServerTest& t) {
                                    return Headers{{"Host", t.host()}, {"Origin", t.origin()}};
                                  },
                                  "/?token=" + std::string(64, 'f')},
                      RefusedCase{"ForeignOrigin",
                                  [](const BridgeServerTest& t) {
                                    Headers h = t.pageHeaders();
                                    h["Origin"] = "http://evil.example";
                                    return h;
                                  }},
                      RefusedCase{"OtherLocalOrigin",
                                  [](const BridgeServerTest& t) {
                                    Headers h = t.pageHeaders();
                                    // Same address, other port. That is a different origin, so a
                                    // page served by another program on this machine is kept out
                                    // even with a valid cookie.
                                    h["Origin"] = "http://127.0.0.1:1";
                                    return h;
                                  }},
                      RefusedCase{"RebindingHostName",
                                  [](const BridgeServerTest& t) {
                                    Headers h = t.pageHeaders();
                                    h["Host"] = "evil.example:" + std::to_string(t.port);
                                    return h;
                                  }},
                      RefusedCase{"LocalhostInsteadOfTheAddress",
                                  [](const BridgeServerTest& t) {
                                    Headers h = t.pageHeaders();
                                    // The name leads to the same machine, but the server accepts
                                    // the literal address only.
                                    h["Host"] = "localhost:" + std::to_string(t.port);
                                    return h;
                                  }}),
    [](const auto& info) { return info.param.name; });

TEST_F(BridgeServerTest, WebSocketWithoutOriginIsNoPage) {
  PageClient page;
  // The same two headers are enough for a plain GET of the page, but an upgrade must also name its
  // origin.
  EXPECT_NE(page.connect(port, {{"Host", host()}, {"Cookie", cookie}}), "");
  EXPECT_EQ(server->connectedPages(), 0);
}

TEST_F(BridgeServerTest, OtherMethodsThanGetAreRefused) {
  EXPECT_EQ(httpGet(port, "/", pageHeaders(), http::verb::post).status, 403);
}

TEST_F(BridgeServerTest, CallAndErrorRoundTrips) {
  auto page = openPage();
  page->send({{"id", 1}, {"method", "Echo"}, {"args", {"Ali", 7, true}}});
  EXPECT_EQ(page->next(), (Json{{"id", 1}, {"result", {"Ali", 7, true}}}));

  // The id is a string this time: the server hands it back as it came, without demanding a number.
  page->send({{"id", "two"}, {"method", "Fail"}, {"args", Json::array()}});
  EXPECT_EQ(page->next(),
            (Json{{"id", "two"}, {"error", "güncelleme hatası: 500 Internal Server Error"}}));

  page->send({{"id", 3}, {"method", "NoSuchMethod"}, {"args", Json::array()}});
  EXPECT_EQ(page->next()["error"], "unknown method NoSuchMethod");

  // The exception must become an error answer to this call; the calls after it show that the
  // connection survives. The missing args do not keep the method from being run.
  page->send({{"id", 4}, {"method", "Throws"}});
  EXPECT_EQ(page->next()["error"], "Throws failed: oops");

  page->send({{"id", 5}});
  EXPECT_EQ(page->next()["error"], "the call names no method");

  // A message that is not a call object is ignored; the connection stays usable.
  page->send("not a call");
  // The next message to arrive is the answer to id 6, which also shows that the text before it got
  // no answer of its own.
  page->send({{"id", 6}, {"method", "Echo"}, {"args", Json::array()}});
  EXPECT_EQ(page->next(), (Json{{"id", 6}, {"result", Json::array()}}));
}

TEST_F(BridgeServerTest, CallsRunSideBySideAndAnswerInTheOrderTheyFinish) {
  auto page = openPage();
  page->send({{"id", 1}, {"method", "WaitForRelease"}, {"args", Json::array()}});
  page->send({{"id", 2}, {"method", "Release"}, {"args", Json::array()}});
  // Id 1 was sent first but waits for the flag. Id 2 sets it and answers "done" at once, while id
  // 1 sleeps another 300 ms, so the answers arrive as 2, then 1.
  const Json first = page->next();
  const Json second = page->next();
  EXPECT_EQ(first, (Json{{"id", 2}, {"result", "done"}}));
  EXPECT_EQ(second, (Json{{"id", 1}, {"result", "released"}}));
}

TEST_F(BridgeServerTest, ManyCallsFromTwoPagesAllComeBackToTheirOwnPage) {
  auto a = openPage();
  auto b = openPage();
  constexpr int kCalls = 50;
  // Both pages use the same ids, 0 to 49, so an id alone does not tell whose answer it is. The "a"
  // or "b" in the arguments shows an answer sent to the wrong page.
  for (int i = 0; i < kCalls; ++i) {
    a->send({{"id", i}, {"method", "Echo"}, {"args", {"a", i}}});
    b->send({{"id", i}, {"method", "Echo"}, {"args", {"b", i}}});
  }
  for (auto* page : {a.get(), b.get()}) {
    // Answers may come in any order, so the ids are collected in a set. 50 answers with 50
    // different ids mean that none was lost or doubled.
    std::set<int> seen;
    for (int i = 0; i < kCalls; ++i) {
      const Json reply = page->next();
      ASSERT_TRUE(reply.is_object());
      EXPECT_EQ(reply["result"][0], page == a.get() ? "a" : "b");
      EXPECT_EQ(reply["result"][1], reply["id"]);
      seen.insert(reply["id"].get<int>());
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCalls));
  }
}

TEST_F(BridgeServerTest, WindowFunctionsGoToTheWindowNotTheMethodTable) {
  // Its calls list is separate from the fixture's counter of the same name, which is checked at
  // the end to show that the method table was not used.
  struct RecordingWindow : WindowFunctions {
    std::vector<std::string> calls;
    void setSize(int w, int h) override {
      calls.push_back(std::to_string(w) + "x" + std::to_string(h));
    }
    void quit() override { calls.push_back("quit"); }
  };
  auto window = std::make_shared<RecordingWindow>();
  server->setWindowFunctions(window);
  auto page = openPage();
  page->send({{"id", 1}, {"method", "runtime:WindowSetSize"}, {"args", {500, 78}}});
  EXPECT_EQ(page->next(), (Json{{"id", 1}, {"result", nullptr}}));
  // Arguments are counted from 1 in the error text. The refused call must not reach the window, so
  // the recorded list holds only "500x78" and "quit".
  page->send({{"id", 2}, {"method", "runtime:WindowSetSize"}, {"args", {"wide", 78}}});
  EXPECT_EQ(page->next()["error"], "runtime:WindowSetSize: argument 1 must be an integer");
  page->send({{"id", 3}, {"method", "runtime:WindowTitle"}});
  EXPECT_EQ(page->next()["result"], "Parlune");
  page->send({{"id", 4}, {"method", "runtime:Quit"}});
  EXPECT_EQ(page->next()["id"], 4);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"500x78", "quit"}));
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(BridgeServerTest, EventsReachEveryPageOnlyOnceStartupHasSetTheContext) {
  LaunchConfig config;
  App app(config);
  auto a = openPage();
  auto b = openPage();
  // If this went out, it would be the first message in both queues, and the check for myId below
  // would meet an empty object.
  app.emit("state:update", Json::object());  // no context yet: nothing is sent

  // The steps of other areas stand in with fixed answers.
  struct FixedSteps : LifecycleSteps {
    void initTray() override {}
    void removeTrayIcon() override {}
    void startWidgetOfferSession() override {}
    Status initializeDeviceIdentity() override { return Status::success(); }
    Status loadDeviceDirectory() override { return Status::success(); }
    ConnectionState getState() override {
      ConnectionState state;
      state.MyID = "ABCD2345";
      state.Status = "idle";
      return state;
    }
    DeviceDirectory getDeviceDirectory() override {
      DeviceDirectory directory;
      // An empty list that is present, unlike an absent one, is what the page must receive as []
      // in the devices event.
      directory.savedDevices.emplace();
      directory.recentDevices.emplace();
      return directory;
    }
    Status startWidgetControlServer() override { return Status::success(); }
    void checkForRequiredUpdate() override {}
    void startDesktopHeartbeat() override {}
    void requestServiceHandoffIfAvailable() override {}
    void connectToSignalingServer(std::stop_token) override {}
    void launchServiceUpdateChecker() override {}
    void disconnectWithPeer(const std::string&) override {}
    void closeSignalingConnection() override {}
    void releaseDesktopOwnership() override {}
    void clearLocalRuntimeRecord() override {}
  } steps;
  ProcessLifecycle lifecycle(app, steps);
  lifecycle.startup(server);

  for (auto* page : {a.get(), b.get()}) {
    const Json state = page->next();
    EXPECT_EQ(state["event"], "state:update");
    EXPECT_EQ(state["arg"]["myId"], "ABCD2345");
    const Json devices = page->next();
    EXPECT_EQ(devices["event"], "devices:update");
    EXPECT_EQ(devices["arg"]["savedDevices"], Json::array());
  }
  lifecycle.shutdown();
}

TEST_F(BridgeServerTest, EventsWithInvalidUtf8StillArrive) {
  auto page = openPage();
  // The byte 0xFF cannot occur in UTF-8, and JSON text has to be UTF-8. It is replaced by U+FFFD,
  // the bytes EF BF BD, so one bad byte does not cost the page the whole event.
  server->emit("screen:status", Json(std::string("bad \xff byte")));
  const Json event = page->next();
  EXPECT_EQ(event["event"], "screen:status");
  EXPECT_EQ(event["arg"], "bad \xef\xbf\xbd byte");
}

TEST_F(BridgeServerTest, DialogIsAnsweredByThePageEvenOneThatConnectsLater) {
  MessageDialogOptions options;
  options.type = "question";
  options.title = "Güncelleme";
  options.message = "Güncelleme gerekiyor. Şimdi yapmak ister misiniz?";
  options.buttons = {"Evet", "Hayir"};
  options.defaultButton = "Evet";
  options.cancelButton = "Hayir";
  // The call blocks until a page answers, so it needs a thread of its own while the test plays the
  // page.
  auto answer = std::async(std::launch::async, [&] { return server->messageDialog(options); });
  // Gives the dialog time to be asked while no page is connected, so that openPage is the later
  // page.
  std::this_thread::sleep_for(100ms);
  auto page = openPage();
  const Json request = page->next();
  ASSERT_EQ(request["kind"], "dialog");
  EXPECT_EQ(request["payload"]["title"], "Güncelleme");
  EXPECT_EQ(request["payload"]["buttons"], (Json{"Evet", "Hayir"}));
  // The number from the request goes back under "reply", which lets the server match the answer to
  // the waiting dialog and tell it from a method call.
  page->send({{"reply", request["request"]}, {"result", "Hayir"}});
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "Hayir");
}

TEST_F(BridgeServerTest, UnansweredRequestTimesOutAndStopFailsWaitingOnes) {
  auto page = openPage();
  // The page is connected but never answers, so this returns through its own limit of 200 ms.
  auto timedOut = server->requestPage("dialog", Json::object(), 200ms);
  ASSERT_FALSE(timedOut.ok());
  EXPECT_EQ(timedOut.error(), "dialog: no answer from the window in time");

  // Its limit of 30 seconds is far beyond the 5 seconds waited below, so only stop can make the
  // result ready in time.
  auto waiting = std::async(std::launch::async,
                            [&] { return server->requestPage("dialog", Json::object(), 30s); });
  std::this_thread::sleep_for(100ms);
  server->stop();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), "the window was closed");
  EXPECT_TRUE(page->closedByServer());
}

}  // namespace
}  // namespace parlune
