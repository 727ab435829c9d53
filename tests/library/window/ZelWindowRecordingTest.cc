// Recording a real window on the test's Xvfb: the layer draws the owner's frames on its draw queue and hands
// them to the recorder; the movies are saved, replaced and kept through a scripted save panel, and read back.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "library/ZelGraphicsLayer.h"
#include "library/ZelGraphicsWindow.h"
#include "library/ZelWindowRecorder.h"
#include "platform/window/ZelSavePanel.h"
#include "tests/library/recorder/ZelRecorderTesting.h"
#include "tests/library/window/ZelWindowTesting.h"
#include "tests/platform/movie/ZelMovieReadback.h"
#include "tests/support/ZelXvfb.h"

namespace {

// Frames of the announced size: the top half red, the bottom half blue.
struct Painter {
  std::atomic<unsigned> width{0}, height{0};
  static void init(void *, float) {}
  static void resize(void *o, unsigned w, unsigned h) {
    auto *p = static_cast<Painter *>(o);
    p->width = w;
    p->height = h;
  }
  static ZelIoSurface draw(void *o) {
    auto *p = static_cast<Painter *>(o);
    return p->width && p->height ? zeltest::twoToneSurface(p->width, p->height) : nullptr;
  }
};

class ZelWindowRecordingTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_XVFB();
    ZelXvfbEnvironment::server()->exportDisplay();
    ZelApp_init(true);
    view_ = std::make_unique<ZelTestServerView>();
    char dir[] = "/tmp/zel-recording-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ZelSavePanel_setRunner([this](const ZelSavePanelOptions &) {
      std::optional<std::string> a = answers_.empty() ? std::nullopt : answers_.front();
      if (!answers_.empty()) answers_.erase(answers_.begin());
      return a;
    });
    ZelAlert_setRunner([this](const std::string &m, const std::string &d) { alerts_.push_back(m + " " + d); });
  }
  void TearDown() override {
    if (window_) {
      window_->close();
      delete window_;
    }
    ZelSavePanel_setRunner(nullptr);
    ZelAlert_setRunner(nullptr);
    pumpFor(0.05);
    std::string rm = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
  }
  void resizeTo(int width, int height) {
    view_->resize(window_->platformWindow()->xid(), width, height);
    ASSERT_TRUE(pumpUntil([&] {
      return window_->contentRectCached().width == width && window_->contentRectCached().height == height;
    }));
  }
  void drawFrame() {
    ZelGraphicsLayer *layer = ZelGraphicsLayer_ofWindow(window_);
    ASSERT_NE(layer, nullptr);
    unsigned long shown = layer->framesShown();
    window_->draw();
    ASSERT_TRUE(pumpUntil([&] { return layer->framesShown() > shown; }));
  }
  // Records the frame on screen and `more` frames drawn after it; stops, which opens the panel. Returns
  // the temporary movie's path.
  std::string record(int more) {
    setenv("TMPDIR", dir_.c_str(), 1);
    window_->toggleRecording();
    unsetenv("TMPDIR");
    auto *recorder = dynamic_cast<ZelWindowRecorder *>(window_->recorder.get());
    EXPECT_NE(recorder, nullptr);
    if (!recorder) return "";
    std::string temporary = window_->temporaryMovieURL->substr(7);
    for (int i = 0; i <= more; ++i) {
      // Each frame has left the recorder's queue before the next is drawn, so none is dropped.
      EXPECT_TRUE(pumpUntil([&] {
        return recorder->frameCount() > i && recorder->writer()->isReadyForMoreMediaData();
      }));
      if (i < more) drawFrame();
    }
    window_->toggleRecording();
    EXPECT_EQ(window_->recorder, nullptr);
    return temporary;
  }
  static void expectMovie(const std::string &path, int width, int height, size_t atLeast) {
    ZelMovieReadback movie = ZelMovie_read(path, true);
    ASSERT_TRUE(movie.opened) << path;
    EXPECT_EQ(movie.codec, "h264");
    EXPECT_EQ(movie.width, width);
    EXPECT_EQ(movie.height, height);
    EXPECT_EQ(movie.timeBase.den, 60);
    ASSERT_GE(movie.pts.size(), atLeast);
    EXPECT_EQ(movie.pts[0], 0);
    for (size_t i = 1; i < movie.pts.size(); ++i) EXPECT_GT(movie.pts[i], movie.pts[i - 1]);
    // What the window showed on top is the movie's top.
    ASSERT_FALSE(movie.rgb.empty());
    const uint8_t *top = movie.pixel(0, width / 2, 3), *bottom = movie.pixel(0, width / 2, height - 4);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_GT(bottom[2], 200);
    EXPECT_LT(bottom[0], 60);
  }

  Painter painter_;
  ZelGraphicsWindow *window_ = nullptr;
  std::unique_ptr<ZelTestServerView> view_;
  std::string dir_;
  std::vector<std::optional<std::string>> answers_;
  std::vector<std::string> alerts_;
};

TEST_F(ZelWindowRecordingTest, RecordsTheWindowAndSavesReplacesOrKeepsTheMovie) {
  window_ = ZelGraphicsWindow::make(Painter::init, nullptr, Painter::resize, Painter::draw, &painter_);
  ASSERT_NE(window_, nullptr);
  window_->makeKeyAndOrderFront();
  ASSERT_TRUE(pumpUntil([&] { return view_->isMapped(window_->platformWindow()->xid()); }));
  // Odd sizes in pixels: the movie is rounded down to even.
  resizeTo(201, 151);
  drawFrame();

  std::string saved = dir_ + "/movie.mov";
  answers_ = {saved};
  std::string first = record(3);
  EXPECT_NE(access(first.c_str(), F_OK), 0);  // moved
  expectMovie(saved, 200, 150, 4);

  // Saved again over it, at another size: the file is replaced.
  resizeTo(161, 121);
  drawFrame();
  answers_ = {saved};
  record(1);
  expectMovie(saved, 160, 120, 2);

  // Cancelled: the movie stays in the temporary folder, complete; the saved one is untouched.
  answers_ = {std::nullopt};
  std::string kept = record(1);
  expectMovie(kept, 160, 120, 2);
  EXPECT_FALSE(window_->temporaryMovieURL.has_value());
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
