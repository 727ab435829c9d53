// A screen that changes: the whole root window of an X server repainted at 60 Hz from a thread of its own.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

typedef struct _XDisplay Display;

namespace ZelBench {

class ScreenPainter {
 public:
  // Repaint n (from 1) fills width x height in colourOf(n) (0xRRGGBB); painted(n), when given, runs once
  // the server has drawn it.
  ScreenPainter(std::string display, int width, int height, std::function<uint32_t(uint32_t)> colourOf,
                std::function<void(uint32_t)> painted = {});
  ScreenPainter(const ScreenPainter &) = delete;
  ScreenPainter &operator=(const ScreenPainter &) = delete;
  ~ScreenPainter();
  bool start();
  void stop();

 private:
  void run();

  std::string display_;
  int width_, height_;
  std::function<uint32_t(uint32_t)> colourOf_;
  std::function<void(uint32_t)> painted_;
  Display *d_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace ZelBench
