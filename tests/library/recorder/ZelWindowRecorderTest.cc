#include <gtest/gtest.h>
#include <json-c/json.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "library/ZelWindowRecorder.h"
#include "library/ZelWindowRecorderTesting.h"
#include "tests/library/recorder/ZelRecorderTesting.h"
#include "tests/platform/movie/ZelMovieReadback.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zeltest;

namespace {

double fakeNow = 0;
double fakeClock() { return fakeNow; }

class ZelWindowRecorderTest : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    char dir[] = "/tmp/zel-recorder-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ZelWindowRecorder_setClockForTesting(fakeClock);
  }
  void TearDown() override {
    ZelWindowRecorder_setClockForTesting(nullptr);
    std::string rm = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
    ZelHeapCheckedTest::TearDown();
  }
  std::string path(const char *name) const { return dir_ + "/" + name; }

  // Waits until the frame's background step has run and the encoder takes the next one.
  static void settle(ZelWindowRecorder &r) {
    ZelDispatch_sync(r.queue(), [] {});
    for (int i = 0; i < 10000 && !r.writer()->isReadyForMoreMediaData(); ++i) usleep(1000);
  }
  // Records a two-tone surface at the fake time.
  static void record(ZelWindowRecorder &r, double at, unsigned long width, unsigned long height) {
    fakeNow = at;
    ZelIoSurface s = twoToneSurface(width, height);
    ASSERT_NE(s, nullptr);
    r.saveImage(s);
    giveBack(s);
    settle(r);
  }
  // Appends grey pixels on the recorder's queue, as the background step does, at the fake time.
  static void appendOnQueue(const std::shared_ptr<ZelWindowRecorder> &r, double at) {
    ZelDispatch_async(r->queue(), [r, at] {
      std::vector<unsigned char> pixels(size_t(r->originalWidth()) * r->originalHeight() * 4, 128);
      fakeNow = at;
      r->appendBuffer(pixels.data(), r->originalWidth(), r->originalHeight());
    });
  }

  std::string dir_;
};

TEST_F(ZelWindowRecorderTest, StampsFramesFromTheFirstAtSixtyTicksStrictlyIncreasing) {
  auto r = ZelWindowRecorder::makeWithSize(32, 16, path("times.mov"));
  ASSERT_NE(r, nullptr);
  struct Frame {
    double at;
    int64_t pts;
  };
  const Frame frames[] = {
      {100.0, 0},      // the first frame is 0 whatever the clock says
      {100.5, 30},     // half a second later
      {100.505, 31},   // the same tick again: one tick later
      {100.51, 32},    // still the same tick
      {101.0, 60},     // truncated, not rounded: 60 ticks
      {101.0166, 61},  // 60.996 ticks, truncated to 60, then pushed past 60
      {102.999, 179},
  };
  std::vector<int64_t> expected;
  for (const Frame &f : frames) {
    appendOnQueue(r, f.at);
    settle(*r);
    expected.push_back(f.pts);
  }
  r->finish();
  ZelMovieReadback movie = ZelMovie_read(path("times.mov"));
  ASSERT_TRUE(movie.opened);
  EXPECT_EQ(movie.codec, "h264");
  EXPECT_EQ(movie.timeBase.den, 60);
  EXPECT_EQ(movie.pts, expected);
}

TEST_F(ZelWindowRecorderTest, KeepsTheMovieSizeAndFitsFramesOfAnotherSize) {
  auto r = ZelWindowRecorder::makeWithSize(64, 48, path("sizes.mov"));
  ASSERT_NE(r, nullptr);
  record(*r, 5.0, 64, 48);   // the movie's size: copied
  record(*r, 5.5, 100, 30);  // the window grew wider: fitted, with bars above and below
  r->finish();
  EXPECT_EQ(r->frameCount(), 2);

  ZelMovieReadback movie = ZelMovie_read(path("sizes.mov"), true);
  ASSERT_TRUE(movie.opened);
  EXPECT_EQ(movie.width, 64);
  EXPECT_EQ(movie.height, 48);
  EXPECT_EQ(movie.pts, (std::vector<int64_t>{0, 30}));
  ASSERT_EQ(movie.rgb.size(), 2u);
  // The surface's top rows (the last in GL's order) are the top of the picture.
  const uint8_t *top = movie.pixel(0, 32, 4), *bottom = movie.pixel(0, 32, 43);
  EXPECT_GT(top[0], 200);
  EXPECT_LT(top[2], 60);
  EXPECT_LT(bottom[0], 60);
  EXPECT_GT(bottom[2], 200);
  // 100x30 fitted into 64x48: rows 14.4 to 33.6 show it, red above blue; black bars outside.
  const uint8_t *bar = movie.pixel(1, 32, 4), *red = movie.pixel(1, 32, 19), *blue = movie.pixel(1, 32, 29);
  EXPECT_LT(bar[0] + bar[1] + bar[2], 60);
  EXPECT_GT(red[0], 200);
  EXPECT_LT(red[2], 60);
  EXPECT_GT(blue[2], 200);
  EXPECT_LT(blue[0], 60);
}

TEST_F(ZelWindowRecorderTest, AnOddWindowSizeGivesAnEvenMovie) {
  auto r = ZelWindowRecorder::makeWithSize(641, 481, path("odd.mov"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->originalWidth(), 640);
  EXPECT_EQ(r->originalHeight(), 480);
  record(*r, 1.0, 641, 481);
  r->finish();
  ZelMovieReadback movie = ZelMovie_read(path("odd.mov"));
  ASSERT_TRUE(movie.opened);
  EXPECT_EQ(movie.width, 640);
  EXPECT_EQ(movie.height, 480);
  EXPECT_EQ(movie.pts.size(), 1u);
}

TEST_F(ZelWindowRecorderTest, FramesStillQueuedWhenRecordingStopsAreNotWritten) {
  auto r = ZelWindowRecorder::makeWithSize(32, 16, path("stop.mov"));
  ASSERT_NE(r, nullptr);
  appendOnQueue(r, 1.0);
  appendOnQueue(r, 1.5);
  settle(*r);

  // Hold the queue, put three more frames behind it, then stop.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ZelDispatch_async(r->queue(), [released] { released.wait(); });
  for (double at : {2.0, 2.5, 3.0}) appendOnQueue(r, at);
  std::thread stopper([&] { r->finish(); });
  while (!r->isStopping()) usleep(1000);
  release.set_value();
  stopper.join();

  // Frames after the end are ignored.
  ZelIoSurface late = twoToneSurface(32, 16);
  r->saveImage(late);
  giveBack(late);

  ZelMovieReadback movie = ZelMovie_read(path("stop.mov"));
  ASSERT_TRUE(movie.opened);
  EXPECT_EQ(movie.pts, (std::vector<int64_t>{0, 30}));
}

TEST_F(ZelWindowRecorderTest, HandsFramesOffWithoutWaitingForABusyQueueAndDropsBeyondTheBound) {
  auto r = ZelWindowRecorder::makeWithSize(32, 16, path("handoff.mov"));
  ASSERT_NE(r, nullptr);
  fakeNow = 4.0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ZelDispatch_async(r->queue(), [released] { released.wait(); });

  // Each surface is given back, and drawn over in another colour, as soon as the hand-off returns: the movie
  // shows each frame's own colour only when its copy was taken before that.
  struct Colour {
    float r, g, b;
  };
  const Colour colours[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  static_assert(sizeof colours / sizeof colours[0] == ZelWindowRecorder::kMaxFramesInFlight + 1);
  ZelLogCapture log;
  // On a thread of its own, so that a hand-off waiting for the queue fails the test instead of hanging it.
  std::future<void> drawing = std::async(std::launch::async, [&] {
    for (const Colour &c : colours) {
      ZelIoSurface s = solidSurface(32, 16, c.r, c.g, c.b);
      r->saveImage(s);
      giveBack(s);
      // Frames appended back to back would find the encoder busy: each one gets it ready.
      ZelDispatch_async(r->queue(), [r] {
        for (int i = 0; i < 10000 && !r->writer()->isReadyForMoreMediaData(); ++i) usleep(1000);
      });
    }
  });
  bool returned = drawing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_EQ(r->framesInFlight(), ZelWindowRecorder::kMaxFramesInFlight);
  release.set_value();
  drawing.get();
  EXPECT_TRUE(returned) << "saveImage waited for the recorder's queue";
  std::string lines = log.take();
  const std::string warning = "Warning: AVFoundation video encoder isn't keeping up. Dropping this frame.";
  size_t first = lines.find(warning);
  EXPECT_NE(first, std::string::npos) << lines;
  EXPECT_EQ(lines.find(warning, first + warning.size()), std::string::npos) << lines;

  settle(*r);
  EXPECT_EQ(r->framesInFlight(), 0);
  r->finish();
  ZelMovieReadback movie = ZelMovie_read(path("handoff.mov"), true);
  ASSERT_TRUE(movie.opened);
  // Appended in a row once the queue was free: consecutive ticks.
  EXPECT_EQ(movie.pts, (std::vector<int64_t>{0, 1, 2}));
  ASSERT_EQ(movie.rgb.size(), 3u);
  for (size_t f = 0; f < 3; ++f) {
    const uint8_t *p = movie.pixel(f, 16, 8);
    const Colour &c = colours[f];
    for (int k = 0; k < 3; ++k) {
      float want = k == 0 ? c.r : k == 1 ? c.g : c.b;
      if (want > 0.5f)
        EXPECT_GT(p[k], 200) << "frame " << f << " channel " << k;
      else
        EXPECT_LT(p[k], 60) << "frame " << f << " channel " << k;
    }
  }
}

TEST_F(ZelWindowRecorderTest, AnEncoderThatIsNotReadyCostsOneFrame) {
  auto r = ZelWindowRecorder::makeWithSize(32, 16, path("busy.mov"));
  ASSERT_NE(r, nullptr);
  r->writer()->setEncodingPausedForTesting(true);
  ZelLogCapture log;
  for (double at : {1.0, 1.5, 2.0}) appendOnQueue(r, at);
  ZelDispatch_sync(r->queue(), [] {});
  std::string lines = log.take();
  const std::string warning = "Warning: AVFoundation video encoder isn't keeping up. Dropping this frame.";
  size_t first = lines.find(warning);
  EXPECT_NE(first, std::string::npos) << lines;
  EXPECT_EQ(lines.find(warning, first + warning.size()), std::string::npos) << lines;
  r->writer()->setEncodingPausedForTesting(false);
  settle(*r);
  appendOnQueue(r, 2.5);
  settle(*r);
  r->finish();
  EXPECT_EQ(ZelMovie_read(path("busy.mov")).pts, (std::vector<int64_t>{0, 30, 90}));
}

TEST_F(ZelWindowRecorderTest, LogsWhatItCannotRecord) {
  ZelLogCapture log;
  EXPECT_EQ(ZelWindowRecorder::makeWithSize(32, 16, path("missing/movie.mov")), nullptr);
  EXPECT_NE(log.take().find("Error starting writing: Couldn't create"), std::string::npos);

  auto r = ZelWindowRecorder::makeWithSize(32, 16, path("empty.mov"));
  ASSERT_NE(r, nullptr);
  r->saveImage(nullptr);
  EXPECT_NE(log.take().find("Error: NULL IOSurface. Skipping frame."), std::string::npos);
  r->finish();
  EXPECT_EQ(r->frameCount(), 0);
  // No frame: still a complete movie, with nothing in it.
  ZelMovieReadback movie = ZelMovie_read(path("empty.mov"));
  EXPECT_TRUE(movie.pts.empty());
}

TEST(ZelWindowRecorderModule, DetailsParseWithTheTitleAndDependencies) {
  json_object *details = json_tokener_parse(ZelWindowRecorder__moduleDetails);
  ASSERT_NE(details, nullptr);
  json_object *title = nullptr, *dependencies = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(details, "title", &title));
  EXPECT_STREQ(json_object_get_string(title), "ZelWindowRecorder");
  ASSERT_TRUE(json_object_object_get_ex(details, "dependencies", &dependencies));
  ASSERT_EQ(json_object_array_length(dependencies), 12u);
  EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(dependencies, 0)), "AVFoundation.framework");
  EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(dependencies, 11)), "ZelShader");
  json_object_put(details);
}

}  // namespace
