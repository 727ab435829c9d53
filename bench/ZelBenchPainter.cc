#include "ZelBenchPainter.h"

#include <X11/Xlib.h>

#include <chrono>

namespace ZelBench {

ScreenPainter::ScreenPainter(std::string display, int width, int height,
                             std::function<uint32_t(uint32_t)> colourOf, std::function<void(uint32_t)> painted)
    : display_(std::move(display)),
      width_(width),
      height_(height),
      colourOf_(std::move(colourOf)),
      painted_(std::move(painted)) {}

ScreenPainter::~ScreenPainter() { stop(); }

bool ScreenPainter::start() {
  d_ = XOpenDisplay(display_.c_str());
  if (!d_) return false;
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void ScreenPainter::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  if (d_) XCloseDisplay(d_);
  d_ = nullptr;
}

void ScreenPainter::run() {
  Window root = DefaultRootWindow(d_);
  GC gc = XCreateGC(d_, root, 0, nullptr);
  XSetSubwindowMode(d_, gc, IncludeInferiors);
  auto next = std::chrono::steady_clock::now();
  for (uint32_t n = 1; running_; ++n) {
    XSetForeground(d_, gc, colourOf_(n));
    XFillRectangle(d_, root, gc, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    XSync(d_, False);
    if (painted_) painted_(n);
    next += std::chrono::nanoseconds(1000000000 / 60);
    std::this_thread::sleep_until(next);
  }
  XFreeGC(d_, gc);
}

}  // namespace ZelBench
