/*
 * Runs a loopback HTTP and WebSocket endpoint on one I/O thread, with a worker pool for the calls
 * that pages make. An accepted connection starts as an HttpSession, whose requests pass the guard
 * before anything is served; an allowed upgrade moves the socket into a PageSession, which
 * registers itself with Impl. Messages from a page are parsed on the I/O thread and either settle
 * a waiting request or go to a worker, whose answer is queued back on the page's strand. Impl
 * holds the shared state, mostly under one mutex, and sessions point to it by raw pointer. So
 * start() creates the guard and workers before it accepts, and stop() joins the threads before
 * Impl can go away.
 */
#include "bridge/bridge_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/request_guard.h"
#include "bridge/window_runtime.h"
#include "core/logging.h"
#include "core/text.h"

namespace parlune {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kMaxRequestBody = 64 * 1024;
// Limits one incoming WebSocket message to 16,777,216 bytes. A larger one makes the read fail,
// which onRead treats as the end of the connection.
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
// Counted from the start of each wait for a request, so an idle kept-alive connection is ended by
// it as well.
constexpr auto kHttpReadTimeout = std::chrono::seconds(30);

// The result points into the caller's text and is valid only as long as that text is.
std::string_view view(beast::string_view text) {
  return {text.data(), text.size()};
}

// Outgoing texts never fail on invalid UTF-8 from elsewhere: such bytes become U+FFFD.
std::string serialize(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Shared by the thread waiting in requestPage() and whoever settles the request. The message is
// complete before the request enters the pending map and is not changed later, so it may be read
// without the lock; done and result are read and written under Impl's mutex.
struct PendingRequest {
  std::string message;  // the serialized request, sent again to a page that connects later
  bool done = false;
  Result<Json> result = Error("no answer");
};

class PageSession;

}  // namespace

// The state behind BridgeServer. Handlers and worker tasks capture it as a plain pointer or
// reference, so it must outlive the I/O thread and the pool; stop() joins both.
struct BridgeServer::Impl {
  Impl(BoundMethodTable m, AssetLookup a, BridgeServerOptions o)
      : methods(std::move(m)), assets(std::move(a)), options(std::move(o)) {}

  // Declared first so that it is destroyed last: handlers it still holds own sessions,
  // and those touch nothing of Impl while they are destroyed.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  const BoundMethodTable methods;             // set once
  const AssetLookup assets;                   // set once
  const BridgeServerOptions options;          // set once
  // Session handlers read this without the lock. That works because start() sets it before the
  // first accept and nothing replaces it afterwards.
  std::unique_ptr<RequestGuard> guard;        // set once, in start()
  std::unique_ptr<net::thread_pool> workers;  // set once, in start()
  std::jthread ioThread;

  mutable std::mutex mu;
  std::condition_variable requestDone;                              // with mu
  // Weak, so the list keeps no session alive: a session lives through the handlers of its own
  // outstanding reads and writes.
  std::vector<std::weak_ptr<PageSession>> pages;                    // guarded by mu, newest last
  // An entry exists only while its requestPage() call is running, which also makes this the list
  // of questions to repeat to a new page.
  std::map<std::int64_t, std::shared_ptr<PendingRequest>> pending;  // guarded by mu
  std::int64_t nextRequest = 0;                                     // guarded by mu
  bool started = false;                                             // guarded by mu
  bool stopped = false;                                             // guarded by mu
  std::shared_ptr<WindowFunctions> window;                          // guarded by mu
  std::function<void(int)> pageObserver;                            // guarded by mu

  void doAccept();
  void pageOpened(const std::shared_ptr<PageSession>& page);
  void pageClosed(const PageSession* page);
  void notifyPageCount();
  void handlePageMessage(const std::shared_ptr<PageSession>& page, const std::string& text);
  Json dispatch(const Json& id, const std::string& method, const Json& args);
  void resolveRequest(std::int64_t id, Result<Json> result);
  std::vector<std::shared_ptr<PageSession>> livePages();
};

namespace {

// One page's WebSocket. Reads run on the I/O thread; writes are queued on the
// connection's strand, so any thread may send.
class PageSession : public std::enable_shared_from_this<PageSession> {
 public:
  PageSession(tcp::socket&& socket, BridgeServer::Impl* server)
      : ws_(std::move(socket)), server_(server) {}

  void run(http::request<http::string_body> request) {
    // From here the WebSocket layer keeps its own time limits; the HTTP read limit was switched
    // off before the socket was handed over.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessage);
    upgrade_ = std::move(request);  // kept until the handshake is done
    ws_.async_accept(upgrade_,
                     beast::bind_front_handler(&PageSession::onAccept, shared_from_this()));
  }

  // Safe to call with Impl's mutex held, since post() never runs the handler inline. Only the
  // message that makes the queue one long starts a write; later ones are picked up by onWrite,
  // because a WebSocket stream allows one outstanding write at a time.
  void send(std::shared_ptr<const std::string> message) {
    net::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)] {
      self->queue_.push_back(message);
      if (self->queue_.size() == 1) self->writeNext();
    });
  }

  // Closes the connection on its strand, then calls done (on the I/O thread).
  void closeNow(std::function<void()> done = {}) {
    net::post(ws_.get_executor(), [self = shared_from_this(), done = std::move(done)] {
      beast::error_code ignored;
      // Closes the socket under the WebSocket without a closing handshake. The outstanding read
      // then fails, and onRead takes the page off the list.
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
      if (done) done();
    });
  }

 private:
  // The page is registered only after the handshake, so nothing can be sent to it earlier. If the
  // handshake fails, no handler holds the session any more and it is destroyed.
  void onAccept(beast::error_code ec) {
    if (ec) return;
    open_ = true;
    server_->pageOpened(shared_from_this());
    readNext();
  }

  void readNext() {
    ws_.async_read(buffer_, beast::bind_front_handler(&PageSession::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, std::size_t) {
    if (ec) {
      // Reports the closing once, and only for a page that pageOpened() was told about. The bound
      // handler still owns this session, so the pointer is valid during the call.
      if (open_) server_->pageClosed(this);
      open_ = false;
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    // The next read appends to this buffer, so without emptying it the old message would be parsed
    // again in front of the new one.
    buffer_.consume(buffer_.size());
    server_->handlePageMessage(shared_from_this(), text);
    // The next read starts only after the message was handled, so one page's messages are taken in
    // order. Calls may still finish out of order on the workers.
    readNext();
  }

  void writeNext() {
    ws_.text(true);
    // The buffer only refers to the text. The front entry therefore stays in the queue until
    // onWrite removes it.
    ws_.async_write(net::buffer(*queue_.front()),
                    beast::bind_front_handler(&PageSession::onWrite, shared_from_this()));
  }

  void onWrite(beast::error_code ec, std::size_t) {
    if (ec) {
      // Drops what was queued but does not unregister the page; that is left to the failing read
      // in onRead.
      queue_.clear();
      return;
    }
    queue_.pop_front();
    if (!queue_.empty()) writeNext();
  }

  websocket::stream<beast::tcp_stream> ws_;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;  // strand only
  bool open_ = false;                                     // strand only
  BridgeServer::Impl* server_;
};

// One HTTP connection: checks each request, serves the embedded files, and hands a
// WebSocket upgrade to a PageSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, BridgeServer::Impl* server)
      : stream_(std::move(socket)), server_(server) {}

  void run() {
    // run() is called from the accept handler, which is not on this connection's strand;
    // dispatching moves the first read onto it.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readNext(); });
  }

 private:
  void readNext() {
    // A parser reads a single message, so each request gets a new one and the body limit must be
    // set again. The buffer is kept, since it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(kHttpReadTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, std::size_t) {
    // A client that simply closes a kept-alive connection arrives here too. No new read is
    // started, so the session ends.
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    http::request<http::string_body> request = parser_->release();
    BridgeRequest checked;
    checked.method = view(request.method_string());
    checked.target = view(request.target());
    checked.host = view(request[http::field::host]);
    checked.origin = view(request[http::field::origin]);
    checked.cookie = view(request[http::field::cookie]);
    checked.websocketUpgrade = websocket::is_upgrade(request);
    const BridgeVerdict verdict = server_->guard->check(checked);

    if (verdict == BridgeVerdict::Allowed && checked.websocketUpgrade) {
      // The read limit belongs to plain HTTP and must not cut off a WebSocket that stays open for
      // long.
      stream_.expires_never();
      std::make_shared<PageSession>(stream_.release_socket(), server_)->run(std::move(request));
      return;
    }
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(request.version());
    // A refused client also loses its connection, even if it asked to keep it.
    response->keep_alive(request.keep_alive() && verdict != BridgeVerdict::Forbidden);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    if (verdict == BridgeVerdict::Forbidden) {
      response->result(http::status::forbidden);
      response->set(http::field::content_type, "text/plain; charset=utf-8");
      response->body() = "forbidden\n";
    } else if (verdict == BridgeVerdict::TokenExchange) {
      // The token leaves the address bar; from here on the cookie carries it. The browser
      // came here from the file:// launch page, a cross-site start, and a redirect would
      // keep that: the strict cookie would not go with it. This page's own refresh is a
      // same-site navigation, which carries the cookie.
      response->result(http::status::ok);
      response->set(http::field::content_type, "text/html; charset=utf-8");
      response->set(http::field::set_cookie, server_->guard->setCookieValue());
      response->set("Referrer-Policy", "no-referrer");
      response->body() =
          "<!doctype html><html><head><meta charset=\"utf-8\">"
          "<meta http-equiv=\"refresh\" content=\"0;url=/\"><title>Parlune</title></head>"
          "<body></body></html>\n";
    } else if (auto asset = server_->assets(checked.target)) {
      response->result(http::status::ok);
      response->set(http::field::content_type, std::string(asset->contentType));
      if (request.method() != http::verb::head) response->body() = std::string(asset->data);
    } else {
      response->result(http::status::not_found);
      response->set(http::field::content_type, "text/plain; charset=utf-8");
      response->body() = "not found\n";
    }
    // Sets the length header from the body, so it has to come after the body is filled in.
    response->prepare_payload();
    http::async_write(
        stream_, *response,
        [self = shared_from_this(), response](beast::error_code writeError, std::size_t) {
          // The lambda holds the response because the write only refers to it. Reading again after
          // the write is finished keeps the answers in request order.
          if (!writeError && response->keep_alive()) {
            self->readNext();
            return;
          }
          beast::error_code ignored;
          self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  BridgeServer::Impl* server_;
};

}  // namespace

void BridgeServer::Impl::doAccept() {
  // Every connection gets its own strand, which its session inherits through the socket; that is
  // what lets other threads post work to a session without a lock.
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    // The second test covers a connection that was accepted just before stop() closed the
    // acceptor. Any other accept error is skipped and the loop goes on.
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) std::make_shared<HttpSession>(std::move(socket), this)->run();
    doAccept();
  });
}

// Returns owning pointers, oldest page first, so callers can use the pages after the lock is
// released. It takes the mutex itself and must not be called with it held.
std::vector<std::shared_ptr<PageSession>> BridgeServer::Impl::livePages() {
  std::vector<std::shared_ptr<PageSession>> live;
  std::lock_guard lock(mu);
  for (const auto& weak : pages) {
    if (auto page = weak.lock()) live.push_back(std::move(page));
  }
  return live;
}

void BridgeServer::Impl::pageOpened(const std::shared_ptr<PageSession>& page) {
  std::vector<std::string> unanswered;
  {
    std::lock_guard lock(mu);
    // A handshake may finish after stop() took its list of pages; such a page is closed here
    // instead of being registered.
    if (stopped) {
      page->closeNow();
      return;
    }
    // Adding the page and copying the open questions happen under one lock. A question asked at
    // the same moment either is in this copy or finds the page in the list, so the page gets it
    // once.
    pages.push_back(page);
    for (const auto& [id, request] : pending) unanswered.push_back(request->message);
  }
  // A page that reloaded or came late still gets the questions nobody has answered.
  for (auto& message : unanswered) {
    page->send(std::make_shared<const std::string>(std::move(message)));
  }
  notifyPageCount();
}

void BridgeServer::Impl::pageClosed(const PageSession* page) {
  {
    std::lock_guard lock(mu);
    // Expired entries are removed along with the closing page.
    std::erase_if(pages, [page](const std::weak_ptr<PageSession>& weak) {
      auto live = weak.lock();
      return !live || live.get() == page;
    });
  }
  notifyPageCount();
}

void BridgeServer::Impl::notifyPageCount() {
  std::function<void(int)> observer;
  int count = 0;
  {
    std::lock_guard lock(mu);
    // The observer is copied and called without the lock, so it may call back into the server, for
    // example connectedPages().
    observer = pageObserver;
    count = static_cast<int>(pages.size());
  }
  if (observer) observer(count);
}

// Runs on the I/O thread and so must not block. A message with an integer "reply" is taken as an
// answer even if it also has an "id"; the rest are calls.
void BridgeServer::Impl::handlePageMessage(const std::shared_ptr<PageSession>& page,
                                           const std::string& text) {
  Json message;
  try {
    message = Json::parse(text);
  } catch (const std::exception&) {
    return;  // not JSON: nothing to answer
  }
  if (!message.is_object()) return;
  if (message.contains("reply") && message["reply"].is_number_integer()) {
    if (message.contains("error")) {
      const Json& error = message["error"];
      resolveRequest(message["reply"].get<std::int64_t>(),
                     Error(error.is_string() ? error.get<std::string>() : serialize(error)));
    } else {
      // A reply with neither "result" nor "error" counts as a success with a null value.
      resolveRequest(message["reply"].get<std::int64_t>(),
                     message.contains("result") ? message["result"] : Json());
    }
    return;
  }
  // Without an id the page could not match an answer to its call, so the message is dropped.
  if (!message.contains("id")) return;
  Json id = message["id"];
  if (!message.contains("method") || !message["method"].is_string()) {
    page->send(std::make_shared<const std::string>(
        serialize(Json{{"id", id}, {"error", "the call names no method"}})));
    return;
  }
  std::string method = message["method"].get<std::string>();
  Json args = message.contains("args") ? message["args"] : Json::array();
  // A bound method may wait for a page's reply, as requestPage() does. On the I/O thread it would
  // block the very read that brings the reply, until the time-out.
  net::post(*workers, [this, page, id = std::move(id), method = std::move(method),
                       args = std::move(args)] {
    page->send(std::make_shared<const std::string>(serialize(dispatch(id, method, args))));
  });
}

Json BridgeServer::Impl::dispatch(const Json& id, const std::string& method, const Json& args) {
  Json response = Json::object();
  response["id"] = id;
  try {
    // Only a placeholder; both branches below assign the real result.
    Result<Json> result = Error("");
    // A "runtime:" name the method table holds (the clipboard) is not a window function.
    if (startsWith(method, kRuntimePrefix) && !methods.has(method)) {
      std::shared_ptr<WindowFunctions> target;
      {
        std::lock_guard lock(mu);
        // The copied pointer keeps the window object alive through the call, even if
        // setWindowFunctions() replaces it meanwhile.
        target = window;
      }
      WindowFunctions none;
      result = callWindowRuntime(target ? *target : none, options.windowTitle, method, args);
    } else {
      result = methods.call(method, args);
    }
    if (result.ok()) {
      response["result"] = std::move(result.value());
    } else {
      response["error"] = result.error();
    }
  } catch (const std::exception& e) {
    // A fault in one method must not take the bridge down; the page sees it as an error.
    response["error"] = std::string(method) + " failed: " + e.what();
  }
  return response;
}

// The first answer wins. A second page answering the same question, or a reply that comes after
// the time-out erased the entry, is ignored.
void BridgeServer::Impl::resolveRequest(std::int64_t id, Result<Json> result) {
  std::lock_guard lock(mu);
  auto found = pending.find(id);
  if (found == pending.end() || found->second->done) return;
  found->second->done = true;
  found->second->result = std::move(result);
  // All waiting requests share this condition variable, so every waiter is woken and checks its
  // own done flag.
  requestDone.notify_all();
}

BridgeServer::BridgeServer(BoundMethodTable methods, AssetLookup assets,
                           BridgeServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(methods), std::move(assets), std::move(options))) {}

BridgeServer::~BridgeServer() {
  stop();
}

Status BridgeServer::start() {
  Impl& s = *impl_;
  const std::string sessionSecret = newBridgeToken();
  if (sessionSecret.empty()) return Error("bridge: no random source for the session secret");
  beast::error_code ec;
  // Port 0 lets the system choose a free port; the real number is read back from the acceptor for
  // the guard.
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error("bridge: cannot listen on 127.0.0.1: " + ec.message());
  s.guard = std::make_unique<RequestGuard>(s.acceptor.local_endpoint().port(), sessionSecret);
  // At least one thread, since an empty pool would never run a call: a setting of 0 or -3 gives 1.
  s.workers = std::make_unique<net::thread_pool>(std::max(1, s.options.workerThreads));
  s.doAccept();
  s.ioThread = std::jthread([&s] {
    // An exception from a handler leaves run(), and calling run() again continues with the
    // remaining handlers. A normal return means the context was stopped or has no work left, and
    // ends the thread.
    for (;;) {
      try {
        s.ioc.run();
        return;
      } catch (const std::exception& e) {
        logLine("[Bridge] I/O handler failed:", e.what());
      }
    }
  });
  std::lock_guard lock(s.mu);
  // Set last, so emit() and requestPage() do nothing useful until everything is in place, and
  // stop() after a failed start has no threads to join.
  s.started = true;
  return Status::success();
}

// Call it from neither the I/O thread nor a worker, since it joins both. A second call returns at
// once.
void BridgeServer::stop() {
  Impl& s = *impl_;
  std::vector<std::shared_ptr<PageSession>> open;
  {
    std::lock_guard lock(s.mu);
    if (!s.started || s.stopped) {
      s.stopped = true;
      return;
    }
    s.stopped = true;
    // Failing the open questions first matters: workers waiting in requestPage() wake now, and the
    // join below need not sit out a dialog's time limit.
    for (auto& [id, request] : s.pending) {
      if (request->done) continue;
      request->done = true;
      request->result = Error("the window was closed");
    }
    s.requestDone.notify_all();
  }
  // Taken after the block above because livePages() locks the same mutex. Pages connecting from
  // now on see the stopped flag and close themselves.
  open = s.livePages();
  // One future for the acceptor and one per page, each waited for at most 2 seconds: with 3 pages
  // that is 4 futures, so 8 seconds at worst.
  std::vector<std::future<void>> closed;
  auto closing = std::make_shared<std::promise<void>>();
  closed.push_back(closing->get_future());
  // The close is posted because the accept loop uses the acceptor on the I/O thread.
  net::post(s.ioc, [&s, closing] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    closing->set_value();
  });
  for (auto& page : open) {
    auto done = std::make_shared<std::promise<void>>();
    closed.push_back(done->get_future());
    page->closeNow([done] { done->set_value(); });
  }
  // The pages see their connection end before the I/O thread stops.
  for (auto& future : closed) future.wait_for(std::chrono::seconds(2));
  // Calls in flight finish first; what they send afterwards goes nowhere.
  s.workers->join();
  // Comes after the workers are joined, because their last answers are still posted to this
  // context.
  s.ioc.stop();
  if (s.ioThread.joinable()) s.ioThread.join();
}

int BridgeServer::port() const {
  // The guard exists only once start() has bound a port, so its presence serves as the test here
  // and in the three getters below.
  return impl_->guard ? impl_->acceptor.local_endpoint().port() : 0;
}

std::string BridgeServer::origin() const {
  return impl_->guard ? impl_->guard->origin() : std::string();
}

std::string BridgeServer::issueLaunchURL() {
  return impl_->guard ? impl_->guard->issueLaunchURL() : std::string();
}

std::string BridgeServer::cookieName() const {
  return impl_->guard ? impl_->guard->cookieName() : std::string();
}

void BridgeServer::setWindowFunctions(std::shared_ptr<WindowFunctions> window) {
  std::lock_guard lock(impl_->mu);
  impl_->window = std::move(window);
}

// Setting an observer does not report the current count; its first call comes when a page next
// opens or closes.
void BridgeServer::setPageCountObserver(std::function<void(int)> observer) {
  std::lock_guard lock(impl_->mu);
  impl_->pageObserver = std::move(observer);
}

int BridgeServer::connectedPages() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->pages.size());
}

void BridgeServer::emit(const std::string& event, const Json& arg) {
  {
    std::lock_guard lock(impl_->mu);
    // Events before start() or after stop() are dropped, and unlike requests they are not repeated
    // to pages that connect later.
    if (!impl_->started || impl_->stopped) return;
  }
  Json message = Json::object();
  message["event"] = event;
  message["arg"] = arg;
  // Serialized once; all pages share the same text.
  auto text = std::make_shared<const std::string>(serialize(message));
  for (auto& page : impl_->livePages()) page->send(text);
}

// Blocks the calling thread until an answer, the time-out or stop(), so it must not be called on
// the I/O thread, which delivers the answer.
Result<Json> BridgeServer::requestPage(const std::string& kind, const Json& payload,
                                       std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  auto request = std::make_shared<PendingRequest>();
  std::int64_t id = 0;
  std::shared_ptr<PageSession> newest;
  {
    std::lock_guard lock(s.mu);
    if (!s.started || s.stopped) return Error("the window is closed");
    id = ++s.nextRequest;
    Json message = Json::object();
    message["request"] = id;
    message["kind"] = kind;
    message["payload"] = payload;
    request->message = serialize(message);
    s.pending[id] = request;
    // Walks from the end, as the newest page is last, and skips sessions that are already gone.
    for (auto it = s.pages.rbegin(); it != s.pages.rend() && !newest; ++it) newest = it->lock();
  }
  // With no page connected nothing is sent yet; pageOpened() delivers the question, and the time
  // spent waiting for a page counts against the time-out.
  if (newest) newest->send(std::make_shared<const std::string>(request->message));
  std::unique_lock lock(s.mu);
  // The predicate is tested before waiting, so an answer that arrived between the send and this
  // lock is not missed.
  const bool answered = s.requestDone.wait_for(lock, timeout, [&] { return request->done; });
  s.pending.erase(id);
  if (!answered) return Error(kind + ": no answer from the window in time");
  return request->result;
}

Result<std::string> BridgeServer::messageDialog(const MessageDialogOptions& options) {
  auto answer = requestPage("dialog", Json(options), impl_->options.dialogTimeout);
  if (!answer.ok()) return Error(answer.error());
  // The page must answer with the chosen button as a string; a null or any other type becomes an
  // error.
  if (!answer.value().is_string()) return Error("dialog: the window gave no button");
  return answer.value().get<std::string>();
}

std::shared_ptr<WindowFunctions> BridgeServer::window() const {
  std::lock_guard lock(impl_->mu);
  return impl_->window;
}

// Works on a copy of the window pointer with the lock already released, so the window may call
// back into the server. Without a window the call does nothing.
#define PARLUNE_FORWARD_TO_WINDOW(call) \
  if (auto target = window()) target->call;

void BridgeServer::show() {
  PARLUNE_FORWARD_TO_WINDOW(show())
}
void BridgeServer::hide() {
  PARLUNE_FORWARD_TO_WINDOW(hide())
}
void BridgeServer::setSize(int width, int height) {
  PARLUNE_FORWARD_TO_WINDOW(setSize(width, height))
}
void BridgeServer::setPosition(int x, int y) {
  PARLUNE_FORWARD_TO_WINDOW(setPosition(x, y))
}
void BridgeServer::setMinSize(int width, int height) {
  PARLUNE_FORWARD_TO_WINDOW(setMinSize(width, height))
}
void BridgeServer::setMaxSize(int width, int height) {
  PARLUNE_FORWARD_TO_WINDOW(setMaxSize(width, height))
}
void BridgeServer::setAlwaysOnTop(bool onTop) {
  PARLUNE_FORWARD_TO_WINDOW(setAlwaysOnTop(onTop))
}
void BridgeServer::unfullscreen() {
  PARLUNE_FORWARD_TO_WINDOW(unfullscreen())
}
void BridgeServer::unmaximise() {
  PARLUNE_FORWARD_TO_WINDOW(unmaximise())
}
void BridgeServer::unminimise() {
  PARLUNE_FORWARD_TO_WINDOW(unminimise())
}
void BridgeServer::centre() {
  PARLUNE_FORWARD_TO_WINDOW(centre())
}
// Forwards to the window like the others; the server's own threads and connections end in stop().
void BridgeServer::quit() {
  PARLUNE_FORWARD_TO_WINDOW(quit())
}

#undef PARLUNE_FORWARD_TO_WINDOW

}  // namespace parlune
