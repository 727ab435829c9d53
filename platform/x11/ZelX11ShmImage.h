#pragma once
// An XImage whose pixels live in a MIT-SHM segment attached on both sides, so the server reads or writes
// them without sending them through the socket. One owner; the connection must outlive it.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>

class ZelX11ShmImage {
 public:
  // A ZPixmap image of the visual and depth, or NULL when the server offers no MIT-SHM on this host or
  // the memory cannot be had. `readOnly`: the server only reads the segment.
  static std::unique_ptr<ZelX11ShmImage> create(Display *d, Visual *visual, unsigned depth, int width, int height,
                                                bool readOnly);
  // Detaches the server's side, unless the connection is dead (what it held went with it), then ours.
  ~ZelX11ShmImage();
  ZelX11ShmImage(const ZelX11ShmImage &) = delete;
  ZelX11ShmImage &operator=(const ZelX11ShmImage &) = delete;

  XImage *image() const { return image_; }

 private:
  explicit ZelX11ShmImage(Display *d) : d_(d) {}

  Display *d_;
  XImage *image_ = nullptr;
  XShmSegmentInfo segment_{};
  bool attached_ = false;
};
