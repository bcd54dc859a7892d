// A widget's input that fails locally goes to its owner's control server over real HTTP
// on a Unix-domain socket; the server here stands in for that control server.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "session/remote_input_message.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using local = asio::local::stream_protocol;

struct Received {
  std::string method;
  std::string target;
  std::string contentType;
  std::string body;
};

// One-request-at-a-time HTTP server on a Unix-domain socket with a scripted answer.
class ControlServerStandIn {
 public:
  // The acceptor is bound and listening before the thread starts, so a client can connect as soon
  // as the constructor returns; its connection waits in the queue until serve() accepts it.
  explicit ControlServerStandIn(http::status status, std::chrono::milliseconds delay = {})
      : acceptor_(io_, local::endpoint(folder_.file("control.sock"))),
        status_(status),
        delay_(delay) {
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  // Stop is requested before the last connection is made, so the accept it wakes sees the request
  // and serve() returns. The error codes are dropped because a destructor must not throw. thread_
  // joins afterwards, when the members are destroyed.
  ~ControlServerStandIn() {
    thread_.request_stop();
    beast::error_code ignored;
    acceptor_.close(ignored);
    // Unblock accept() with one last connection.
    local::socket poke(io_);
    poke.connect(local::endpoint(socketPath()), ignored);
  }

  std::string socketPath() const { return folder_.file("control.sock"); }
  // Returns a copy made under the lock, since the server thread may still be appending.
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  // Handles one request per connection; the socket closes at the end of each round.
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      local::socket socket(io_);
      beast::error_code error;
      acceptor_.accept(socket, error);
      if (error || stop.stop_requested()) return;
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, error);
      // A connection that yields no readable request is left out of the record, and the next one
      // is served.
      if (error) continue;
      {
        // Recorded before the delay and the answer: a client that has its answer can rely on the
        // request being in received(), so tests need no waiting. The lock is released before the
        // sleep.
        std::lock_guard lock(mu_);
        received_.push_back({std::string(request.method_string()), std::string(request.target()),
                             std::string(request[http::field::content_type]), request.body()});
      }
      std::this_thread::sleep_for(delay_);
      http::response<http::string_body> response(status_, 11);
      // A 204 answer must not carry a body. The other statuses get a text that the tests can tell
      // apart from the status line.
      response.body() = status_ == http::status::no_content ? "" : "injection failed here";
      response.prepare_payload();
      // A client that gave up during the delay makes this fail; the error is not looked at and the
      // loop goes on.
      http::write(socket, response, error);
    }
  }

  // Order matters: the acceptor's path comes from folder_ and its context is io_, so both precede
  // it. thread_ is last, so it is joined while everything it uses still exists.
  testing::TempDir folder_;
  asio::io_context io_;
  local::acceptor acceptor_;
  http::status status_;
  std::chrono::milliseconds delay_;
  std::mutex mu_;
  std::vector<Received> received_;  // guarded by mu_
  std::jthread thread_;
};

// A widget of the given owner URL whose own injection always fails.
struct FailingWidget {
  explicit FailingWidget(const std::string& controlSocket)
      : app(config(controlSocket), platform()) {}
  // Static, so a test can use the same widget configuration with an input layer that works.
  static LaunchConfig config(const std::string& controlSocket) {
    LaunchConfig c;
    c.widget = true;
    c.widgetControlSocket = controlSocket;
    return c;
  }
  Platform platform() {
    // Cursor, absolute and key injection all fail, so the move, button and key messages of these
    // tests all take the fallback path.
    input->failCursorWith("secure desktop");
    input->failAbsoluteWith("secure desktop");
    input->failKeysWith("secure desktop");
    Platform p;
    p.display = std::make_shared<FakeDisplayLayer>(std::vector<DisplayBounds>{{0, 0, 800, 600}});
    p.input = input;
    return p;
  }
  // Must stay above `app`: platform() runs while app is being initialized and already uses this
  // pointer.
  std::shared_ptr<FakeInputLayer> input = std::make_shared<FakeInputLayer>();
  App app;
};

TEST(InputForwarding, FailedLocalInputIsPostedToTheOwner) {
  ControlServerStandIn server(http::status::no_content);
  FailingWidget widget(server.socketPath());
  testing::LogCapture log;
  Status result =
      widget.app.HandleRemoteInput(R"({"type":"down","x":0.5,"y":0,"button":"left","ignored":1})");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_NE(log.text().find("[Widget] Local input injection error, trying service fallback: "
                            "secure desktop\n"),
            std::string::npos)
      << log.text();
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/service/inject-input");
  EXPECT_EQ(received[0].contentType, "application/json");
  // Zero and empty fields are left out; unknown keys were never part of the message.
  EXPECT_EQ(received[0].body, R"({"type":"down","x":0.5,"button":"left"})");
}

TEST(InputForwarding, StatusOfThreeHundredOrMoreIsTheError) {
  // 300 is the lowest status that counts as a failure. The comparison is exact, so the error holds
  // the status code and its phrase but not the response body.
  for (const auto& [status, text] :
       {std::pair{http::status::internal_server_error, "500 Internal Server Error"},
        std::pair{http::status::bad_request, "400 Bad Request"},
        std::pair{http::status::multiple_choices, "300 Multiple Choices"}}) {
    ControlServerStandIn server(status);
    FailingWidget widget(server.socketPath());
    EXPECT_EQ(widget.app.HandleRemoteInput(R"({"type":"keyDown","code":"KeyA"})").error(),
              std::string("service input forwarding failed: ") + text);
  }
  // 200 comes with a body, unlike 204, and is a success all the same.
  ControlServerStandIn accepted(http::status::ok);
  FailingWidget widget(accepted.socketPath());
  EXPECT_TRUE(widget.app.HandleRemoteInput(R"({"type":"keyDown","code":"KeyA"})").ok());
}

TEST(InputForwarding, SlowOwnerRunsIntoTheTimeLimit) {
  ControlServerStandIn server(http::status::no_content, std::chrono::milliseconds(900));
  FailingWidget widget(server.socketPath());
  Status result = widget.app.HandleRemoteInput(R"({"type":"move","x":0.1,"y":0.1})");
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("Post \"http://localhost/service/inject-input\": "),
            std::string::npos)
      << result.error();
  EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
}

TEST(InputForwarding, UnreachableOwnerIsAnError) {
  std::string socket;
  {
    ControlServerStandIn gone(http::status::no_content);
    socket = gone.socketPath();
  }
  FailingWidget widget(socket);
  Status result = widget.app.HandleRemoteInput(R"({"type":"keyUp","code":"Enter"})");
  ASSERT_FALSE(result.ok());
  // rfind with position 0 tests for a prefix. The reason after it comes from the failed connection
  // and is left open.
  EXPECT_EQ(result.error().rfind("Post \"http://localhost/service/inject-input\": ", 0), 0u)
      << result.error();
}

TEST(InputForwarding, SuccessfulLocalInputIsNotForwarded) {
  ControlServerStandIn server(http::status::no_content);
  // Forwarding is fully configured and the server is listening, so an empty record at the end
  // means the widget chose not to send.
  LaunchConfig config = FailingWidget::config(server.socketPath());
  Platform platform;
  platform.display = std::make_shared<FakeDisplayLayer>(std::vector<DisplayBounds>{{0, 0, 8, 6}});
  platform.input = std::make_shared<FakeInputLayer>();
  App app(config, platform);
  ASSERT_TRUE(app.HandleRemoteInput(R"({"type":"move","x":1,"y":1})").ok());
  // Neither are errors that are not injection failures.
  EXPECT_FALSE(app.HandleRemoteInput(R"({"type":"wheel","delta":0.5})").ok());
  EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace parlune
