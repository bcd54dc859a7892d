// Screen grab from the X root window. With MIT-SHM the server writes the rectangle
// straight into a shared-memory segment (one per rectangle size and concurrent grab,
// reused from grab to grab); the pixels are then converted to RGBA outside the lock, so
// several grabbing threads overlap their conversions.

#include <sys/ipc.h>
#include <sys/shm.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/go_format.h"
#include "platform/capture.h"
#include "platform/pixel_convert.h"

// After the project's headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#undef Status

namespace parlune {
namespace {

// X errors on the grabbing connections are recorded here instead of ending the process
// (Xlib's default handler exits); errors on other connections go to the handler that was
// installed before.
std::mutex errorRegistryMu;
std::map<::Display*, int> errorRegistry;       // guarded by errorRegistryMu: last error code
XErrorHandler previousErrorHandler = nullptr;  // set once under std::call_once

int recordCaptureError(::Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(errorRegistryMu);
    auto found = errorRegistry.find(display);
    if (found != errorRegistry.end()) {
      found->second = event->error_code;
      return 0;
    }
  }
  return previousErrorHandler ? previousErrorHandler(display, event) : 0;
}

void installErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { previousErrorHandler = XSetErrorHandler(recordCaptureError); });
}

// The byte order the conversion expects: 32-bit pixels, blue in the lowest byte.
bool isBgrx(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
         image->red_mask == 0xff0000 && image->green_mask == 0x00ff00 &&
         image->blue_mask == 0x0000ff;
}

class X11ScreenCapture final : public ScreenCapture {
 public:
  ~X11ScreenCapture() override {
    std::lock_guard lock(mu_);
    for (auto& segment : segments_) destroySegment(*segment);
    if (display_) {
      {
        std::lock_guard registryLock(errorRegistryMu);
        errorRegistry.erase(display_);
      }
      XCloseDisplay(display_);
    }
  }

  parlune::Status grab(const DisplayBounds& bounds, std::uint8_t* rgba) override {
    const int width = bounds.width();
    const int height = bounds.height();
    if (width <= 0 || height <= 0) return Error("capture rectangle is empty");
    std::unique_lock lock(mu_);
    if (!display_) {
      display_ = XOpenDisplay(nullptr);
      if (!display_) return Error("cannot open the X display");
      std::lock_guard registryLock(errorRegistryMu);
      errorRegistry[display_] = 0;
      shmUsable_ = XShmQueryExtension(display_);
    }
    const Window root = DefaultRootWindow(display_);

    if (Segment* segment = shmUsable_ ? acquireSegment(width, height) : nullptr) {
      const bool grabbed =
          XShmGetImage(display_, root, segment->image, bounds.left, bounds.top, AllPlanes);
      if (!grabbed) {
        const int code = takeError();
        segment->busy = false;
        return Error(goFormat("XShmGetImage failed (X error %d)", code));
      }
      lock.unlock();
      convertBgrxToRgba(reinterpret_cast<const std::uint8_t*>(segment->image->data),
                        segment->image->bytes_per_line, rgba, width, height);
      lock.lock();
      segment->busy = false;
      return parlune::Status::success();
    }

    XImage* image =
        XGetImage(display_, root, bounds.left, bounds.top, width, height, AllPlanes, ZPixmap);
    if (!image) return Error(goFormat("XGetImage failed (X error %d)", takeError()));
    lock.unlock();
    parlune::Status result = parlune::Status::success();
    if (isBgrx(image)) {
      convertBgrxToRgba(reinterpret_cast<const std::uint8_t*>(image->data), image->bytes_per_line,
                        rgba, width, height);
    } else {
      result = Error("unsupported X pixel format");
    }
    XDestroyImage(image);
    return result;
  }

 private:
  struct Segment {
    int width = 0;
    int height = 0;
    bool busy = false;
    XShmSegmentInfo info{};
    XImage* image = nullptr;
  };

  // Caller holds mu_. Reuses a free segment of this size; segments of other sizes that
  // are not in use are released (the display changed size or another display is grabbed).
  Segment* acquireSegment(int width, int height) {
    for (auto it = segments_.begin(); it != segments_.end();) {
      Segment& s = **it;
      if (!s.busy && s.width == width && s.height == height) {
        s.busy = true;
        return &s;
      }
      if (!s.busy && (s.width != width || s.height != height)) {
        destroySegment(s);
        it = segments_.erase(it);
      } else {
        ++it;
      }
    }
    auto segment = std::make_unique<Segment>();
    if (!createSegment(*segment, width, height)) {
      shmUsable_ = false;  // e.g. a server on another machine: fall back to XGetImage
      return nullptr;
    }
    segment->busy = true;
    segments_.push_back(std::move(segment));
    return segments_.back().get();
  }

  bool createSegment(Segment& s, int width, int height) {
    const int screen = DefaultScreen(display_);
    s.width = width;
    s.height = height;
    s.image =
        XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                        ZPixmap, nullptr, &s.info, width, height);
    if (!s.image) return false;
    if (!isBgrx(s.image)) {
      XDestroyImage(s.image);
      s.image = nullptr;
      return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(s.image->bytes_per_line) * height;
    s.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (s.info.shmid < 0) {
      XDestroyImage(s.image);
      s.image = nullptr;
      return false;
    }
    s.info.shmaddr = static_cast<char*>(shmat(s.info.shmid, nullptr, 0));
    s.image->data = s.info.shmaddr;
    s.info.readOnly = False;
    const bool attached =
        s.info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &s.info);
    if (attached) XSync(display_, False);
    // Removed now: the segment lives until both sides have detached it.
    shmctl(s.info.shmid, IPC_RMID, nullptr);
    if (!attached || takeError() != 0) {
      if (s.info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(s.info.shmaddr);
      s.image->data = nullptr;
      XDestroyImage(s.image);
      s.image = nullptr;
      return false;
    }
    return true;
  }

  void destroySegment(Segment& s) {
    if (!s.image) return;
    XShmDetach(display_, &s.info);
    XSync(display_, False);
    s.image->data = nullptr;
    XDestroyImage(s.image);
    shmdt(s.info.shmaddr);
    s.image = nullptr;
  }

  // The last X error code recorded for this connection (0 for none), cleared.
  int takeError() {
    std::lock_guard registryLock(errorRegistryMu);
    int& code = errorRegistry[display_];
    const int last = code;
    code = 0;
    return last;
  }

  std::mutex mu_;
  ::Display* display_ = nullptr;                    // guarded by mu_
  bool shmUsable_ = false;                          // guarded by mu_
  std::vector<std::unique_ptr<Segment>> segments_;  // guarded by mu_
};

}  // namespace

std::unique_ptr<ScreenCapture> CreateScreenCapture() {
  XInitThreads();
  installErrorHandler();
  return std::make_unique<X11ScreenCapture>();
}

}  // namespace parlune
