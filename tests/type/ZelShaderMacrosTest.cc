#include <gtest/gtest.h>

#include <string>

#include "platform/gl/ZelGl.h"
#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelShaderInternal.h"

namespace {

void keep(ZelImage) {}

class ZelShaderMacros : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    shader = ZelShader_make("macros");
    ZelRetain(shader);
    // "image" holds a rectangle texture, "flat" a 2D one, "mask" nothing.
    ZelShader_setUniform_ZelImage(shader, "image",
                                  ZelImage_makeClientOwnedGlTextureRectangle(90, GL_RGBA, 8, 4, keep, nullptr));
    ZelShader_setUniform_ZelImage(shader, "flat", ZelImage_makeClientOwned(91, GL_RGBA, 8, 4, keep, nullptr));
    ZelShader_setUniform_ZelImage(shader, "mask", nullptr);
  }
  void TearDown() override {
    ZelRelease(shader);
    ZelHeapCheckedTest::TearDown();
  }

  std::string rewrite(std::string text, ZelShaderIssues *issues = nullptr) {
    ZelShader_replaceImageMacros(shader, text, ZelShaderFile::Fragment, issues);
    return text;
  }
  uint32_t recordedTarget(int entry) { return shader->uniforms[entry].compiledTextureTarget; }

  ZelShader shader = nullptr;
};

}  // namespace

TEST_F(ZelShaderMacros, ExpandsEachMacroByTheTargetOfItsImage) {
  struct Case {
    const char *text, *expected;
  };
  const Case cases[] = {
      {"no macros here; IMG_ alone", "no macros here; IMG_ alone"},
      {"//uniform ZelImage image; x = IMG_PIXEL(image, gl_FragCoord.xy);",
       "uniform sampler2DRect image; x = VVSAMPLER_2DRECTBYPIXEL(image, _image_imgRect, _image_imgSize, _image_flip, "
       "gl_FragCoord.xy);"},
      {"//uniform ZelImage mask; y = IMG_NORM_PIXEL(mask, uv);",
       "uniform sampler2D mask; y = VVSAMPLER_2DBYNORM(mask, _mask_imgRect, _mask_imgSize, _mask_flip, uv);"},
      {"//uniform ZelImage image;\nz = IMG_THIS_PIXEL(image) + IMG_THIS_NORM_PIXEL(flat);\n//uniform ZelImage flat;",
       "uniform sampler2DRect image;\nz = texture2DRect(image, isf_FragNormCoord) + "
       "texture2D(flat, isf_FragNormCoord);\nuniform sampler2D flat;"},
      {"s = IMG_SIZE(image) * LIST_LENGTH(values);", "s = _image_imgSize * _values_length;"},
      // White space before "(" is allowed for the sampling macros, not for the size macros.
      {"//uniform ZelImage flat; IMG_PIXEL \t\n(flat, p) IMG_SIZE (flat)",
       "uniform sampler2D flat; VVSAMPLER_2DBYPIXEL \t\n(flat, _flat_imgRect, _flat_imgSize, _flat_flip, p) "
       "IMG_SIZE (flat)"},
      // Only whole identifiers are macros and image names.
      {"MY_IMG_PIXEL(a, b) IMG_PIXELS(a, b) XIMG_SIZE(a) IMG_SIZEX(a)",
       "MY_IMG_PIXEL(a, b) IMG_PIXELS(a, b) XIMG_SIZE(a) IMG_SIZEX(a)"},
      {"//uniform ZelImage imageB;\n//uniform ZelImage image;\nIMG_THIS_PIXEL(image)",
       "//uniform ZelImage imageB;\nuniform sampler2DRect image;\ntexture2DRect(image, isf_FragNormCoord)"},
      // A declaration that no macro names keeps its comment.
      {"//uniform ZelImage mask; IMG_SIZE(mask)", "//uniform ZelImage mask; _mask_imgSize"},
  };
  for (const Case &c : cases) EXPECT_EQ(rewrite(c.text), c.expected);
  EXPECT_EQ(recordedTarget(0), static_cast<uint32_t>(GL_TEXTURE_RECTANGLE));
  EXPECT_EQ(recordedTarget(1), static_cast<uint32_t>(GL_TEXTURE_2D));
  EXPECT_EQ(recordedTarget(2), 0u);  // holds no image: keeps what it had
}

TEST_F(ZelShaderMacros, ReportsMalformedMacrosAndUndeclaredImages) {
  ZelShaderIssues issues;
  EXPECT_EQ(rewrite("a = IMG_PIXEL; b = IMG_THIS_PIXEL(image) c = IMG_NORM_PIXEL(mask", &issues),
            "a = IMG_PIXEL; b = texture2DRect(image, isf_FragNormCoord) c = IMG_NORM_PIXEL(mask");
  ASSERT_EQ(issues.getIssues().size(), 3u);
  EXPECT_EQ(issues.getIssues()[0].message, "Syntax error in IMG_PIXEL: expected '('.");
  EXPECT_EQ(issues.getIssues()[0].stage, ZelShaderFile::Fragment);
  EXPECT_EQ(issues.getIssues()[0].lineNumber, ZelShaderIssues::NoLine);
  EXPECT_EQ(issues.getIssues()[1].message, "Syntax error in IMG_NORM_PIXEL: expected ','.");
  EXPECT_EQ(issues.getIssues()[2].message, "Unknown image \"image\".");

  // Without an issues object the same goes to the log; an unterminated size macro is left as it is.
  ZelLogCapture log;
  EXPECT_EQ(rewrite("IMG_PIXEL(mask, p) IMG_SIZE(mask"),
            "VVSAMPLER_2DBYPIXEL(mask, _mask_imgRect, _mask_imgSize, _mask_flip, p) IMG_SIZE(mask");
  EXPECT_NE(log.take().find("Unknown image \"mask\"."), std::string::npos);
}
