#pragma once
// A small HTTP server on 127.0.0.1 (a free port) and on a Unix-domain socket (as the
// programs' control servers listen) answering scripted responses by path and recording the
// requests it received.

#include <memory>
#include <string>
#include <vector>

namespace parlune::testing {

class HttpTestServer {
 public:
  struct Response {
    int status = 200;
    std::string reason;  // the standard text of the status when empty
    std::string body;
    std::string contentType = "application/json";
    std::string location{};  // sent as the Location header when not empty
  };

  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Answers requests of any method for the path (without query); other paths get 404.
  void respond(const std::string& path, Response response);
  std::string baseURL() const;  // "http://127.0.0.1:PORT"
  int port() const { return port_; }
  std::string socketPath() const;  // the Unix-domain socket it also answers on
  std::vector<std::string> requestTargets() const;
  // "METHOD target" of each request, in arrival order.
  std::vector<std::string> requestLines() const;
  // The value of one request header in each request, in arrival order ("" when absent).
  std::vector<std::string> requestHeader(const std::string& name) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  int port_ = 0;
};

}  // namespace parlune::testing
