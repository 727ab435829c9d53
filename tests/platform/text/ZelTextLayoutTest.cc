#include "platform/text/ZelTextLayout.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string fileOf(const char *name) {
  ZelTextFont font = ZelTextFont_create(name, 12);
  std::string path = font ? ZelTextFont_getFilePath(font) : "";
  ZelTextFont_release(font);
  return path.substr(path.rfind('/') + 1);
}

TEST(ZelTextFont, LookupByNameWithFallback) {
  EXPECT_EQ(fileOf("DejaVu Sans"), "DejaVuSans.ttf");
  EXPECT_EQ(fileOf("DejaVuSans-Bold"), "DejaVuSans-Bold.ttf");  // a PostScript name
  EXPECT_EQ(fileOf("DejaVu Sans Mono"), "DejaVuSansMono.ttf");
  // No particular font, and names fontconfig does not know, give its default sans-serif face.
  const std::string fallback = fileOf("");
  EXPECT_FALSE(fallback.empty());
  EXPECT_EQ(fileOf(nullptr), fallback);
  EXPECT_EQ(fileOf("Avenir-Medium"), fallback);
  EXPECT_EQ(fileOf("No Such Font At All"), fallback);
}

TEST(ZelTextFont, MetricsScaleWithTheSize) {
  ZelTextFont font = ZelTextFont_create("DejaVu Sans", 2048);  // one pixel per font unit
  ASSERT_NE(font, nullptr);
  EXPECT_DOUBLE_EQ(ZelTextFont_getAscent(font), 1901);
  EXPECT_DOUBLE_EQ(ZelTextFont_getDescent(font), 483);
  EXPECT_DOUBLE_EQ(ZelTextFont_getLeading(font), 0);
  ZelTextFont_release(font);
}

// A ligature's advance is shared by its characters; a surrogate pair's lies on its first unit.
TEST(ZelTextFrame, CaretOffsets) {
  ZelTextFont font = ZelTextFont_create("DejaVu Sans", 100);
  ZelTextStyle style{font, {1, 1, 1, 1}, false, 0};
  ZelTextFrame frame = ZelTextFrame_create("ffi\xF0\x9F\x98\x80", &style, INFINITY);
  ASSERT_EQ(ZelTextFrame_getLineCount(frame), 1u);
  const ZelTextLine *line = ZelTextFrame_getLine(frame, 0);
  EXPECT_EQ(ZelTextLine_getStringRange(line).length, 5u);
  double c[6];
  for (size_t i = 0; i < 6; ++i) c[i] = ZelTextLine_getOffsetForStringIndex(line, i);
  EXPECT_EQ(c[0], 0);
  EXPECT_GT(c[1], c[0]);
  EXPECT_GT(c[2], c[1]);
  EXPECT_GT(c[3], c[2]);
  EXPECT_GT(c[4], c[3]);
  EXPECT_EQ(c[5], c[4]);                             // the trailing surrogate adds nothing
  EXPECT_EQ(ZelTextLine_getOffsetForStringIndex(line, 99), c[5]);  // clamped to the end
  ZelTextRect ink = ZelTextLine_getImageBounds(line);
  EXPECT_GT(ink.width, 0);
  EXPECT_GT(ink.y + ink.height, 0);  // y up: ink above the baseline
  ZelTextFrame_release(frame);
  ZelTextFont_release(font);
}

// Device space is y up and memory holds the top row first; colours are stored premultiplied.
TEST(ZelTextBitmap, DrawsUprightPremultipliedGlyphs) {
  ZelTextFont font = ZelTextFont_create("DejaVu Sans", 40);
  ZelTextStyle style{font, {1, 0, 0, 0.5f}, false, 0};
  ZelTextFrame frame = ZelTextFrame_create("T", &style, INFINITY);
  const uint32_t size = 48;
  ZelTextBitmap bitmap = ZelTextBitmap_create(size, size);
  ZelTextBitmap_drawLine(bitmap, frame, ZelTextFrame_getLine(frame, 0), 4, 6);  // baseline at y = 6

  const uint8_t *p = ZelTextBitmap_getData(bitmap);
  int densestRow = -1, densest = 0, lowestInk = -1;
  for (uint32_t row = 0; row < size; ++row) {
    int ink = 0;
    for (uint32_t x = 0; x < size; ++x) {
      const uint8_t *px = p + (row * size + x) * 4;
      ink += px[3];
      EXPECT_LE(px[0], px[3]);  // premultiplied
      EXPECT_EQ(px[1], 0);
      if (px[3] == 128) {
        EXPECT_EQ(px[0], 128);
      }
    }
    if (ink > densest) densest = ink, densestRow = static_cast<int>(row);
    if (ink) lowestInk = static_cast<int>(row);
  }
  ASSERT_GE(densestRow, 0);
  // The bar of the T is the top of the glyph: near the first stored row. The stem ends on the baseline,
  // 6 rows above the bottom of the bitmap, which is the last stored row.
  EXPECT_LT(densestRow, 24);
  EXPECT_EQ(lowestInk, static_cast<int>(size) - 1 - 6);
  ZelTextBitmap_release(bitmap);
  ZelTextFrame_release(frame);
  ZelTextFont_release(font);
}

TEST(ZelTextAffine, ComposesLikeTheDrawingCode) {
  // Scale first, then rotate by a quarter turn.
  ZelTextAffine t = ZelTextAffine_scale(ZelTextAffine_makeRotation(M_PI / 2), 1, 2);
  double x, y;
  ZelTextAffine_apply(t, 0, 1, &x, &y);
  EXPECT_NEAR(x, -2, 1e-12);
  EXPECT_NEAR(y, 0, 1e-12);
  // The translation acts before the transform.
  ZelTextAffine_apply(ZelTextAffine_translate(t, 1, 0), 0, 0, &x, &y);
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(y, 1, 1e-12);
  ZelTextRect r = ZelTextRect_applyAffine({0, 0, 3, 1}, t);
  EXPECT_NEAR(r.x, -2, 1e-12);
  EXPECT_NEAR(r.width, 2, 1e-12);
  EXPECT_NEAR(r.height, 3, 1e-12);
}

TEST(ZelTextBitmap, RefusesAnEmptySize) {
  EXPECT_EQ(ZelTextBitmap_create(0, 4), nullptr);
  EXPECT_EQ(ZelTextBitmap_create(4, 0), nullptr);
}

}  // namespace

namespace {

// Set in the child of the test below: its fonts are those of a folder of its own.
const char kCutFontFolder[] = "ZEL_TEST_CUT_FONT_FOLDER";

void drawText(ZelTextFont font, const char *text) {
  ZelTextStyle style{font, {1, 1, 1, 1}, false, 0};
  ZelTextFrame frame = ZelTextFrame_create(text, &style, INFINITY);
  ZelTextBitmap bitmap = ZelTextBitmap_create(2048, 64);
  for (size_t line = 0; line < ZelTextFrame_getLineCount(frame); ++line)
    ZelTextBitmap_drawLine(bitmap, frame, ZelTextFrame_getLine(frame, line), 0, 16);
  ZelTextBitmap_release(bitmap);
  ZelTextFrame_release(frame);
}

}  // namespace

// The half that runs in the child: a face opened, its file cut short by another process, then glyphs it
// had not loaded yet drawn.
TEST(ZelTextFont, AFontFileCutShortAfterItsFaceOpenedIsNoFault) {
  const char *folder = getenv(kCutFontFolder);
  if (!folder) GTEST_SKIP() << "run by FontFilesCutShortByAnotherProcessAreNoFault";
  ZelTextFont font = ZelTextFont_create("DejaVu Sans", 40);
  ASSERT_NE(font, nullptr);
  std::string path = ZelTextFont_getFilePath(font);
  ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
  drawText(font, "T");
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  drawText(font, "The quick brown fox jumps over the lazy dog 0123456789 \u00e9\u00e8\u00ea\u00df\u0416\u03a9\u2192");
  ZelTextFont_release(font);
}

// A font among the user's files that another process cuts short while the face is open: glyphs drawn
// afterwards are no SIGBUS. Run in a child with a font folder of its own (fontconfig reads its
// configuration once per process).
TEST(ZelTextFont, FontFilesCutShortByAnotherProcessAreNoFault) {
  if (getenv(kCutFontFolder)) GTEST_SKIP();
  char pattern[] = "/tmp/zel-font-cut-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::ofstream out(folder + "/DejaVuSans.ttf", std::ios::binary);
    out << in.rdbuf();
  }
  {
    std::ofstream conf(folder + "/fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig><dir>" << folder
         << "</dir><cachedir>" << folder << "/cache</cachedir></fontconfig>\n";
  }
  std::string filter = "--gtest_filter=ZelTextFont.AFontFileCutShortAfterItsFaceOpenedIsNoFault";
  std::string folderSetting = std::string(kCutFontFolder) + "=" + folder;
  std::string confSetting = "FONTCONFIG_FILE=" + folder + "/fonts.conf";
  std::vector<char *> env;
  for (char **e = environ; *e; ++e) env.push_back(*e);
  env.push_back(folderSetting.data());
  env.push_back(confSetting.data());
  env.push_back(nullptr);
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  char *argv[] = {self, filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  // The child draws a few lines: a minute is far more than it needs, even under the sanitizers.
  for (int waited = 0; waited < 600 && waitpid(child, &status, WNOHANG) == 0; ++waited) usleep(100000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child did not end within 60 s";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status)));
  std::filesystem::remove_all(folder);
}
