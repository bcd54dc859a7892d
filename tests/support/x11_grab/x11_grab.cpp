// What the X server gives a fresh client that grabs the screen: the root window's pixels at
// the points given, one line "X,Y root=R,G,B" each; with --windows first, also every mapped
// window of some size with its depth, visual and class and its centre pixel read from the
// window itself and from the root. The installed-system test takes it as the host's screen:
// Xvfb's frame buffer file was seen showing a window in colours the server itself (and so
// every screen grabber) no longer showed.
//
//   parlune_x11_grab [--windows] X Y [X Y ...]     (on $DISPLAY)

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageFree>;

void printPixel(const char* label, XImage* image, int x, int y) {
  if (!image || x < 0 || y < 0 || x >= image->width || y >= image->height) {
    std::printf(" %s=none", label);
    return;
  }
  const unsigned long pixel = XGetPixel(image, x, y);
  std::printf(" %s=%lu,%lu,%lu", label, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
}

void describeWindows(Display* display, Window window, Window root, XImage* rootImage) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
      attributes.width >= 100 && attributes.height >= 100) {
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &left, &top, &child);
    std::printf("window 0x%lx depth=%d visual=0x%lx class=%d backing=%d at %d,%d %dx%d", window,
                attributes.depth, XVisualIDFromVisual(attributes.visual), attributes.c_class,
                attributes.backing_store, left, top, attributes.width, attributes.height);
    ImagePtr own(XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1,
                           AllPlanes, ZPixmap));
    printPixel("own-centre", own.get(), 0, 0);
    printPixel("root-centre", rootImage, left + attributes.width / 2, top + attributes.height / 2);
    std::printf("\n");
  }
  Window rootReturn = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) describeWindows(display, children[i], root, rootImage);
  if (children) XFree(children);
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "parlune_x11_grab: cannot open the display\n");
    return 1;
  }
  const bool windows = argc > 1 && std::strcmp(argv[1], "--windows") == 0;
  const int first = windows ? 2 : 1;
  const Window root = DefaultRootWindow(display);
  const int screen = DefaultScreen(display);
  int opcode = 0, event = 0, error = 0;
  const bool composite = XQueryExtension(display, "Composite", &opcode, &event, &error);
  const Atom manager = XInternAtom(display, "_NET_WM_CM_S0", False);
  std::printf("root depth=%d composite=%d compositing-manager=0x%lx\n",
              DefaultDepth(display, screen), composite, XGetSelectionOwner(display, manager));
  ImagePtr rootImage(XGetImage(display, root, 0, 0, DisplayWidth(display, screen),
                               DisplayHeight(display, screen), AllPlanes, ZPixmap));
  for (int i = first; i + 1 < argc; i += 2) {
    const int x = std::atoi(argv[i]);
    const int y = std::atoi(argv[i + 1]);
    std::printf("%d,%d", x, y);
    printPixel("root", rootImage.get(), x, y);
    std::printf("\n");
  }
  if (windows) describeWindows(display, root, root, rootImage.get());
  XCloseDisplay(display);
  return 0;
}
