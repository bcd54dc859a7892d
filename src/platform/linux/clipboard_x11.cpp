// The CLIPBOARD selection of X. X keeps no clipboard contents itself: the program that
// copied serves its text to every reader until another program takes the selection. So
// a window of ours, driven by a thread of its own, owns the selection after setText and
// answers requests (UTF8_STRING, with STRING and TEXT for older readers, large texts in
// INCR pieces); getText asks the current owner on the same thread with a time limit.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "core/utf8.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_connection.h"

// Xlib last: it defines Status as a macro, which would hide ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace parlune {
namespace {

using Clock = std::chrono::steady_clock;

// A read fails when the owner stays silent this long (between the pieces of a large
// text, too); a reader hanging on a broken owner must not hold up its caller.
constexpr auto kReadSilenceLimit = std::chrono::milliseconds(1000);
// And no read, however lively its owner, takes longer than this.
constexpr auto kReadTotalLimit = std::chrono::milliseconds(4000);
// An INCR transfer to a reader that stopped taking pieces is dropped after this.
constexpr auto kTransferSilenceLimit = std::chrono::seconds(5);
// Texts above this size go out in INCR pieces of this size.
constexpr std::size_t kPieceBytes = 256 * 1024;

struct Command {
  bool write = false;
  std::string text;
  std::promise<Result<std::string>> reply;
};

class OwnerThread {
 public:
  explicit OwnerThread(std::unique_ptr<x11::Connection> connection)
      : connection_(std::move(connection)), display_(connection_->get()) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const auto atom = [this](const char* name) { return XInternAtom(display_, name, False); };
    clipboard_ = atom("CLIPBOARD");
    utf8_ = atom("UTF8_STRING");
    text_ = atom("TEXT");
    plainUTF8_ = atom("text/plain;charset=utf-8");
    targets_ = atom("TARGETS");
    incr_ = atom("INCR");
    property_ = atom("PARLUNE_CLIPBOARD");
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    const long maxRequestBytes =
        std::max(XExtendedMaxRequestSize(display_), XMaxRequestSize(display_)) * 4;
    pieceBytes_ =
        std::min<std::size_t>(kPieceBytes, static_cast<std::size_t>(maxRequestBytes) - 1024);
    XFlush(display_);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  ~OwnerThread() {
    thread_.request_stop();
    wake();
    thread_.join();
    if (!connection_->lost()) XDestroyWindow(display_, window_);
    ::close(wakeFd_);
  }

  // False once the thread ended (the X connection broke); the caller starts a new one.
  bool alive() {
    std::lock_guard lock(mu_);
    return !ended_;
  }

  std::future<Result<std::string>> post(bool write, std::string text) {
    Command command;
    command.write = write;
    command.text = std::move(text);
    auto future = command.reply.get_future();
    {
      std::lock_guard lock(mu_);
      if (ended_) {
        command.reply.set_value(Error("X connection lost"));
        return future;
      }
      commands_.push_back(std::move(command));
    }
    wake();
    return future;
  }

 private:
  struct Read {
    std::promise<Result<std::string>> reply;
    Atom targets[2];  // asked in this order; STRING is Latin-1 for readers that know no UTF-8
    std::size_t next = 0;
    Clock::time_point deadline;
    Clock::time_point finalDeadline;
    bool incremental = false;
    Atom incrementalType = None;
    std::string data;
  };

  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point deadline;
  };

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  }

  void run(std::stop_token stop) {
    while (!stop.stop_requested() && !connection_->lost()) {
      takeCommands();
      while (!connection_->lost() && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      expire();
      if (connection_->lost()) break;
      XFlush(display_);
      if (XPending(display_) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      ::poll(fds, 2, pollTimeoutMs());
      std::uint64_t drained = 0;
      [[maybe_unused]] auto n = ::read(wakeFd_, &drained, sizeof drained);
    }
    // Whatever is still waiting learns why nothing will come.
    const char* reason = connection_->lost() ? "X connection lost" : "clipboard closed";
    if (read_) read_->reply.set_value(Error(reason));
    read_.reset();
    std::lock_guard lock(mu_);
    ended_ = true;
    for (auto& command : commands_) command.reply.set_value(Error(reason));
    commands_.clear();
  }

  int pollTimeoutMs() const {
    auto next = Clock::now() + std::chrono::seconds(1);
    if (read_) next = std::min(next, read_->deadline);
    for (const auto& t : transfers_) next = std::min(next, t.deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    return static_cast<int>(std::max<long long>(wait.count(), 0) + 1);
  }

  void takeCommands() {
    std::deque<Command> writes;
    std::optional<Command> read;
    {
      std::lock_guard lock(mu_);
      // Reads go one at a time (they share the property they are answered in); writes
      // are taken at once. X requests are made after the lock is released.
      for (auto it = commands_.begin(); it != commands_.end();) {
        if (it->write) {
          writes.push_back(std::move(*it));
          it = commands_.erase(it);
        } else if (!read_ && !read) {
          read = std::move(*it);
          it = commands_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& command : writes) command.reply.set_value(takeOwnership(std::move(command.text)));
    if (read) startRead(std::move(*read));
  }

  // ---- owning ----

  Result<std::string> takeOwnership(std::string text) {
    owned_ = std::make_shared<const std::string>(toValidUTF8(text));
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    if (XGetSelectionOwner(display_, clipboard_) != window_) {
      owned_.reset();
      return Error("clipboard ownership refused by the X server");
    }
    return std::string();
  }

  void serve(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // Readers of the first protocol version name no property: the target is used then.
    const Atom property = request.property != None ? request.property : request.target;
    reply.xselection.property = answer(request, property) ? property : None;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  }

  // Writes the answer to the reader's property; false when the request is refused.
  bool answer(const XSelectionRequestEvent& request, Atom property) {
    if (request.selection != clipboard_ || !owned_) return false;
    const Atom target = request.target;
    if (target == targets_) {
      const Atom offered[] = {targets_, utf8_, plainUTF8_, XA_STRING, text_};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), std::size(offered));
      return true;
    }
    std::shared_ptr<const std::string> data;
    Atom type = target;
    if (target == utf8_ || target == plainUTF8_ || target == text_) {
      data = owned_;
      if (target == text_) type = utf8_;
    } else if (target == XA_STRING) {
      data = std::make_shared<const std::string>(utf8ToLatin1(*owned_));
    } else {
      return false;
    }
    if (data->size() <= pieceBytes_) {
      XChangeProperty(display_, request.requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()),
                      static_cast<int>(data->size()));
      return true;
    }
    // Too large for one request: announce INCR and hand out pieces each time the reader
    // deletes the property.
    XSelectInput(display_, request.requestor, PropertyChangeMask);
    const long size = static_cast<long>(data->size());
    XChangeProperty(display_, request.requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back({request.requestor, property, type, std::move(data), 0,
                          Clock::now() + kTransferSilenceLimit});
    return true;
  }

  void continueTransfer(const XPropertyEvent& event) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == event.window && t.property == event.atom;
    });
    if (it == transfers_.end()) return;
    const std::size_t length = std::min(pieceBytes_, it->data->size() - it->offset);
    XChangeProperty(display_, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                    static_cast<int>(length));
    it->offset += length;
    it->deadline = Clock::now() + kTransferSilenceLimit;
    if (length == 0) endTransfer(it);  // the empty piece marks the end
  }

  void endTransfer(std::list<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers_.erase(it);
    const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                  [&](const Transfer& t) { return t.requestor == requestor; });
    if (!more) XSelectInput(display_, requestor, NoEventMask);
  }

  // ---- reading ----

  void startRead(Command command) {
    read_.emplace(Read{});  // Read{} rather than emplace(): clang does not see Read as
                            // default-constructible inside the enclosing class
    read_->reply = std::move(command.reply);
    read_->targets[0] = utf8_;
    read_->targets[1] = XA_STRING;
    read_->finalDeadline = Clock::now() + kReadTotalLimit;
    read_->deadline = Clock::now() + kReadSilenceLimit;
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None) return finishRead(std::string());  // nothing was copied
    if (owner == window_) return finishRead(owned_ ? *owned_ : std::string());
    askNextTarget();
  }

  void askNextTarget() {
    if (read_->next >= std::size(read_->targets)) return finishRead(std::string());  // no text
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, clipboard_, read_->targets[read_->next++], property_, window_,
                      CurrentTime);
  }

  void finishRead(Result<std::string> result) {
    read_->reply.set_value(std::move(result));
    read_.reset();
    wake();  // a queued read may start now
  }

  // Reads and deletes our property; nullopt when it holds nothing readable.
  std::optional<std::string> takeProperty(Atom& type) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(display_, window_, property_, 0, 0x1FFFFFFF, True, AnyPropertyType,
                           &type, &format, &count, &after, &bytes) != Success) {
      return std::nullopt;
    }
    std::string data;
    if (bytes && format == 8) data.assign(reinterpret_cast<const char*>(bytes), count);
    if (bytes) XFree(bytes);
    return data;
  }

  std::string asText(Atom type, const std::string& data) const {
    return type == XA_STRING ? latin1ToUTF8(data) : toValidUTF8(data);
  }

  bool isTextType(Atom type) const {
    return type == utf8_ || type == XA_STRING || type == plainUTF8_;
  }

  void selectionArrived(const XSelectionEvent& event) {
    if (!read_ || read_->incremental || event.requestor != window_ ||
        event.selection != clipboard_) {
      return;
    }
    if (event.property == None) return askNextTarget();  // the owner has no such form
    Atom type = None;
    auto data = takeProperty(type);
    if (!data) return askNextTarget();
    if (type == incr_) {
      // Deleting the INCR property (done by the read) tells the owner to send pieces.
      read_->incremental = true;
      read_->deadline = std::min(Clock::now() + kReadSilenceLimit, read_->finalDeadline);
      return;
    }
    if (!isTextType(type)) return askNextTarget();
    finishRead(asText(type, *data));
  }

  void pieceArrived() {
    Atom type = None;
    auto piece = takeProperty(type);
    if (!piece) return finishRead(Error("clipboard read failed"));
    if (read_->incrementalType == None) read_->incrementalType = type;
    read_->deadline = std::min(Clock::now() + kReadSilenceLimit, read_->finalDeadline);
    if (!piece->empty()) {
      read_->data += *piece;
      return;
    }
    if (!isTextType(read_->incrementalType)) return finishRead(std::string());
    finishRead(asText(read_->incrementalType, read_->data));
  }

  // ---- events and time ----

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == clipboard_) owned_.reset();
        break;
      case SelectionNotify:
        selectionArrived(event.xselection);
        break;
      case PropertyNotify: {
        const XPropertyEvent& p = event.xproperty;
        if (p.window == window_) {
          if (p.atom == property_ && p.state == PropertyNewValue && read_ && read_->incremental) {
            pieceArrived();
          }
        } else if (p.state == PropertyDelete) {
          continueTransfer(p);
        }
        break;
      }
      default:
        break;
    }
  }

  void expire() {
    const auto now = Clock::now();
    if (read_ && now >= read_->deadline) finishRead(Error("clipboard read timed out"));
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      auto current = it++;
      if (now >= current->deadline) endTransfer(current);
    }
  }

  std::unique_ptr<x11::Connection> connection_;
  ::Display* display_;  // used on the owner thread only (and by the constructor/destructor)
  int wakeFd_ = -1;
  Window window_ = None;
  Atom clipboard_, utf8_, text_, plainUTF8_, targets_, incr_, property_;
  std::size_t pieceBytes_ = kPieceBytes;

  // Owner-thread state.
  std::shared_ptr<const std::string> owned_;  // the text we serve while we own the selection
  std::optional<Read> read_;
  std::list<Transfer> transfers_;

  std::mutex mu_;
  std::deque<Command> commands_;  // guarded by mu_
  bool ended_ = false;            // guarded by mu_

  std::jthread thread_;  // last: starts after everything above exists
};

class X11ClipboardLayer final : public ClipboardLayer {
 public:
  Result<std::string> getText() override { return call(false, std::string()); }
  Status setText(const std::string& text) override {
    auto result = call(true, text);
    if (!result.ok()) return Error(result.error());
    return Status::success();
  }

 private:
  Result<std::string> call(bool write, std::string text) {
    std::future<Result<std::string>> reply;
    {
      std::lock_guard lock(mu_);
      if (owner_ && !owner_->alive()) owner_.reset();
      if (!owner_) {
        auto connection = x11::Connection::open();
        if (!connection) return Error("X display unavailable");
        owner_ = std::make_unique<OwnerThread>(std::move(connection));
      }
      reply = owner_->post(write, std::move(text));
    }
    // The owner thread answers every command, at the latest when its read limit passes;
    // the extra margin only guards against a thread that cannot run at all.
    if (reply.wait_for(kReadTotalLimit + std::chrono::seconds(2)) != std::future_status::ready) {
      return Error("clipboard did not answer");
    }
    return reply.get();
  }

  std::mutex mu_;
  std::unique_ptr<OwnerThread> owner_;  // guarded by mu_
};

}  // namespace

std::unique_ptr<ClipboardLayer> CreateClipboardLayer() {
  return std::make_unique<X11ClipboardLayer>();
}

}  // namespace parlune
