#include "platform/window/ZelXWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/ZelFlip.h"
#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "platform/window/ZelXWindowTesting.h"
#include "platform/x11/ZelDisplayProvider.h"
#include "platform/x11/ZelPointerSource.h"
#include "platform/x11/ZelX11.h"

namespace {

constexpr long kMaxPixels = 32767;

// Motif hints: flags, functions, decorations, input mode, status.
constexpr long kMwmHintsFunctions = 1, kMwmHintsDecorations = 2;
constexpr long kMwmFuncResize = 2, kMwmFuncMove = 4, kMwmFuncMinimize = 8, kMwmFuncMaximize = 16;
constexpr long kMwmDecorBorder = 2, kMwmDecorResizeH = 4, kMwmDecorTitle = 8, kMwmDecorMenu = 16,
               kMwmDecorMinimize = 32, kMwmDecorMaximize = 64;

struct Windows {
  std::mutex mutex;
  std::map<unsigned long, ZelXWindow *> byXid;
  std::map<unsigned long, bool> others;  // other toolkits' windows, and whether each is key
  std::atomic<ZelXWindow *> key{nullptr};
  std::atomic<uint64_t> presentation{0};
};

Windows &windows() {
  static auto *w = new Windows;
  return *w;
}

Atom atom(Display *d, const char *name) { return XInternAtom(d, name, False); }

using RootRect = ZelXRootRect;

RootRect primaryRoot() {
  RootRect r;
  ZelDisplayProvider *provider = ZelDisplayProvider_get();
  std::vector<uint32_t> ids;
  if (!provider || provider->getOnlineDisplayList(32, ids) != ZelDisplayStatusSuccess || ids.empty()) return r;
  ZelDisplayInfo info;
  if (!provider->getDisplay(ids[0], info)) return r;
  r = {info.rootX, info.rootY, (long)info.pixelWidth, (long)info.pixelHeight};
  return r;
}

ZelWindowRect toPoints(RootRect p, double x, double y, double width, double height) {
  double s = ZelXWindow_getBackingScaleFactor();
  return {(x - p.x) / s, zel::flip::mirror<double>(p.y, p.height, y + height) / s, width / s, height / s};
}

RootRect toRoot(RootRect p, ZelWindowRect r) {
  double s = ZelXWindow_getBackingScaleFactor();
  RootRect out;
  out.width = std::lround(r.width * s);
  out.height = std::lround(r.height * s);
  out.x = p.x + std::lround(r.x * s);
  out.y = zel::flip::mirror<long>(p.y, p.height, std::lround((r.y + r.height) * s));
  return out;
}

// The values of a CARDINAL/ATOM/WINDOW property of 32-bit format, as longs.
std::vector<long> readLongs(Display *d, unsigned long window, Atom property, Atom type) {
  std::vector<long> values;
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  ZelX11ErrorTrap trap(d);
  if (XGetWindowProperty(d, window, property, 0, 1024, False, type, &actualType, &format, &count, &after, &data) ==
          Success &&
      data && format == 32) {
    const long *p = reinterpret_cast<const long *>(data);
    values.assign(p, p + count);
  }
  if (data) XFree(data);
  trap.finish();
  return values;
}

// The running EWMH manager's check window, or 0.
unsigned long windowManagerCheck(Display *d) {
  Atom check = atom(d, "_NET_SUPPORTING_WM_CHECK");
  std::vector<long> root = readLongs(d, DefaultRootWindow(d), check, XA_WINDOW);
  if (root.empty() || !root[0]) return 0;
  // A stale property names a window that has gone, or one that does not point at itself.
  std::vector<long> self = readLongs(d, root[0], check, XA_WINDOW);
  return !self.empty() && self[0] == root[0] ? root[0] : 0;
}

ZelWindowRect intersect(ZelWindowRect a, ZelWindowRect b) {
  double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return a;
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

float ZelXWindow_getBackingScaleFactor() {
  const char *s = getenv("ZEL_BACKING_SCALE_FACTOR");
  if (s && *s) {
    char *end = nullptr;
    double v = strtod(s, &end);
    if (end && !*end && v > 0 && v <= 16) return (float)v;
  }
  return 1;
}

std::vector<ZelXScreen> ZelXWindow_getScreens() {
  std::vector<ZelXScreen> screens;
  ZelDisplayProvider *provider = ZelDisplayProvider_get();
  std::vector<uint32_t> ids;
  if (!provider || provider->getOnlineDisplayList(32, ids) != ZelDisplayStatusSuccess) return screens;
  RootRect p = primaryRoot();
  // The work area the manager leaves free, in root pixels, applies to every screen it overlaps.
  std::vector<long> workArea;
  Display *d = ZelApp_getXDisplay();
  if (d && windowManagerCheck(d)) workArea = readLongs(d, DefaultRootWindow(d), atom(d, "_NET_WORKAREA"), XA_CARDINAL);
  for (uint32_t id : ids) {
    ZelDisplayInfo info;
    if (!provider->getDisplay(id, info)) continue;
    ZelXScreen s;
    s.id = id;
    s.frame = toPoints(p, info.rootX, info.rootY, (double)info.pixelWidth, (double)info.pixelHeight);
    s.visibleFrame = s.frame;
    if (workArea.size() >= 4)
      s.visibleFrame = intersect(s.frame, toPoints(p, workArea[0], workArea[1], workArea[2], workArea[3]));
    screens.push_back(s);
  }
  return screens;
}

ZelXScreen ZelXWindow_getMainScreen() {
  if (ZelXWindow *key = ZelXWindow::keyWindow()) return key->screen();
  std::vector<ZelXScreen> screens = ZelXWindow_getScreens();
  return screens.empty() ? ZelXScreen{} : screens[0];
}

ZelXRootRect ZelXWindow_getPrimaryRootRect() { return primaryRoot(); }

double ZelXWindow_getPrimaryScreenHeight() {
  std::vector<ZelXScreen> screens = ZelXWindow_getScreens();
  return screens.empty() ? 0 : screens[0].frame.height;
}

bool ZelXWindow_screensHaveSeparateSpaces() {
  Display *d = ZelApp_getXDisplay();
  if (!d || ZelX11_isDead(d) || !windowManagerCheck(d)) return false;
  std::vector<long> supported = readLongs(d, DefaultRootWindow(d), atom(d, "_NET_SUPPORTED"), XA_ATOM);
  long fullScreen = (long)atom(d, "_NET_WM_STATE_FULLSCREEN");
  return std::find(supported.begin(), supported.end(), fullScreen) != supported.end();
}

void ZelXWindow_setPresentationOptions(uint64_t options) { windows().presentation = options; }
uint64_t ZelXWindow_getPresentationOptions() { return windows().presentation.load(); }

std::unique_ptr<ZelXWindow> ZelXWindow::create(ZelWindowRect contentRect, uint64_t styleMask,
                                               ZelXWindowDelegate *delegate, unsigned long visualId) {
  Display *d = ZelApp_getXDisplay();
  if (!d || ZelX11_isDead(d)) return nullptr;
  std::unique_ptr<ZelXWindow> w(new ZelXWindow);
  w->display_ = d;
  w->delegate_ = delegate;
  w->styleMask_ = styleMask;
  RootRect r = toRoot(primaryRoot(), contentRect);
  if (r.width < 1 || r.height < 1 || r.width > kMaxPixels || r.height > kMaxPixels) return nullptr;

  int screen = DefaultScreen(d);
  Visual *visual = DefaultVisual(d, screen);
  int depth = DefaultDepth(d, screen);
  if (visualId) {
    XVisualInfo want;
    want.visualid = visualId;
    int count = 0;
    if (XVisualInfo *found = XGetVisualInfo(d, VisualIDMask, &want, &count)) {
      visual = found->visual;
      depth = found->depth;
      XFree(found);
    }
  }
  XSetWindowAttributes attributes;
  memset(&attributes, 0, sizeof attributes);
  attributes.colormap = XCreateColormap(d, DefaultRootWindow(d), visual, AllocNone);
  attributes.background_pixel = BlackPixel(d, screen);
  attributes.border_pixel = 0;
  attributes.event_mask = StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                          ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask | ExposureMask |
                          PropertyChangeMask;
  ZelX11ErrorTrap trap(d);
  w->xid_ = XCreateWindow(d, DefaultRootWindow(d), (int)r.x, (int)r.y, (unsigned)r.width, (unsigned)r.height, 0,
                          depth, InputOutput, visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask,
                          &attributes);
  XFreeColormap(d, attributes.colormap);
  if (trap.finish() != Success || !w->xid_) {
    ZEL_LOG("Error: the X server refused to make a window.");
    return nullptr;
  }
  w->frame_ = contentRect;

  Atom deleteWindow = atom(d, "WM_DELETE_WINDOW");
  XSetWMProtocols(d, w->xid_, &deleteWindow, 1);
  char *name = ZelApp_getName();
  XClassHint classHint;
  classHint.res_name = name;
  classHint.res_class = name;
  XSetClassHint(d, w->xid_, &classHint);
  free(name);
  long pid = getpid();
  XChangeProperty(d, w->xid_, atom(d, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&pid), 1);
  w->writeSizeHints();
  w->writeMotifHints();

  ZelXWindow *raw = w.get();
  {
    Windows &all = windows();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.byXid[w->xid_] = raw;
  }
  w->handler_ = ZelApp_addXEventHandler([raw](XEvent &event) {
    if (event.xany.window == raw->xid_ && raw->display_ == event.xany.display) raw->handle(event);
  });
  XFlush(d);
  // Presses and moves in the window come to the mouse monitors with their own position and modifiers.
  ZelPointerSource_watchWindow(w->xid_);
  return w;
}

ZelXWindow::~ZelXWindow() {
  ZelApp_removeXEventHandler(handler_);
  ZelPointerSource_unwatchWindow(xid_);
  Windows &all = windows();
  {
    std::lock_guard<std::mutex> lock(all.mutex);
    all.byXid.erase(xid_);
  }
  ZelXWindow *self = this;
  all.key.compare_exchange_strong(self, nullptr);
  if (!ZelX11_isDead(display_)) {
    ZelX11ErrorTrap trap(display_);
    XDestroyWindow(display_, xid_);
    trap.finish();
  }
}

ZelXWindow *ZelXWindow::fromXid(unsigned long xid) {
  Windows &all = windows();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto it = all.byXid.find(xid);
  return it == all.byXid.end() ? nullptr : it->second;
}

void *ZelXWindow::readDelegate(unsigned long xid, void *(*read)(ZelXWindowDelegate *delegate)) {
  Windows &all = windows();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto it = all.byXid.find(xid);
  return it == all.byXid.end() || !it->second->delegate_ ? nullptr : read(it->second->delegate_);
}

unsigned long ZelXWindow::visualId() const {
  if (ZelX11_isDead(display_)) return 0;
  ZelX11ErrorTrap trap(display_);
  XWindowAttributes attributes;
  bool ok = XGetWindowAttributes(display_, xid_, &attributes);
  if (trap.finish() != Success || !ok || !attributes.visual) return 0;
  return XVisualIDFromVisual(attributes.visual);
}

ZelXWindow *ZelXWindow::keyWindow() { return windows().key.load(); }

void ZelXWindow_addOtherWindow(unsigned long xid) {
  if (!xid) return;
  Windows &all = windows();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.others.emplace(xid, false);
}

void ZelXWindow_removeOtherWindow(unsigned long xid) {
  Windows &all = windows();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.others.erase(xid);
}

void ZelXWindow_setOtherWindowKey(unsigned long xid, bool key) {
  Windows &all = windows();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto it = all.others.find(xid);
  if (it != all.others.end()) it->second = key;
}

bool ZelXWindow_isApplicationWindow(unsigned long xid) {
  if (!xid) return false;
  Windows &all = windows();
  std::lock_guard<std::mutex> lock(all.mutex);
  return all.byXid.count(xid) || all.others.count(xid);
}

bool ZelXWindow_isApplicationActive() {
  Windows &all = windows();
  if (all.key.load()) return true;
  std::lock_guard<std::mutex> lock(all.mutex);
  for (const auto &[xid, key] : all.others)
    if (key) return true;
  return false;
}

float ZelXWindow::backingScaleFactor() const { return ZelXWindow_getBackingScaleFactor(); }

ZelWindowRect ZelXWindow::convertRectToBacking(ZelWindowRect r) const {
  double s = backingScaleFactor();
  return {r.x * s, r.y * s, r.width * s, r.height * s};
}

ZelWindowRect ZelXWindow::convertRectFromBacking(ZelWindowRect r) const {
  double s = backingScaleFactor();
  return {r.x / s, r.y / s, r.width / s, r.height / s};
}

namespace {
std::atomic<bool (*)(unsigned long, long, long, long, long)> resizeSender{nullptr};
}

void ZelXWindow_setResizeSenderForTesting(bool (*send)(unsigned long, long, long, long, long)) { resizeSender = send; }

bool ZelXWindow::setFrame(ZelWindowRect frame) {
  RootRect r = toRoot(primaryRoot(), frame);
  if (r.width < 1 || r.height < 1 || r.width > kMaxPixels || r.height > kMaxPixels) return false;
  if (closed_ || ZelX11_isDead(display_)) return false;
  lastConfigureSerial_ = NextRequest(display_);
  // Not resizable: the fixed size in the hints moves along.
  ZelWindowRect old = frame_;
  frame_ = frame;
  if (!(styleMask_ & ZelXWindowStyleResizable)) writeSizeHints();
  auto send = resizeSender.load();
  if (!send || !send(xid_, r.x, r.y, r.width, r.height)) {
    XMoveResizeWindow(display_, xid_, (int)r.x, (int)r.y, (unsigned)r.width, (unsigned)r.height);
    // Frames go to the server on other connections: waiting until it has applied the size lets those drawn
    // for it, which are asked for below, meet the window at that size.
    XSync(display_, False);
  }
  if (old.width != frame.width || old.height != frame.height) delegate_->xWindowDidResize();
  if (old.x != frame.x || old.y != frame.y) delegate_->xWindowDidMove();
  return true;
}

void ZelXWindow::setFrameOrigin(double x, double y) { setFrame({x, y, frame_.width, frame_.height}); }

ZelWindowRect ZelXWindow::liveFrame() const {
  if (ZelX11_isDead(display_)) return frame_;
  ZelX11ErrorTrap trap(display_);
  Window root, child;
  int x = 0, y = 0, rx = 0, ry = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  bool ok = XGetGeometry(display_, xid_, &root, &x, &y, &width, &height, &border, &depth) &&
            XTranslateCoordinates(display_, xid_, root, 0, 0, &rx, &ry, &child);
  if (trap.finish() != Success || !ok) return frame_;
  return toPoints(primaryRoot(), rx, ry, width, height);
}

void ZelXWindow::setStyleMask(uint64_t styleMask) {
  if (styleMask == styleMask_) return;
  styleMask_ = styleMask;
  writeMotifHints();
  writeSizeHints();
  XFlush(display_);
}

void ZelXWindow::setTitle(const std::string &title) {
  title_ = title;
  Xutf8SetWMProperties(display_, xid_, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
  XChangeProperty(display_, xid_, atom(display_, "_NET_WM_NAME"), atom(display_, "UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(title.data()), (int)title.size());
  XFlush(display_);
}

void ZelXWindow::setMinSize(ZelWindowSize size) {
  minSize_ = size;
  writeSizeHints();
}

void ZelXWindow::setContentAspectRatio(ZelWindowSize ratio) {
  aspect_ = ratio;
  increments_ = {};
  writeSizeHints();
}

void ZelXWindow::setResizeIncrements(ZelWindowSize increments) {
  increments_ = increments;
  aspect_ = {};
  writeSizeHints();
}

void ZelXWindow::setZoomEnabled(bool enabled) {
  zoomEnabled_ = enabled;
  writeMotifHints();
}

void ZelXWindow::writeSizeHints() {
  double s = backingScaleFactor();
  XSizeHints *hints = XAllocSizeHints();
  if (!hints) return;
  hints->flags = USPosition | USSize | PMinSize | PWinGravity;
  hints->win_gravity = StaticGravity;  // positions are the client window's own, not its frame's
  hints->min_width = std::max(1, (int)std::lround(minSize_.width * s));
  hints->min_height = std::max(1, (int)std::lround(minSize_.height * s));
  if (styleMask_ != ZelXWindowStyleBorderless && !(styleMask_ & ZelXWindowStyleResizable)) {
    hints->flags |= PMaxSize;
    hints->min_width = hints->max_width = std::max(1, (int)std::lround(frame_.width * s));
    hints->min_height = hints->max_height = std::max(1, (int)std::lround(frame_.height * s));
  }
  if (aspect_.width > 0 && aspect_.height > 0) {
    // Whole numbers that keep the ratio to a thousandth.
    hints->flags |= PAspect;
    hints->min_aspect.x = hints->max_aspect.x = (int)std::lround(aspect_.width * 1000);
    hints->min_aspect.y = hints->max_aspect.y = (int)std::lround(aspect_.height * 1000);
  }
  if (increments_.width > 0 && increments_.height > 0) {
    hints->flags |= PResizeInc;
    hints->width_inc = std::max(1, (int)std::lround(increments_.width * s));
    hints->height_inc = std::max(1, (int)std::lround(increments_.height * s));
  }
  XSetWMNormalHints(display_, xid_, hints);
  XFree(hints);
}

void ZelXWindow::writeMotifHints() {
  long hints[5] = {kMwmHintsFunctions | kMwmHintsDecorations, kMwmFuncMove, 0, 0, 0};
  if (styleMask_ & ZelXWindowStyleTitled) hints[2] |= kMwmDecorBorder | kMwmDecorTitle | kMwmDecorMenu;
  if (styleMask_ & ZelXWindowStyleMiniaturizable) {
    hints[1] |= kMwmFuncMinimize;
    if (styleMask_ & ZelXWindowStyleTitled) hints[2] |= kMwmDecorMinimize;
  }
  if (styleMask_ & ZelXWindowStyleResizable) {
    hints[1] |= kMwmFuncResize;
    if (styleMask_ & ZelXWindowStyleTitled) hints[2] |= kMwmDecorResizeH;
    if (zoomEnabled_) {
      hints[1] |= kMwmFuncMaximize;
      if (styleMask_ & ZelXWindowStyleTitled) hints[2] |= kMwmDecorMaximize;
    }
  }
  Atom motif = atom(display_, "_MOTIF_WM_HINTS");
  XChangeProperty(display_, xid_, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char *>(hints), 5);
}

void ZelXWindow::makeKeyAndOrderFront() {
  if (closed_) return;
  XMapRaised(display_, xid_);
  makeKeyWindow();
}

void ZelXWindow::orderBelow(unsigned long siblingXid) {
  if (closed_) return;
  XMapWindow(display_, xid_);
  XWindowChanges changes;
  changes.sibling = siblingXid;
  changes.stack_mode = Below;
  ZelX11ErrorTrap trap(display_);
  XConfigureWindow(display_, xid_, CWSibling | CWStackMode, &changes);
  if (trap.finish() != Success) ZEL_LOG("Warning: Couldn't stack a window below window 0x%lx.", siblingXid);
}

namespace {
std::atomic<void (*)(unsigned long, double)> alphaObserver{nullptr};
}

void ZelXWindow_setAlphaObserverForTesting(void (*observer)(unsigned long, double)) { alphaObserver = observer; }

void ZelXWindow::setAlphaValue(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  if (closed_ || ZelX11_isDead(display_)) return;
  if (auto observe = alphaObserver.load()) observe(xid_, alpha_);
  unsigned long opacity = (unsigned long)std::lround(alpha_ * 0xffffffffu);
  XChangeProperty(display_, xid_, atom(display_, "_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&opacity), 1);
  XFlush(display_);
}

void ZelXWindow::makeKeyWindow() {
  if (closed_) return;
  if (windowManagerCheck(display_)) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = xid_;
    e.xclient.message_type = atom(display_, "_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // a normal application
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else if (mapped_) {
    ZelX11ErrorTrap trap(display_);
    XSetInputFocus(display_, xid_, RevertToParent, CurrentTime);
    trap.finish();
  } else {
    wantFocus_ = true;  // given once the window is mapped
  }
  XFlush(display_);
}

void ZelXWindow::orderOut() {
  if (closed_) return;
  XUnmapWindow(display_, xid_);
  XFlush(display_);
}

void ZelXWindow::miniaturize() {
  if (closed_) return;
  XIconifyWindow(display_, xid_, DefaultScreen(display_));
  XFlush(display_);
}

void ZelXWindow::zoom() {
  if (closed_ || !zoomEnabled_ || !(styleMask_ & ZelXWindowStyleResizable)) return;
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = xid_;
  e.xclient.message_type = atom(display_, "_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // toggle
  e.xclient.data.l[1] = (long)atom(display_, "_NET_WM_STATE_MAXIMIZED_VERT");
  e.xclient.data.l[2] = (long)atom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ");
  e.xclient.data.l[3] = 1;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display_);
}

void ZelXWindow::close() {
  if (closed_) return;
  closed_ = true;
  XUnmapWindow(display_, xid_);
  XFlush(display_);
}

ZelXScreen ZelXWindow::screen() const {
  std::vector<ZelXScreen> screens = ZelXWindow_getScreens();
  if (screens.empty()) return {};
  double cx = frame_.x + frame_.width / 2, cy = frame_.y + frame_.height / 2;
  for (const ZelXScreen &s : screens)
    if (cx >= s.frame.x && cx < s.frame.x + s.frame.width && cy >= s.frame.y && cy < s.frame.y + s.frame.height)
      return s;
  return screens[0];
}

void ZelXWindow::requestWindowManagerFullScreen(bool fullScreen) {
  if (closed_) return;
  Atom state = atom(display_, "_NET_WM_STATE"), full = atom(display_, "_NET_WM_STATE_FULLSCREEN");
  if (!mapped_) {
    // Before mapping the manager reads the state from the property itself.
    if (fullScreen)
      XChangeProperty(display_, xid_, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&full), 1);
    else
      XDeleteProperty(display_, xid_, state);
    XFlush(display_);
    return;
  }
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = xid_;
  e.xclient.message_type = state;
  e.xclient.format = 32;
  e.xclient.data.l[0] = fullScreen ? 1 : 0;  // add or remove
  e.xclient.data.l[1] = (long)full;
  e.xclient.data.l[3] = 1;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display_);
}

void ZelXWindow::applyGeometry(ZelWindowRect frame) {
  ZelWindowRect old = frame_;
  frame_ = frame;
  if (old.width != frame.width || old.height != frame.height) delegate_->xWindowDidResize();
  if (old.x != frame.x || old.y != frame.y) delegate_->xWindowDidMove();
}

void ZelXWindow::handle(XEvent &event) {
  switch (event.type) {
    case ConfigureNotify: {
      // Events the server made before it saw our latest request describe a state we already left.
      if (event.xconfigure.serial < lastConfigureSerial_) return;
      ZelWindowRect live = liveFrame();
      double s = backingScaleFactor();
      live.width = event.xconfigure.width / s;
      live.height = event.xconfigure.height / s;
      ZelWindowSize wanted = delegate_->xWindowWillResize({live.width, live.height});
      // Without a manager nothing enforces the hints: the window takes the size they allow instead.
      double minW = std::max(1.0, minSize_.width), minH = std::max(1.0, minSize_.height);
      wanted.width = std::max(wanted.width, minW);
      wanted.height = std::max(wanted.height, minH);
      if (aspect_.width > 0 && aspect_.height > 0 && !wmFullScreen_ && styleMask_ != ZelXWindowStyleBorderless)
        wanted.height = std::max(minH, wanted.width * aspect_.height / aspect_.width);
      if (std::fabs(wanted.width - live.width) * s > 1 || std::fabs(wanted.height - live.height) * s > 1) {
        // Keep the top edge where it is.
        ZelWindowRect fixed{live.x, live.y + live.height - wanted.height, wanted.width, wanted.height};
        applyGeometry(live);
        setFrame(fixed);
        return;
      }
      applyGeometry(live);
      return;
    }
    case MapNotify:
      mapped_ = true;
      if (wantFocus_) {
        wantFocus_ = false;
        ZelX11ErrorTrap trap(display_);
        XSetInputFocus(display_, xid_, RevertToParent, CurrentTime);
        trap.finish();
      }
      delegate_->xWindowNeedsDisplay();
      return;
    case UnmapNotify: mapped_ = false; return;
    case Expose:
      if (event.xexpose.count == 0) delegate_->xWindowNeedsDisplay();
      return;
    case FocusIn:
      if (event.xfocus.detail == NotifyPointer || event.xfocus.detail == NotifyInferior || key_) return;
      key_ = true;
      windows().key = this;
      delegate_->xWindowDidBecomeMain();
      return;
    case FocusOut: {
      if (event.xfocus.detail == NotifyPointer || event.xfocus.detail == NotifyInferior || !key_) return;
      key_ = false;
      ZelXWindow *self = this;
      windows().key.compare_exchange_strong(self, nullptr);
      delegate_->xWindowDidResignMain();
      return;
    }
    case KeyPress: {
      char text[16] = {};
      KeySym keysym = NoSymbol;
      XKeyEvent copy = event.xkey;
      copy.state &= ~(ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
      XLookupString(&copy, text, sizeof text - 1, &keysym, nullptr);
      uint64_t modifiers = 0;
      if (event.xkey.state & ShiftMask) modifiers |= ZelAppMenuShiftModifier;
      if (event.xkey.state & ControlMask) modifiers |= ZelAppMenuCommandModifier;  // menus' Command is Ctrl
      if (event.xkey.state & Mod1Mask) modifiers |= ZelAppMenuOptionModifier;
      if (modifiers && text[0] && ZelApp_performKeyEquivalent(text, modifiers)) return;
      delegate_->xWindowKeyDown(keysym == XK_Escape ? ZelXWindowEscapeKeyCode : 0xffff);
      return;
    }
    case PropertyNotify: {
      if (event.xproperty.atom != atom(display_, "_NET_WM_STATE")) return;
      std::vector<long> state = readLongs(display_, xid_, event.xproperty.atom, XA_ATOM);
      bool full = std::find(state.begin(), state.end(), (long)atom(display_, "_NET_WM_STATE_FULLSCREEN")) != state.end();
      if (full == wmFullScreen_) return;
      wmFullScreen_ = full;
      delegate_->xWindowFullScreenStateChanged(full);
      return;
    }
    case ClientMessage:
      // WM_DELETE_WINDOW: the client decides when its windows close.
      return;
    default: return;
  }
}
