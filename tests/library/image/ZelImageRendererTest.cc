#include <gtest/gtest.h>

#include <algorithm>

#include "library/ZelImageRenderer.h"
#include "platform/gl/pool/ZelGlPoolTesting.h"
#include "platform/surface/ZelSurface.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/platform/gl/ZelGlStateCheck.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zeltest;

namespace {
class ZelImageRendererGl : public ZelHeapCheckedTest {};

ZelShader colourShader(ZelColor c) { return ZelShader_makeUnlitColorShader(c); }
}  // namespace

TEST_F(ZelImageRendererGl, RendersOpaqueAndTransparentColoursExactly) {
  EXPECT_EQ(ZelImageRenderer_make(), nullptr);
  struct Case {
    ZelColor colour;
    unsigned int internalFormat;
    uint8_t bgra[4];
  };
  const Case cases[] = {
      {{1, 0.5f, 0, 1}, GL_RGB, {0, 128, 255, 255}},
      {{1, 0, 0, 0.5f}, GL_RGBA, {0, 0, 128, 128}},  // premultiplied
  };
  for (const Case &c : cases) {
    Held<ZelShader> shader(colourShader(c.colour));
    EXPECT_EQ(ZelImageRenderer_render(shader, 0, 2, ZelImageColorDepth_8), nullptr);
    EXPECT_EQ(ZelImageRenderer_render(shader, 3, 0, ZelImageColorDepth_8), nullptr);
    Held<ZelImage> image(ZelImageRenderer_draw(nullptr, shader, 3, 2, ZelImageColorDepth_8));
    ASSERT_NE(image.get(), nullptr);
    EXPECT_EQ(image->glInternalFormat, c.internalFormat);
    EXPECT_EQ(image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
    EXPECT_EQ(image->scaleFactor, 1.f);
    std::vector<uint8_t> px = bgraOf(image);
    ASSERT_EQ(px.size(), 24u);
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(px[i * 4 + k], c.bgra[k], 1) << "pixel " << i << " channel " << k;
  }
}

TEST_F(ZelImageRendererGl, DepthChoosesTheInternalFormat) {
  Held<ZelShader> shader(colourShader({0, 1, 0, 0.5f}));
  Held<ZelImage> half(ZelImageRenderer_render(shader, 2, 2, ZelImageColorDepth_16));
  Held<ZelImage> full(ZelImageRenderer_render(shader, 2, 2, ZelImageColorDepth_32));
  EXPECT_EQ(half->glInternalFormat, static_cast<uint32_t>(GL_RGBA16F_ARB));
  EXPECT_EQ(full->glInternalFormat, static_cast<uint32_t>(GL_RGBA32F_ARB));
}

TEST_F(ZelImageRendererGl, TakesTheScaleFactorOfTheFirstImageUniform) {
  const uint8_t red[4] = {0, 0, 255, 255};
  Held<ZelImage> source(solidImage(4, 4, red));
  source->scaleFactor = 2;
  Held<ZelShader> shader(ZelShader_makeUnlitAlphaPassthruImageShader(source, false));
  Held<ZelImage> image(ZelImageRenderer_render(shader, 4, 4, ZelImageColorDepth_8));
  EXPECT_EQ(image->scaleFactor, 2.f);

  // An image uniform holding no image leaves the scale factor at 1.
  Held<ZelShader> empty(ZelShader_makeUnlitAlphaPassthruImageShader(nullptr, false));
  Held<ZelImage> blank(ZelImageRenderer_render(empty, 4, 4, ZelImageColorDepth_8));
  ASSERT_NE(blank.get(), nullptr);
  EXPECT_EQ(blank->scaleFactor, 1.f);
}

TEST_F(ZelImageRendererGl, AShaderThatCannotDrawGivesTheTextureBack) {
  Held<ZelShader> broken(fragmentShader("broken", "#version 120\nvoid main() { gl_FragColor = nope; }\n"));
  ZelShader_setTransparent(broken, true);
  size_t freeBefore = ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 5, 3);
  ZelLogCapture log;  // the compiler's messages
  EXPECT_EQ(ZelImageRenderer_render(broken, 5, 3, ZelImageColorDepth_8), nullptr);
  EXPECT_EQ(ZelImageRenderer_render(broken, 5, 3, ZelImageColorDepth_8), nullptr);
  // Each draw took a pooled texture (a new one when none was free) and gave it back.
  EXPECT_EQ(ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 5, 3), std::max<size_t>(freeBefore, 1));
}

// A draw inside a caller's block, whether it succeeds or its shader cannot draw, leaves the caller's
// framebuffers, viewport, vertex array and buffers bound as they were (the shader's program stays current).
TEST_F(ZelImageRendererGl, DrawsKeepTheCallersFramebufferAndViewport) {
  Held<ZelShader> colour(colourShader({0, 0, 1, 1}));
  Held<ZelShader> broken(fragmentShader("broken", "#version 120\nvoid main() { gl_FragColor = nope; }\n"));
  ZelLogCapture log;  // the compiler's messages
  for (ZelShader shader : {colour.get(), broken.get()}) {
    ZelImage image = nullptr;
    ZelGlContext_perform([&](ZelGlContextRef) {
      GLint viewport[4] = {};
      glGetIntegerv(GL_VIEWPORT, viewport);
      GLuint framebuffers[2] = {}, vertexArray = 0, buffer = 0;
      glGenFramebuffers(2, framebuffers);
      glGenVertexArrays(1, &vertexArray);
      glGenBuffers(1, &buffer);
      {
        PlantedGlState planted;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glViewport(1, 2, 3, 4);
        GlState before = readGlState();
        image = ZelImageRenderer_render(shader, 3, 2, ZelImageColorDepth_8);
        GlState after = readGlState();
        before.erase("GL_CURRENT_PROGRAM");
        after.erase("GL_CURRENT_PROGRAM");
        EXPECT_EQ(after, before);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glDeleteFramebuffers(2, framebuffers);
      glDeleteVertexArrays(1, &vertexArray);
      glDeleteBuffers(1, &buffer);
      glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    });
    if (shader == broken.get()) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    Held<ZelImage> held(image);
    std::vector<uint8_t> px = bgraOf(image);
    ASSERT_EQ(px.size(), 24u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(px[i * 4], 255) << "pixel " << i;
  }
}

TEST_F(ZelImageRendererGl, DrawsIntoRectangleTexturesGivenTexturesAndSurfaces) {
  Held<ZelShader> shader(colourShader({0, 0, 1, 1}));
  unsigned int format = 0;
  unsigned long rect =
      ZelImageRenderer_draw_internal(shader, 3, 2, ZelImageColorDepth_8, false, true, 0, &format);
  ASSERT_NE(rect, 0u);
  EXPECT_EQ(format, static_cast<unsigned int>(GL_RGB));
  Held<ZelImage> rectImage(ZelImage_make_internal(static_cast<unsigned int>(rect), format, 3, 2, nullptr, nullptr));
  rectImage->glTextureTarget = GL_TEXTURE_RECTANGLE;
  std::vector<uint8_t> px = bgraOf(rectImage);
  ASSERT_EQ(px.size(), 24u);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[2], 0);

  // Into a texture the caller gives: that texture comes back.
  GLuint given = targetTexture(3, 2);
  EXPECT_EQ(ZelImageRenderer_draw_internal(shader, 3, 2, ZelImageColorDepth_8, false, false, given, nullptr), given);
  std::vector<uint8_t> gpx;
  ZelGlContext_perform([&](ZelGlContextRef) { gpx = readBgra(given, 3, 2); });
  EXPECT_EQ(gpx[0], 255);
  giveBack(given, 3, 2);

  // Into a shared surface: its id, with the pixels published for readers.
  unsigned long id = ZelImageRenderer_draw_internal(shader, 3, 2, ZelImageColorDepth_8, true, false, 0, nullptr);
  ASSERT_NE(id, 0u);
  ZelSurfaceRef surface = ZelSurface_lookup(static_cast<uint32_t>(id), nullptr);
  ASSERT_NE(surface, nullptr);
  const uint8_t *bytes = static_cast<const uint8_t *>(ZelSurface_getBaseAddress(surface));
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[2], 0);
  ZelSurface_signal(surface);
  ZelSurface_release(surface);
}

TEST_F(ZelImageRendererGl, DrawsAgainAfterTheCompositionFinished) {
  Held<ZelShader> shader(colourShader({1, 1, 1, 1}));
  Held<ZelImage> before(ZelImageRenderer_render(shader, 2, 2, ZelImageColorDepth_8));
  ZelImageRenderer_fini();
  Held<ZelImage> after(ZelImageRenderer_render(shader, 2, 2, ZelImageColorDepth_8));
  ASSERT_NE(after.get(), nullptr);
  EXPECT_TRUE(ZelImage_areEqual(before, after));
  EXPECT_EQ(bgraOf(after)[0], 255);
}

TEST_F(ZelImageRendererGl, ABlendTheCallerSetStillApplies) {
  // Over the cleared target the usual blend (one, one minus source alpha) gives the fragment itself;
  // a blend that scales the fragment by its alpha must still do so.
  Held<ZelShader> shader(colourShader({1, 0, 0, 0.5f}));
  ZelGlContext_perform([](ZelGlContextRef) {
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  });
  Held<ZelImage> scaled(ZelImageRenderer_render(shader, 2, 2, ZelImageColorDepth_8));
  ZelGlContext_perform([](ZelGlContextRef) {
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  });
  Held<ZelImage> plain(ZelImageRenderer_render(shader, 2, 2, ZelImageColorDepth_8));
  std::vector<uint8_t> a = bgraOf(scaled), b = bgraOf(plain);
  ASSERT_EQ(a.size(), 16u);
  ASSERT_EQ(b.size(), 16u);
  EXPECT_NEAR(a[2], 64, 1);  // premultiplied 0.5 red, times alpha again
  EXPECT_NEAR(a[3], 128, 1);
  EXPECT_NEAR(b[2], 128, 1);
  EXPECT_NEAR(b[3], 128, 1);
  ZelGlContext_perform([](ZelGlContextRef) {
    GLint src = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    EXPECT_EQ(src, GL_ONE);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
  });
}

TEST_F(ZelImageRendererGl, AnOpaqueDrawReadsAsRgbWhateverAlphaTheShaderGives) {
  // Stored with alpha (cheaper to draw), the image must still read as an RGB one would: alpha one.
  Held<ZelShader> shader(ZelShader_make("Opaque, with alpha"));
  ZelShader_addSource(shader, 0, nullptr, nullptr,
                      "#version 120\nvoid main() { gl_FragColor = vec4(1., 0.5, 0., 0.25); }\n");
  ASSERT_TRUE(ZelShader_isOpaque(shader));
  Held<ZelImage> image(ZelImageRenderer_render(shader, 3, 2, ZelImageColorDepth_8));
  ASSERT_NE(image.get(), nullptr);
  EXPECT_EQ(image->glInternalFormat, static_cast<uint32_t>(GL_RGB));
  std::vector<uint8_t> px = bgraOf(image);
  ASSERT_EQ(px.size(), 24u);
  const uint8_t want[4] = {0, 128, 255, 255};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(px[i * 4 + k], want[k], 1) << "pixel " << i << " channel " << k;
}
