#include "platform/x11/ZelX11ShmImage.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/ZelX11.h"

std::unique_ptr<ZelX11ShmImage> ZelX11ShmImage::create(Display *d, Visual *visual, unsigned depth, int width,
                                                       int height, bool readOnly) {
  if (!XShmQueryExtension(d)) return nullptr;
  std::unique_ptr<ZelX11ShmImage> s(new ZelX11ShmImage(d));
  s->image_ = XShmCreateImage(d, visual, depth, ZPixmap, nullptr, &s->segment_, unsigned(width), unsigned(height));
  if (!s->image_) return nullptr;
  int id = shmget(IPC_PRIVATE, size_t(s->image_->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
  if (id >= 0) {
    void *address = shmat(id, nullptr, 0);
    if (address != reinterpret_cast<void *>(-1)) {
      s->segment_.shmid = id;
      s->segment_.shmaddr = static_cast<char *>(address);
      s->segment_.readOnly = readOnly ? True : False;
      ZelX11ErrorTrap trap(d);
      bool attached = XShmAttach(d, &s->segment_);
      s->attached_ = trap.finish() == Success && attached;  // refused by a server on another host
    }
    shmctl(id, IPC_RMID, nullptr);  // gone once both sides detach
  }
  if (!s->attached_) return nullptr;
  s->image_->data = s->segment_.shmaddr;
  return s;
}

ZelX11ShmImage::~ZelX11ShmImage() {
  if (attached_ && !ZelX11_isDead(d_)) {
    ZelX11ErrorTrap trap(d_);
    XShmDetach(d_, &segment_);
    trap.finish();
  }
  if (image_) {
    // Neither the pixels nor the segment record are the image's to free.
    image_->data = nullptr;
    image_->obdata = nullptr;
    XDestroyImage(image_);
  }
  if (segment_.shmaddr) shmdt(segment_.shmaddr);
}
