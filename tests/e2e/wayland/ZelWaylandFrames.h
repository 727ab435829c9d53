#pragma once
// What the Wayland end-to-end tests read back: the application's frames by its server's name, each
// checked against the condition a test waits for.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/video/ZelVideo.h"

namespace zel::wayland {

using namespace std::chrono_literals;

constexpr auto kLong = 60s;
inline const char kServerName[] = "Drellmoorquint";

struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;  // rows bottom first
  uint32_t at(uint32_t x, uint32_t y) const {
    const uint8_t *p = &bgra[(size_t(height - 1 - y) * width + x) * 4];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};

inline bool near(uint32_t a, uint32_t b, int tolerance = 12) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
  return true;
}

inline std::string describe(const Frame &f) {
  std::ostringstream out;
  out << f.width << "x" << f.height << std::hex;
  if (f.width >= 1920 && f.height >= 1080)
    for (auto [x, y] : {std::pair{960u, 100u}, {400u, 150u}, {960u, 1000u}, {1500u, 950u}}) out << " " << f.at(x, y);
  return out.str();
}

class Receiver {
 public:
  explicit Receiver(std::string folder) : folder_(std::move(folder)) {}
  ~Receiver() { stop(); }
  bool connect(std::chrono::steady_clock::duration limit = kLong) {
    setenv("ZEL_VIDEO_DIR", folder_.c_str(), 1);
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms))
      for (const ZelVideoServerInfo &s : ZelVideo_listServers())
        if (s.name == kServerName) {
          client_ = ZelVideoClient_create(s.uuid, [this](const ZelVideoClientRef &c) { onFrame(c); });
          if (client_) return true;
        }
    return false;
  }
  void stop() {
    if (client_) ZelVideoClient_stop(client_);
    client_.reset();
  }
  // Frames that meet `condition`, counted from now on.
  void count(std::function<bool(const Frame &)> condition) {
    std::lock_guard<std::mutex> lock(mutex_);
    counted_ = std::move(condition);
    matching_ = 0;
  }
  size_t matching() {
    std::lock_guard<std::mutex> lock(mutex_);
    return matching_;
  }
  // Waits until `n` frames counted (see count) have come.
  ::testing::AssertionResult waitForMatching(size_t n, std::chrono::steady_clock::duration limit = kLong) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_for(lock, limit, [&] { return matching_ >= n; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << matching_ << " of " << n << " frames counted; last one " << describe(last_)
                                         << ", " << frames_ << " in all";
  }
  ::testing::AssertionResult waitFor(const char *what, std::function<bool(const Frame &)> condition) {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_ = std::move(condition);
    met_ = false;
    bool ok = changed_.wait_for(lock, kLong, [&] { return met_; });
    condition_ = nullptr;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no frame " << what << " within " << kLong.count() << " s; last one "
                                         << describe(last_) << ", " << frames_ << " in all";
  }

 private:
  void onFrame(const ZelVideoClientRef &c) {
    Frame f;
    ZelVideoFrame meta;
    if (!ZelVideoClient_readPixels(c, f.bgra, &meta)) return;
    f.width = meta.width, f.height = meta.height;
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    if (counted_ && counted_(f)) {
      ++matching_;
      changed_.notify_all();
    }
    if (condition_ && !met_ && condition_(f)) {
      met_ = true;
      changed_.notify_all();
    }
    last_ = std::move(f);
  }
  std::string folder_;
  ZelVideoClientRef client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<bool(const Frame &)> condition_;
  std::function<bool(const Frame &)> counted_;
  bool met_ = false;
  size_t frames_ = 0, matching_ = 0;
  Frame last_;
};

}  // namespace zel::wayland
