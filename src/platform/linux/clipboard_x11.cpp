// The CLIPBOARD selection of X. X keeps no clipboard contents itself: the program that
// copied serves its data to every reader until another program takes the selection. So
// a window of ours, driven by a thread of its own, owns the selection after setText or
// setPng and answers requests (a text as UTF8_STRING, with STRING and TEXT for older
// readers; a picture as image/png only; large data in INCR pieces). Reads ask the current
// owner on the same thread with a time limit: a text by trying UTF8_STRING, then STRING;
// a picture by asking for TARGETS first, so an owner without image/png costs one round
// trip and no refused conversion.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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

// A read fails when the owner stays silent this long (between the pieces of large data,
// too); a reader hanging on a broken owner must not hold up its caller.
constexpr auto kReadSilenceLimit = std::chrono::milliseconds(1000);
// And no read, however lively its owner, takes longer than this.
constexpr auto kReadTotalLimit = std::chrono::milliseconds(4000);
// An INCR transfer to a reader that stopped taking pieces is dropped after this.
constexpr auto kTransferSilenceLimit = std::chrono::seconds(5);
// Data above this size goes out in INCR pieces of this size.
constexpr std::size_t kPieceBytes = 256 * 1024;

// What the clipboard holds: one form at a time, as every desktop keeps it.
enum class Form { Text, Png };

// A read's outcome: none when the clipboard holds nothing in the form asked for.
using Found = std::optional<std::string>;

struct Command {
  bool write = false;
  Form form = Form::Text;
  std::string bytes;  // what a write puts on the clipboard
  std::promise<Result<Found>> reply;
};

// A window property as Xlib hands it out: 16- and 32-bit items come as shorts and longs.
struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;
};

std::size_t itemBytes(int format) {
  switch (format) {
    case 8:
      return 1;
    case 16:
      return sizeof(short);
    case 32:
      return sizeof(long);
    default:
      return 0;
  }
}

// The atoms of a TARGETS answer; none when the property holds something else.
std::vector<Atom> atomsIn(const Property& property) {
  static_assert(sizeof(Atom) == sizeof(long));
  if (property.type != XA_ATOM || property.format != 32) return {};
  std::vector<Atom> atoms(property.bytes.size() / sizeof(Atom));
  std::memcpy(atoms.data(), property.bytes.data(), atoms.size() * sizeof(Atom));
  return atoms;
}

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
    png_ = atom("image/png");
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

  std::future<Result<Found>> post(bool write, Form form, std::string bytes) {
    Command command;
    command.write = write;
    command.form = form;
    command.bytes = std::move(bytes);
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
    Form form = Form::Text;
    std::promise<Result<Found>> reply;
    std::vector<Atom> targets;  // asked in this order
    std::size_t next = 0;
    Atom asked = None;  // the target of the conversion under way
    Clock::time_point deadline;
    Clock::time_point finalDeadline;
    bool incremental = false;
    Property gathered;  // the INCR pieces so far, typed by the first
  };

  // What we serve while we own the selection.
  struct Offer {
    Form form = Form::Text;
    std::shared_ptr<const std::string> bytes;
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
    for (auto& command : writes) {
      command.reply.set_value(takeOwnership(command.form, std::move(command.bytes)));
    }
    if (read) startRead(std::move(*read));
  }

  // ---- owning ----

  Result<Found> takeOwnership(Form form, std::string bytes) {
    if (form == Form::Text) bytes = toValidUTF8(bytes);
    owned_ = Offer{form, std::make_shared<const std::string>(std::move(bytes))};
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    if (XGetSelectionOwner(display_, clipboard_) != window_) {
      owned_.reset();
      return Error("clipboard ownership refused by the X server");
    }
    return Found();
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
    if (request.target == targets_) {
      const std::vector<Atom> offered = offeredTargets();
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()),
                      static_cast<int>(offered.size()));
      return true;
    }
    Atom type = None;
    auto data = ownedAs(request.target, type);
    if (!data) return false;
    send(request.requestor, property, type, std::move(data));
    return true;
  }

  // A picture is offered as image/png alone: a reader asking for text must find none
  // rather than the PNG bytes labelled as text.
  std::vector<Atom> offeredTargets() const {
    if (owned_->form == Form::Png) return {targets_, png_};
    return {targets_, utf8_, plainUTF8_, XA_STRING, text_};
  }

  // What we own converted to the target, and the type to label it with; null when we own
  // nothing of that form.
  std::shared_ptr<const std::string> ownedAs(Atom target, Atom& type) const {
    type = target;
    if (owned_->form == Form::Png) return target == png_ ? owned_->bytes : nullptr;
    if (target == utf8_ || target == plainUTF8_) return owned_->bytes;
    if (target == text_) {
      type = utf8_;
      return owned_->bytes;
    }
    if (target == XA_STRING) {
      return std::make_shared<const std::string>(utf8ToLatin1(*owned_->bytes));
    }
    return nullptr;
  }

  void send(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data) {
    if (data->size() <= pieceBytes_) {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()),
                      static_cast<int>(data->size()));
      return;
    }
    // Too large for one request: announce INCR and hand out pieces each time the reader
    // deletes the property.
    XSelectInput(display_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data->size());
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back(
        {requestor, property, type, std::move(data), 0, Clock::now() + kTransferSilenceLimit});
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
    read_->form = command.form;
    read_->reply = std::move(command.reply);
    read_->targets = firstTargets(command.form);
    read_->finalDeadline = Clock::now() + kReadTotalLimit;
    read_->deadline = Clock::now() + kReadSilenceLimit;
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None) return finishRead(Found());  // nothing was copied
    if (owner == window_) return finishRead(ownedIn(command.form));
    askNextTarget();
  }

  // A text is asked as UTF8_STRING, then as STRING (Latin-1, for owners that know no
  // UTF-8). A picture is asked as image/png only once TARGETS lists it.
  std::vector<Atom> firstTargets(Form form) const {
    if (form == Form::Png) return {targets_};
    return {utf8_, XA_STRING};
  }

  Found ownedIn(Form form) const {
    if (!owned_ || owned_->form != form) return std::nullopt;
    return *owned_->bytes;
  }

  void askNextTarget() {
    if (read_->next >= read_->targets.size()) return finishRead(Found());  // none of this form
    read_->asked = read_->targets[read_->next++];
    read_->incremental = false;
    read_->gathered = Property{};
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, clipboard_, read_->asked, property_, window_, CurrentTime);
  }

  void finishRead(Result<Found> result) {
    read_->reply.set_value(std::move(result));
    read_.reset();
    wake();  // a queued read may start now
  }

  void heardFromOwner() {
    read_->deadline = std::min(Clock::now() + kReadSilenceLimit, read_->finalDeadline);
  }

  // Reads and deletes our property; nullopt when it cannot be read.
  std::optional<Property> takeProperty() {
    Property property;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(display_, window_, property_, 0, 0x1FFFFFFF, True, AnyPropertyType,
                           &property.type, &property.format, &count, &after, &bytes) != Success) {
      return std::nullopt;
    }
    if (bytes) {
      property.bytes.assign(reinterpret_cast<const char*>(bytes),
                            count * itemBytes(property.format));
      XFree(bytes);
    }
    return property;
  }

  bool isTextType(Atom type) const {
    return type == utf8_ || type == XA_STRING || type == plainUTF8_;
  }

  bool holdsForm(Form form, const Property& answer) const {
    if (answer.format != 8) return false;
    return form == Form::Png ? answer.type == png_ : isTextType(answer.type);
  }

  Found decode(Form form, const Property& answer) const {
    if (form == Form::Png) return answer.bytes;
    return answer.type == XA_STRING ? latin1ToUTF8(answer.bytes) : toValidUTF8(answer.bytes);
  }

  void selectionArrived(const XSelectionEvent& event) {
    if (!read_ || read_->incremental || event.requestor != window_ ||
        event.selection != clipboard_) {
      return;
    }
    heardFromOwner();
    if (event.property == None) return askNextTarget();  // the owner has no such form
    auto property = takeProperty();
    if (!property) return askNextTarget();
    // Deleting the INCR property (done by takeProperty) tells the owner to send pieces.
    if (property->type == incr_) {
      read_->incremental = true;
      return;
    }
    answerArrived(*property);
  }

  void pieceArrived() {
    auto piece = takeProperty();
    if (!piece) return finishRead(Error("clipboard read failed"));
    heardFromOwner();
    Property& gathered = read_->gathered;
    if (gathered.type == None) {
      gathered.type = piece->type;
      gathered.format = piece->format;
    }
    if (!piece->bytes.empty()) {
      gathered.bytes += piece->bytes;
      return;
    }
    answerArrived(std::exchange(gathered, Property{}));  // the empty piece marks the end
  }

  // The owner's whole answer to the conversion under way, in one property or in pieces.
  void answerArrived(const Property& answer) {
    if (read_->asked == targets_) return targetsArrived(answer);
    if (!holdsForm(read_->form, answer)) return askNextTarget();
    finishRead(decode(read_->form, answer));
  }

  // Only picture reads ask for TARGETS.
  void targetsArrived(const Property& answer) {
    const std::vector<Atom> offered = atomsIn(answer);
    if (std::find(offered.begin(), offered.end(), png_) == offered.end()) {
      return finishRead(Found());  // text, nothing, or a picture in another format
    }
    read_->targets.push_back(png_);
    askNextTarget();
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
  Atom clipboard_, utf8_, text_, plainUTF8_, png_, targets_, incr_, property_;
  std::size_t pieceBytes_ = kPieceBytes;

  // Owner-thread state.
  std::optional<Offer> owned_;  // set while we own the selection
  std::optional<Read> read_;
  std::list<Transfer> transfers_;

  std::mutex mu_;
  std::deque<Command> commands_;  // guarded by mu_
  bool ended_ = false;            // guarded by mu_

  std::jthread thread_;  // last: starts after everything above exists
};

class X11ClipboardLayer final : public ClipboardLayer {
 public:
  Result<std::string> getText() override {
    auto found = call(false, Form::Text, std::string());
    if (!found.ok()) return Error(found.error());
    return std::move(found).value().value_or(std::string());
  }
  Status setText(const std::string& text) override {
    return statusOf(call(true, Form::Text, text));
  }
  Result<Found> getPng() override { return call(false, Form::Png, std::string()); }
  Status setPng(const std::string& png) override {
    if (auto valid = checkPngSignature(png); !valid.ok()) return valid;
    return statusOf(call(true, Form::Png, png));
  }

 private:
  static Status statusOf(const Result<Found>& result) {
    if (!result.ok()) return Error(result.error());
    return Status::success();
  }

  Result<Found> call(bool write, Form form, std::string bytes) {
    std::future<Result<Found>> reply;
    {
      std::lock_guard lock(mu_);
      if (owner_ && !owner_->alive()) owner_.reset();
      if (!owner_) {
        auto connection = x11::Connection::open();
        if (!connection) return Error("X display unavailable");
        owner_ = std::make_unique<OwnerThread>(std::move(connection));
      }
      reply = owner_->post(write, form, std::move(bytes));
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
