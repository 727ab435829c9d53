#include "platform/window/ZelXShmPresenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/ZelX11.h"

namespace {
XImage *asImage(void *p) { return static_cast<XImage *>(p); }
}  // namespace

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
  release();
  if (gc_ && !ZelX11_isDead(display_)) {
    ZelX11ErrorTrap trap(display_);
    XFreeGC(display_, static_cast<GC>(gc_));
    trap.finish();
  }
  ZelX11_closeDisplay(display_);
}

void ZelXShmPresenter::release() {
  auto *segment = static_cast<XShmSegmentInfo *>(segment_);
  if (attached_ && !ZelX11_isDead(display_)) {
    ZelX11ErrorTrap trap(display_);
    XShmDetach(display_, segment);
    trap.finish();
  }
  attached_ = false;
  if (image_) {
    // Neither the pixels nor the segment record are the image's to free.
    asImage(image_)->data = nullptr;
    asImage(image_)->obdata = nullptr;
    XDestroyImage(asImage(image_));
    image_ = nullptr;
  }
  if (segment) {
    if (segment->shmaddr) shmdt(segment->shmaddr);
    delete segment;
  }
  segment_ = nullptr;
  width_ = height_ = 0;
}

uint8_t *ZelXShmPresenter::buffer(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  if (image_ && width == width_ && height == height_)
    return reinterpret_cast<uint8_t *>(static_cast<XShmSegmentInfo *>(segment_)->shmaddr);
  release();
  if (ZelX11_isDead(display_)) return nullptr;
  auto *segment = new XShmSegmentInfo{};
  segment_ = segment;
  XImage *image = XShmCreateImage(display_, static_cast<Visual *>(visual_), unsigned(depth_), ZPixmap, nullptr,
                                  segment, unsigned(width), unsigned(height));
  if (!image) return nullptr;
  image_ = image;
  if (image->bytes_per_line != width * 4 || image->bits_per_pixel != 32) {
    release();
    return nullptr;
  }
  int id = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
  void *address = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void *>(-1);
  bool attached = false;
  if (address != reinterpret_cast<void *>(-1)) {
    segment->shmid = id;
    segment->shmaddr = static_cast<char *>(address);
    segment->readOnly = True;
    ZelX11ErrorTrap trap(display_);
    attached = XShmAttach(display_, segment);
    attached = trap.finish() == Success && attached;  // refused by a server on another host
  }
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);  // gone once both sides detach
  if (!attached) {
    release();
    return nullptr;
  }
  image->data = segment->shmaddr;
  attached_ = true;
  width_ = width;
  height_ = height;
  return static_cast<uint8_t *>(address);
}

bool ZelXShmPresenter::present() {
  if (!image_ || ZelX11_isDead(display_)) return false;
  ZelX11ErrorTrap trap(display_);
  XShmPutImage(display_, xid_, static_cast<GC>(gc_), asImage(image_), 0, 0, 0, 0, unsigned(width_),
               unsigned(height_), False);
  // The server has read the memory once it answers: the next frame may be written.
  return trap.finish() == Success;
}
