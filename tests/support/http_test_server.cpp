/*
 * Runs one io_context on a background thread that accepts TCP and Unix-domain connections, reads
 * one request from each, records it and writes back the scripted or default response. Both
 * transports go through the same templated serve() and answer(), so they share scripts and
 * records. The test thread scripts responses and reads the records while the server thread uses
 * them, so mu guards both. Listening starts in the constructor, before the thread runs, so a
 * client can connect as soon as the object exists.
 */
#include "support/http_test_server.h"

#include <stdlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace parlune::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using local = net::local::stream_protocol;
using UnixStream = beast::basic_stream<local>;

// The members are destroyed in reverse order, so ioc, declared first, outlives the acceptors that
// use it.
struct HttpTestServer::State {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  local::acceptor unixAcceptor{ioc};
  std::string unixFolder;
  std::jthread thread;
  mutable std::mutex mu;
  std::map<std::string, Response> responses;  // guarded by mu
  std::vector<std::string> targets;           // guarded by mu
  std::vector<std::string> lines;             // guarded by mu
  std::vector<http::fields> headers;          // guarded by mu

  // Each completed accept starts the next one, which keeps a pending operation in ioc and so keeps
  // run() from returning. An error ends the chain.
  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      serve(std::make_shared<beast::tcp_stream>(std::move(socket)));
      accept();
    });
  }

  void acceptUnix() {
    unixAcceptor.async_accept([this](beast::error_code ec, local::socket socket) {
      if (ec) return;
      serve(std::make_shared<UnixStream>(std::move(socket)));
      acceptUnix();
    });
  }

  template <typename Stream>
  void serve(std::shared_ptr<Stream> stream) {
    // The read finishes after serve() has returned. The handler's copies of the shared pointers
    // keep stream, buffer and request alive until then.
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto request = std::make_shared<http::request<http::string_body>>();
    http::async_read(*stream, *buffer, *request,
                     [this, stream, buffer, request](beast::error_code ec, std::size_t) {
                       if (ec) return;
                       answer(stream, *request);
                     });
  }

  template <typename Stream>
  void answer(std::shared_ptr<Stream> stream, const http::request<http::string_body>& request) {
    const std::string target(request.target());
    // "/a?x=1" is looked up as "/a". Without a '?', find gives npos and substr keeps the whole
    // target.
    const std::string path = target.substr(0, target.find('?'));
    // This 404 stands unless a script for the path replaces it below.
    Response scripted{404, "", "not found", "text/plain"};
    {
      // One lock covers all three records, so the same index means the same request in each of
      // them. The response is copied out, which lets the write go on without the lock.
      std::lock_guard lock(mu);
      targets.push_back(target);
      lines.push_back(std::string(request.method_string()) + " " + target);
      headers.push_back(request.base());
      if (auto found = responses.find(path); found != responses.end()) scripted = found->second;
    }
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(scripted.status), request.version());
    if (!scripted.reason.empty()) response->reason(scripted.reason);
    response->set(http::field::content_type, scripted.contentType);
    if (!scripted.location.empty()) response->set(http::field::location, scripted.location);
    // Only one request is read per connection, so the client is told not to reuse it.
    response->keep_alive(false);
    response->body() = scripted.body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    response->prepare_payload();
    http::async_write(*stream, *response, [stream, response](beast::error_code, std::size_t) {
      beast::error_code ignored;
      stream->socket().shutdown(net::socket_base::shutdown_both, ignored);
    });
  }
};

HttpTestServer::HttpTestServer() : state_(std::make_unique<State>()) {
  // Port 0 lets the system pick a free port, which is read back from the acceptor after the bind.
  const tcp::endpoint local(net::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(local.protocol());
  state_->acceptor.bind(local);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  state_->accept();
  // mkdtemp overwrites the X characters in place, hence a writable array. If it fails, unixFolder
  // stays empty and only TCP is served.
  char folder[] = "/tmp/parlune-http-test-XXXXXX";
  if (::mkdtemp(folder)) {
    state_->unixFolder = folder;
    const local::endpoint socket(state_->unixFolder + "/control.sock");
    state_->unixAcceptor.open(socket.protocol());
    state_->unixAcceptor.bind(socket);
    state_->unixAcceptor.listen();
    state_->acceptUnix();
  }
  state_->thread = std::jthread([state = state_.get()] { state->ioc.run(); });
}

HttpTestServer::~HttpTestServer() {
  // stop() makes run() return despite the pending accepts. The join must come before state_ is
  // destroyed, because the handlers use it through a raw pointer.
  state_->ioc.stop();
  state_->thread.join();
  std::error_code ignored;
  if (!state_->unixFolder.empty()) std::filesystem::remove_all(state_->unixFolder, ignored);
}

std::string HttpTestServer::socketPath() const {
  return state_->unixFolder + "/control.sock";
}

void HttpTestServer::respond(const std::string& path, Response response) {
  std::lock_guard lock(state_->mu);
  state_->responses[path] = std::move(response);
}

std::string HttpTestServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> HttpTestServer::requestTargets() const {
  std::lock_guard lock(state_->mu);
  return state_->targets;
}

std::vector<std::string> HttpTestServer::requestLines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

std::vector<std::string> HttpTestServer::requestHeader(const std::string& name) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> values;
  for (const http::fields& fields : state_->headers) {
    // Beast compares field names without regard to case. A request lacking the field still adds an
    // entry, so positions match those of requestLines().
    const auto found = fields.find(name);
    values.push_back(found == fields.end() ? "" : std::string(found->value()));
  }
  return values;
}

}  // namespace parlune::testing
