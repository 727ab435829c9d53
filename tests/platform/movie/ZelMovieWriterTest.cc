#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "platform/movie/ZelMovieWriter.h"
#include "tests/platform/movie/ZelMovieReadback.h"

namespace {

class ZelMovieWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zel-movie-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    std::string rm = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
  }
  std::unique_ptr<ZelMovieWriter> started(const std::string &name, int width, int height) {
    std::string error;
    auto writer = ZelMovieWriter::make(dir_ + "/" + name, &error);
    EXPECT_NE(writer, nullptr) << error;
    if (!writer) return nullptr;
    ZelMovieVideoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fragmentInterval = 600;
    EXPECT_TRUE(writer->addVideoInput(settings, &error)) << error;
    EXPECT_TRUE(writer->startWriting(&error)) << error;
    return writer;
  }
  // A frame whose top half is `top` and bottom half `bottom` (BGRA).
  bool append(ZelMovieWriter &writer, int64_t pts, const uint8_t top[4], const uint8_t bottom[4]) {
    int status = 1;
    ZelMoviePixelBuffer *buffer = writer.createPixelBuffer(&status);
    EXPECT_EQ(status, 0);
    if (!buffer) return false;
    EXPECT_EQ(ZelMovieWriter::lockBaseAddress(buffer), 0);
    uint8_t *base = ZelMovieWriter::getBaseAddress(buffer);
    size_t stride = ZelMovieWriter::getBytesPerRow(buffer);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) memcpy(base + y * stride + x * 4, y < height_ / 2 ? top : bottom, 4);
    ZelMovieWriter::unlockBaseAddress(buffer);
    std::string error;
    bool ok = writer.appendPixelBuffer(buffer, pts, &error);
    ZelMovieWriter::releasePixelBuffer(buffer);
    return ok;
  }

  std::string dir_;
  int width_ = 64, height_ = 48;
};

const uint8_t kRed[4] = {0, 0, 255, 255}, kBlue[4] = {255, 0, 0, 255};

TEST_F(ZelMovieWriterTest, ReadsBackAsH264WithTheExactTimesAcrossFragments) {
  auto writer = started("times.mov", width_, height_);
  ASSERT_NE(writer, nullptr);
  // Gaps, runs of single ticks, and a time past two fragment boundaries (600 ticks each).
  const std::vector<int64_t> times = {0, 1, 2, 30, 31, 32, 33, 90, 91, 92, 700, 1300};
  for (int64_t t : times) {
    while (!writer->isReadyForMoreMediaData()) usleep(1000);
    ASSERT_TRUE(append(*writer, t, kRed, kBlue));
  }
  std::string error;
  ASSERT_TRUE(writer->finishWriting(&error)) << error;
  EXPECT_EQ(writer->writtenFrameCount(), (int64_t)times.size());

  ZelMovieReadback movie = ZelMovie_read(dir_ + "/times.mov", true);
  ASSERT_TRUE(movie.opened);
  EXPECT_NE(movie.format.find("mov"), std::string::npos);
  EXPECT_EQ(movie.codec, "h264");
  EXPECT_EQ(movie.width, width_);
  EXPECT_EQ(movie.height, height_);
  EXPECT_EQ(movie.timeBase.num, 1);
  EXPECT_EQ(movie.timeBase.den, 60);
  EXPECT_EQ(movie.pts, times);
  // Rows were given top first: the top of the picture is red, its bottom blue.
  ASSERT_EQ(movie.rgb.size(), times.size());
  const uint8_t *top = movie.pixel(0, width_ / 2, 2), *bottom = movie.pixel(0, width_ / 2, height_ - 3);
  EXPECT_GT(top[0], 200);
  EXPECT_LT(top[2], 60);
  EXPECT_LT(bottom[0], 60);
  EXPECT_GT(bottom[2], 200);
}

TEST_F(ZelMovieWriterTest, RefusesWhatItCannotWrite) {
  struct Case {
    int width, height;
    const char *why;
  };
  // H.264 in yuv420p has no odd sizes; nothing has no size.
  for (Case c : {Case{641, 481, "641x481"}, Case{640, 481, "640x481"}, Case{0, 480, "0x480"}}) {
    std::string error;
    auto writer = ZelMovieWriter::make(dir_ + "/odd.mov", &error);
    ASSERT_NE(writer, nullptr);
    ZelMovieVideoSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    EXPECT_FALSE(writer->addVideoInput(settings, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_FALSE(writer->startWriting(&error));
    EXPECT_FALSE(writer->isReadyForMoreMediaData());
    EXPECT_FALSE(writer->finishWriting(&error));
  }
  EXPECT_NE(access((dir_ + "/odd.mov").c_str(), F_OK), 0);

  // A folder that does not exist.
  std::string error;
  auto writer = ZelMovieWriter::make(dir_ + "/missing/movie.mov", &error);
  ASSERT_NE(writer, nullptr);
  ZelMovieVideoSettings settings;
  settings.width = 64;
  settings.height = 48;
  ASSERT_TRUE(writer->addVideoInput(settings, &error)) << error;
  EXPECT_FALSE(writer->startWriting(&error));
  EXPECT_NE(error.find("missing/movie.mov"), std::string::npos) << error;

  // Nothing more after the end; the finished movie stays complete.
  auto done = started("done.mov", width_, height_);
  ASSERT_TRUE(append(*done, 0, kRed, kRed));
  ASSERT_TRUE(done->finishWriting(&error)) << error;
  EXPECT_FALSE(done->isReadyForMoreMediaData());
  EXPECT_FALSE(append(*done, 1, kRed, kRed));
  EXPECT_TRUE(done->finishWriting(&error));
  EXPECT_EQ(ZelMovie_read(dir_ + "/done.mov").pts, std::vector<int64_t>{0});
}

TEST_F(ZelMovieWriterTest, IsNotReadyWhileFramesWaitForTheEncoder) {
  auto writer = started("busy.mov", width_, height_);
  ASSERT_NE(writer, nullptr);
  writer->setEncodingPausedForTesting(true);
  EXPECT_TRUE(writer->isReadyForMoreMediaData());
  ASSERT_TRUE(append(*writer, 0, kRed, kBlue));
  ASSERT_TRUE(append(*writer, 1, kRed, kBlue));
  EXPECT_FALSE(writer->isReadyForMoreMediaData());
  EXPECT_EQ(writer->pendingFrameCount(), 2u);
  writer->setEncodingPausedForTesting(false);
  for (int i = 0; i < 5000 && !writer->isReadyForMoreMediaData(); ++i) usleep(1000);
  EXPECT_TRUE(writer->isReadyForMoreMediaData());
  std::string error;
  ASSERT_TRUE(writer->finishWriting(&error)) << error;
  EXPECT_EQ(ZelMovie_read(dir_ + "/busy.mov").pts, (std::vector<int64_t>{0, 1}));
}

}  // namespace
