#pragma once
// Puts frames into an X window through MIT-SHM images on a private connection: the server copies the
// pixels out of shared memory, so no frame travels through the socket. For a window drawn by a software
// rasteriser, whose own window surfaces send every frame through the socket.
//
// One thread at a time (the drawing thread); the window may be destroyed meanwhile (its errors are caught).

#include <stdint.h>

#include <memory>

typedef struct _XDisplay Display;
class ZelX11ShmImage;

class ZelXShmPresenter {
 public:
  // A presenter for the X window, or NULL when the server has no MIT-SHM or the window's visual is not
  // 24- or 32-bit TrueColor.
  static std::unique_ptr<ZelXShmPresenter> create(unsigned long xid);
  ~ZelXShmPresenter();
  ZelXShmPresenter(const ZelXShmPresenter &) = delete;
  ZelXShmPresenter &operator=(const ZelXShmPresenter &) = delete;

  // Memory for one frame of width × height BGRA pixels, rows from the top, width × 4 bytes apart; NULL
  // when it cannot be had. Valid until the next call.
  uint8_t *buffer(int width, int height);
  // Shows the buffer at the window's top-left corner and returns once the server has copied it. The buffer
  // keeps its pixels, so it may be shown again.
  //   shown: the window had the buffer's size when the frame was put, so the frame is what it shows;
  //   otherSize: it had another size (a resize not yet applied by the server, or one that overtook the
  //     frame): the frame was clipped to it and is lost when the size changes, so it must be put again
  //     once the window has its size (the server exposes a resized window);
  //   failed: nothing could be put.
  enum class Result { failed, shown, otherSize };
  Result present();
  // The buffer's size (0 before the first one).
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  ZelXShmPresenter() = default;

  Display *display_ = nullptr;
  unsigned long xid_ = 0;
  void *visual_ = nullptr;
  int depth_ = 0;
  void *gc_ = nullptr;
  std::unique_ptr<ZelX11ShmImage> image_;
  int width_ = 0, height_ = 0;
};
