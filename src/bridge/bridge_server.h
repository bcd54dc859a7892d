#pragma once
// The loopback server between the page and the application object. It serves the
// embedded user interface over HTTP on 127.0.0.1 (a random port) and carries, over one
// WebSocket per page on the same port:
//   page -> here: {"id":N,"method":"GetState","args":[...]}
//   here -> page: {"id":N,"result":...} or {"id":N,"error":"text"}
//   here -> page: {"event":"state:update","arg":...}
//   here -> page: {"request":N,"kind":"dialog","payload":{...}}   (a question for the page)
//   page -> here: {"reply":N,"result":...} or {"reply":N,"error":"text"}
// Only the window this process opened gets in (see RequestGuard). Calls run on a small
// pool of worker threads, so several are in flight at once and finish in any order.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bound_methods.h"
#include "bridge/embedded_assets.h"
#include "bridge/ui_context.h"
#include "core/json.h"
#include "core/result.h"

namespace parlune {

struct BridgeServerOptions {
  int workerThreads = 4;
  // How long a dialog waits for the user (and, before that, for a page to show it in).
  std::chrono::milliseconds dialogTimeout = std::chrono::minutes(10);
  std::string windowTitle = "Parlune";
};

using AssetLookup = std::function<std::optional<EmbeddedAsset>(std::string_view path)>;

class BridgeServer : public UIContext {
 public:
  BridgeServer(BoundMethodTable methods, AssetLookup assets, BridgeServerOptions options = {});
  ~BridgeServer() override;
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Listens on 127.0.0.1 with a port the system picks and starts the I/O thread and the
  // workers. Call once.
  Status start();
  // Closes every connection, fails waiting page requests and joins all threads. Idempotent.
  void stop();

  int port() const;
  std::string origin() const;  // "http://127.0.0.1:PORT"
  // A fresh one-time address for the window to open, origin + "/?token=...": the first
  // visit spends it for the session cookie. Each browser start gets its own.
  std::string issueLaunchURL();
  std::string cookieName() const;

  // The window the page's "runtime:" calls and this context's window functions act on.
  void setWindowFunctions(std::shared_ptr<WindowFunctions> window);
  // Told the number of connected pages whenever it changes (any thread, no lock held).
  void setPageCountObserver(std::function<void(int)> observer);
  int connectedPages() const;

  // UIContext: events go to every connected page; emitted only once start() succeeded.
  void emit(const std::string& event, const Json& arg) override;
  Result<std::string> messageDialog(const MessageDialogOptions& options) override;

  // A request to the page, answered by the page: sent to the newest page (again to a page
  // that connects later while unanswered); fails on time-out or when the server stops.
  Result<Json> requestPage(const std::string& kind, const Json& payload,
                           std::chrono::milliseconds timeout);

  void show() override;
  void hide() override;
  void setSize(int width, int height) override;
  void setPosition(int x, int y) override;
  void setMinSize(int width, int height) override;
  void setMaxSize(int width, int height) override;
  void setAlwaysOnTop(bool onTop) override;
  void unfullscreen() override;
  void unmaximise() override;
  void unminimise() override;
  void centre() override;
  void quit() override;

  struct Impl;

 private:
  std::shared_ptr<WindowFunctions> window() const;
  std::shared_ptr<Impl> impl_;
};

}  // namespace parlune
