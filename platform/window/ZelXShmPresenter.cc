#include "platform/window/ZelXShmPresenter.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>

#include "platform/window/ZelXWindowTesting.h"
#include "platform/x11/ZelX11.h"
#include "platform/x11/ZelX11ShmImage.h"

namespace {
std::atomic<void (*)(unsigned long, ZelXShmPresenterStage, int, int)> stallHook{nullptr};
}

void ZelXShmPresenter_setStallForTesting(void (*stall)(unsigned long, ZelXShmPresenterStage, int, int)) {
  stallHook = stall;
}

std::unique_ptr<ZelXShmPresenter> ZelXShmPresenter::create(unsigned long xid) {
  Display *d = ZelX11_openDisplay();
  if (!d) return nullptr;
  std::unique_ptr<ZelXShmPresenter> p(new ZelXShmPresenter);
  p->display_ = d;
  p->xid_ = xid;
  XWindowAttributes attributes;
  ZelX11ErrorTrap trap(d);
  bool ok = XShmQueryExtension(d) && XGetWindowAttributes(d, xid, &attributes);
  if (trap.finish() != Success || !ok || !attributes.visual || attributes.visual->c_class != TrueColor ||
      (attributes.depth != 24 && attributes.depth != 32))
    return nullptr;  // the destructor closes the connection
  p->visual_ = attributes.visual;
  p->depth_ = attributes.depth;
  ZelX11ErrorTrap gcTrap(d);
  GC gc = XCreateGC(d, xid, 0, nullptr);
  if (gcTrap.finish() != Success || !gc) return nullptr;
  p->gc_ = gc;
  return p;
}

ZelXShmPresenter::~ZelXShmPresenter() {
  image_.reset();
  if (gc_ && !ZelX11_isDead(display_)) {
    ZelX11ErrorTrap trap(display_);
    XFreeGC(display_, static_cast<GC>(gc_));
    trap.finish();
  }
  ZelX11_closeDisplay(display_);
}

uint8_t *ZelXShmPresenter::buffer(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  if (image_ && width == width_ && height == height_) return reinterpret_cast<uint8_t *>(image_->image()->data);
  image_.reset();
  width_ = height_ = 0;
  if (ZelX11_isDead(display_)) return nullptr;
  image_ = ZelX11ShmImage::create(display_, static_cast<Visual *>(visual_), unsigned(depth_), width, height, true);
  if (!image_) return nullptr;
  if (image_->image()->bytes_per_line != width * 4 || image_->image()->bits_per_pixel != 32) {
    image_.reset();
    return nullptr;
  }
  width_ = width;
  height_ = height;
  return reinterpret_cast<uint8_t *>(image_->image()->data);
}

ZelXShmPresenter::Result ZelXShmPresenter::present() {
  if (!image_ || ZelX11_isDead(display_)) return Result::failed;
  if (auto stall = stallHook.load()) stall(xid_, ZelXShmPresenterStage::beforePut, width_, height_);
  ZelX11ErrorTrap trap(display_);
  // The window is resized on the application's connection and the frame comes on this one, so the server
  // may take either first; a frame put before the resize is clipped to the old size and then cleared with
  // it. The size answered here is the one the frame meets, unless a resize lands in between: that one is
  // taken for another size, and the exposure it brings has the frame put again. It is asked without waiting:
  // its answer comes before the one the put waits for, so a frame costs one round trip.
  xcb_connection_t *connection = XGetXCBConnection(display_);
  const xcb_get_geometry_cookie_t asked = xcb_get_geometry(connection, xcb_drawable_t(xid_));
  XShmPutImage(display_, xid_, static_cast<GC>(gc_), image_->image(), 0, 0, 0, 0, unsigned(width_),
               unsigned(height_), False);
  // The server has read the memory once it answers: the next frame may be written.
  const int error = trap.finish();
  xcb_generic_error_t *geometryError = nullptr;
  xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, asked, &geometryError);
  free(geometryError);
  const bool sized = geometry != nullptr;
  const bool sameSize = sized && geometry->width == width_ && geometry->height == height_;
  free(geometry);
  if (error != Success || !sized) return Result::failed;
  if (auto stall = stallHook.load()) stall(xid_, ZelXShmPresenterStage::afterPut, width_, height_);
  return sameSize ? Result::shown : Result::otherSize;
}
