#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "library/ZelCglPixelFormat.h"
#include "platform/gl/context/ZelGlContext.h"
#include "tests/support/ZelHeapCheck.h"

TEST(ZelCglRenderer, NamesRendererFamilies) {
  struct Case {
    uint32_t id;
    const char *text;
  } cases[] = {
      {0x20400, "Apple Software Renderer (GenericFloat)"},
      {0x22604, "NVIDIA GeForce 8xxx/9xxx/1xx/2xx/3xx or Quadro 4800"},  // device bits are not part of the id
      {0x29A80, "ATI Radeon HD 2xxx/4xxx"},                         // bit 15 and the low byte are masked too
      {0x40000, "Mesa 3DFX"},
      {0x24100, "unknown (0x24100)"},  // between two known ids
      {0x24105, "unknown (0x24100)"},
      {0, "unknown (0x0)"},
      {0xFFFFFFFF, "unknown (0xfe7f00)"},
  };
  for (const Case &c : cases) {
    char *s = ZelCglRenderer_getText(c.id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), c.text) << std::hex << c.id;
    free(s);
  }
}

TEST(ZelCglPixelFormat, NamesAttributes) {
  struct Case {
    uint32_t attribute;
    const char *text;
  } cases[] = {
      {1, "kCGLPFAAllRenderers"}, {2, "unknown (2)"}, {5, "kCGLPFADoubleBuffer"}, {61, "kCGLPFASampleAlpha"},
      {101, "kCGLPFASupportsAutomaticGraphicsSwitching"}, {128, "kCGLPFAVirtualScreenCount"}, {0, "unknown (0)"},
  };
  for (const Case &c : cases) {
    char *s = ZelCglPixelFormat_getAttributeText(c.attribute);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), c.text);
    free(s);
  }
}

TEST(ZelCglPixelFormat, LogsTheDifferences) {
  ZelGlPixelFormat *plain = ZelGlContext_makePlatformPixelFormat(false, false, 1);
  ZelGlPixelFormat *same = ZelGlContext_makePlatformPixelFormat(false, false, 1);
  ZelGlPixelFormat *deep = ZelGlContext_makePlatformPixelFormat(true, false, 1);
  ZelLogCapture log;
  auto lines = [&] {
    std::string all = log.take(), out;
    // Keep only the messages (the log prefixes each line with its source position).
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      size_t tab = line.find("CGLPixelFormat differences:");
      if (tab == std::string::npos) tab = line.find('\t');
      out += (tab == std::string::npos ? line : line.substr(tab)) + "\n";
      start = end + 1;
    }
    return out;
  };

  ZelCglPixelFormat_logDiff(plain, same);
  EXPECT_EQ(lines(), "CGLPixelFormat differences:\n\t(none)\n");

  ZelCglPixelFormat_logDiff(plain, deep);
  EXPECT_EQ(lines(), "CGLPixelFormat differences:\n\t              kCGLPFADepthSize: 0 vs 24\n");

  // An attribute that cannot be read is logged and counts as no difference.
  ZelCglPixelFormat_logDiff(plain, nullptr);
  std::string failed = lines();
  EXPECT_NE(failed.find("\tError retrieving PFA kCGLPFAAllRenderers: invalid pixel format\n"), std::string::npos);
  EXPECT_NE(failed.find("\tError retrieving PFA kCGLPFAFullScreen: invalid pixel format\n\t(none)\n"),
            std::string::npos);

  for (ZelGlPixelFormat *f : {plain, same, deep}) ZelGlPixelFormat_release(f);
}
