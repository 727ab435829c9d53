#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gl/ZelGl.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/ZelTypeTestSupport.h"
#include "type/ZelImageColorDepth.h"
#include "type/ZelImageWrapMode.h"
#include "type/list/ZelList_ZelImageColorDepth.h"
#include "type/list/ZelList_ZelImageWrapMode.h"

class ZelImageFormats : public ZelHeapCheckedTest {};

TEST_F(ZelImageFormats, InternalFormatForBaseFormatAndDepth) {
  struct Case {
    GLenum base;
    uint32_t depth;
    GLenum internal;
  } cases[] = {
      {GL_BGRA, 2, GL_RGBA32F_ARB},
      {GL_RGBA, 1, GL_RGBA16F_ARB},
      {GL_RGBA, 7, GL_RGBA},
      {GL_BGR, 0, GL_RGB},
      {GL_YCBCR_422_APPLE, 1, GL_RGB16F_ARB},
      {GL_RGB, 2, GL_RGB32F_ARB},
      {GL_LUMINANCE, 0, GL_LUMINANCE8},
      {GL_LUMINANCE, 2, GL_LUMINANCE32F_ARB},
      {GL_LUMINANCE_ALPHA, 0, GL_LUMINANCE8_ALPHA8},
      {GL_LUMINANCE_ALPHA, 1, GL_LUMINANCE_ALPHA16F_ARB},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ZelImageColorDepth_getGlInternalFormat(c.base, static_cast<ZelImageColorDepth>(c.depth)), c.internal)
        << std::hex << c.base << " " << c.depth;

  ZelLogCapture log;
  EXPECT_EQ(ZelImageColorDepth_getGlInternalFormat(GL_RED, ZelImageColorDepth_32), static_cast<unsigned>(GL_RGB));
  EXPECT_NE(log.take().find("Error: Unknown baseFormat 1903 (GL_RED)"), std::string::npos);
}

TEST_F(ZelImageFormats, ColorDepthForms) {
  struct Case {
    const char *json;
    ZelImageColorDepth value;
  } reads[] = {{"\"16bpc\"", ZelImageColorDepth_16}, {"\"32bpc\"", ZelImageColorDepth_32},
               {"\"8bpc\"", ZelImageColorDepth_8},   {"\"16BPC\"", ZelImageColorDepth_8},
               {"16", ZelImageColorDepth_8},         {"null", ZelImageColorDepth_8}};
  for (const Case &c : reads) EXPECT_EQ(ZelImageColorDepth_makeFromString(c.json), c.value) << c.json;
  EXPECT_EQ(zelTake(ZelImageColorDepth_getString(ZelImageColorDepth_16)), "\"16bpc\"");
  EXPECT_EQ(zelTake(ZelImageColorDepth_getString(static_cast<ZelImageColorDepth>(5))), "\"\"");
  EXPECT_EQ(zelTake(ZelImageColorDepth_getSummary(ZelImageColorDepth_8)), "8 bits per channel");
  EXPECT_EQ(zelTake(ZelImageColorDepth_getSummary(ZelImageColorDepth_32)), "32 bits per channel");
  EXPECT_EQ(zelTake(ZelImageColorDepth_getSummary(static_cast<ZelImageColorDepth>(5))), "0 bits per channel");
}

TEST_F(ZelImageFormats, WrapModeForms) {
  struct Case {
    const char *json;
    ZelImageWrapMode value;
  } reads[] = {{"\"none\"", ZelImageWrapMode_None},     {"\"clamp\"", ZelImageWrapMode_ClampEdge},
               {"\"repeat\"", ZelImageWrapMode_Repeat}, {"\"mirror\"", ZelImageWrapMode_MirroredRepeat},
               {"\"Mirror\"", ZelImageWrapMode_None},   {"3", ZelImageWrapMode_None}};
  for (const Case &c : reads) EXPECT_EQ(ZelImageWrapMode_makeFromString(c.json), c.value) << c.json;
  EXPECT_EQ(zelTake(ZelImageWrapMode_getString(ZelImageWrapMode_MirroredRepeat)), "\"mirror\"");
  EXPECT_EQ(zelTake(ZelImageWrapMode_getSummary(ZelImageWrapMode_ClampEdge)), "Clamp Edge");
  EXPECT_EQ(zelTake(ZelImageWrapMode_getString(static_cast<ZelImageWrapMode>(4))), "\"\"");
  EXPECT_EQ(zelTake(ZelImageWrapMode_getSummary(static_cast<ZelImageWrapMode>(4))), "");
}

TEST_F(ZelImageFormats, AllowedValuesAreNewListsInTableOrder) {
  ZelList_ZelImageColorDepth depths = ZelImageColorDepth_getAllowedValues();
  ZelRetain(depths);
  ASSERT_EQ(ZelListGetCount_ZelImageColorDepth(depths), 3u);
  for (unsigned long i = 1; i <= 3; ++i) EXPECT_EQ(ZelListGetValue_ZelImageColorDepth(depths, i), i - 1);
  ZelRelease(depths);

  ZelList_ZelImageWrapMode modes = ZelImageWrapMode_getAllowedValues();
  ZelRetain(modes);
  ASSERT_EQ(ZelListGetCount_ZelImageWrapMode(modes), 4u);
  for (unsigned long i = 1; i <= 4; ++i) EXPECT_EQ(ZelListGetValue_ZelImageWrapMode(modes, i), i - 1);
  EXPECT_EQ(zelTake(ZelList_ZelImageWrapMode_getString(modes)), "[\"none\",\"clamp\",\"repeat\",\"mirror\"]");
  ZelRelease(modes);
}
