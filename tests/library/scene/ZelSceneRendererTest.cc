// The scene renderer: projections, the memory estimate, draw order, GL state between frames, blending,
// multisampling, framebuffer attachments, depth, surfaces, lights and the fisheye vignette. Pixels are
// rendered for real and read back.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "library/ZelSceneRendererInternal.h"
#include "platform/app/ZelApp.h"
#include "platform/gl/pool/ZelGlPoolTesting.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/platform/gl/ZelGlStateCheck.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelLayer.h"
#include "type/list/ZelList_ZelLayer.h"
#include "type/list/ZelList_ZelSceneObject.h"

using namespace zeltest;

namespace {
class ZelSceneRendererTest : public ZelHeapCheckedTest {};

ZelPoint3d p3(float x, float y, float z) { return ZelPoint3d{x, y, z}; }

ZelTransform placed(float x, float y, float z) { return ZelTransform_makeEuler(p3(x, y, z), p3(0, 0, 0), p3(1, 1, 1)); }

ZelSceneObject group(std::initializer_list<ZelSceneObject> children, ZelTransform t = ZelTransform_makeIdentity()) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  for (ZelSceneObject c : children) ZelListAppendValue_ZelSceneObject(list, c);
  return ZelSceneObject_makeGroup(list, t);
}

ZelSceneObject colorQuad(ZelColor c, float x, float y, float z, double size, double rotation = 0) {
  return ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader(c), p3(x, y, z), p3(0, 0, float(rotation)), size,
                                 size);
}

// Renders the tree (NULL: none set) at w x h and returns the image (held by the caller).
ZelImage render(ZelSceneRenderer r, ZelSceneObject tree, unsigned int w, unsigned int h,
                ZelMultisample samples = ZelMultisample_Off, ZelImage *depth = nullptr) {
  if (tree) ZelSceneRenderer_setRootSceneObject(r, tree);
  ZelSceneRenderer_regenerateProjectionMatrix(r, w, h);
  ZelImage image = nullptr;
  ZelSceneRenderer_renderToImage(r, &image, ZelImageColorDepth_8, samples, depth, false);
  return image;
}

const float *projection(ZelSceneRenderer r) { return r->projectionMatrix; }

std::vector<ZelSceneObject> order(const std::vector<ZelSceneRenderer_TreeRenderState> &list) {
  std::vector<ZelSceneObject> v;
  for (auto &e : list) v.push_back(e.sceneObject);
  return v;
}

TEST_F(ZelSceneRendererTest, ProjectionOfEveryCamera) {
  struct Case {
    const char *name;
    ZelSceneObject camera;
    bool eye;
    std::vector<std::pair<int, float>> expected;  // every other element is 0
  };
  const float aspect = 1024.f / 768.f;
  Case cases[] = {
      {"default", nullptr, false, {{0, 1}, {5, aspect}, {10, -1.0202020f}, {11, -1}, {14, -0.2020202f}}},
      {"orthographic",
       ZelSceneObject_makeOrthographicCamera(ZelText_make("o"), placed(0, 0, 1), 2, 0.1f, 10),
       false,
       {{0, 1}, {5, aspect}, {10, -2 / 9.9f}, {14, -10.1f / 9.9f}, {15, 1}}},
      {"fisheye",
       ZelSceneObject_makeFisheyeCamera(ZelText_make("f"), placed(0, 0, 1), 180, 1, 0.5f),
       false,
       {{0, 1}, {5, aspect}, {10, -2 / 1000.f}, {14, -1}, {15, 1}}},
  };
  for (Case &c : cases) {
    Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
    if (c.camera) {
      Held<ZelImage> drawn(render(r, group({c.camera}), 1024, 768));  // the camera follows the drawn tree
    }
    ZelSceneRenderer_regenerateProjectionMatrix(r, 1024, 768);
    for (int i = 0; i < 16; ++i) {
      float want = 0;
      for (auto &e : c.expected)
        if (e.first == i) want = e.second;
      EXPECT_NEAR(projection(r)[i], want, 1e-6) << c.name << " element " << i;
    }
  }

  // Stereo: the eye flag shifts and skews one way or the other.
  for (bool eye : {true, false}) {
    Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
    ZelSceneRenderer_setCameraName(r, nullptr, eye);
    Held<ZelImage> drawn(render(
        r, group({ZelSceneObject_makeStereoCamera(ZelText_make("s"), placed(0, 0, 1), 90, 0.1f, 10, 1, 0.2f)}), 1024,
        768));
    EXPECT_NEAR(projection(r)[12], eye ? 0.1f : -0.1f, 1e-6);
    EXPECT_EQ(projection(r)[8] > 0, eye);
    EXPECT_NEAR(projection(r)[0], 1, 1e-6);
  }

  // An unknown camera type keeps the projection it had.
  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  ZelSceneRenderer_regenerateProjectionMatrix(r, 1024, 768);
  float before[16];
  memcpy(before, projection(r), sizeof before);
  ZelSceneObject_setType(r->camera, ZelSceneObjectSubType_Group);
  ZelLogCapture log;
  ZelSceneRenderer_regenerateProjectionMatrixInternal(r);
  EXPECT_NE(log.take().find("Unknown type 1"), std::string::npos);
  EXPECT_EQ(memcmp(before, projection(r), sizeof before), 0);
}

TEST_F(ZelSceneRendererTest, CameraIsChosenByNameFromTheDrawnTree) {
  struct Case {
    const char *name;  // nullptr: NULL
    const char *chosen;
  };
  const Case cases[] = {{nullptr, "Left eye"}, {"", "Left eye"}, {"Stereo", "Stereo Left"}, {"nothing", "Left eye"},
                        {"left", "Left eye"}};
  for (const Case &c : cases) {
    Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
    ZelSceneRenderer_setCameraName(r, c.name ? ZelText_make(c.name) : nullptr, false);
    ZelSceneObject tree = group({ZelSceneObject_makePerspectiveCamera(ZelText_make("Left eye"), placed(0, 0, 2), 60,
                                                                      0.1f, 10),
                                 ZelSceneObject_makePerspectiveCamera(ZelText_make("Stereo Left"), placed(0, 0, 3), 60,
                                                                      0.1f, 10)});
    ZelSceneRenderer_setRootSceneObject(r, tree);
    ZelSceneRenderer_regenerateProjectionMatrix(r, 64, 64);
    EXPECT_STREQ(ZelSceneObject_getName(r->camera), "default camera") << "before the tree is drawn";
    ZelImage image = nullptr;
    ZelSceneRenderer_renderToImage(r, &image, ZelImageColorDepth_8, ZelMultisample_Off, nullptr, false);
    Held<ZelImage> held(image);
    EXPECT_STREQ(ZelSceneObject_getName(r->camera), c.chosen) << (c.name ? c.name : "NULL");
    bool set = false;
    EXPECT_EQ(ZelSceneRenderer_getRootSceneObject(r, &set), tree);
    EXPECT_TRUE(set);
  }
}

TEST_F(ZelSceneRendererTest, MemoryEstimate) {
  using zel::scenerenderer::memoryNeeded;
  EXPECT_EQ(memoryNeeded(1024, 768, GL_RGBA, false, 4, "Intel HD Graphics 3000"), 34603008u);
  EXPECT_EQ(memoryNeeded(1024, 768, GL_RGBA, false, 4, "llvmpipe (LLVM 15.0.6, 256 bits)"), 15728640u);
  EXPECT_EQ(memoryNeeded(1024, 768, GL_RGBA, false, 0, "llvmpipe"), 3145728u);
  EXPECT_EQ(memoryNeeded(1024, 768, GL_RGBA, false, 1, "llvmpipe"), 2 * 3145728u);
  EXPECT_GT(memoryNeeded(1024, 768, GL_RGBA, true, 0, "llvmpipe"), 3145728u);

  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  ZelGlTexture_setMaximumTextureBytes(10u << 20);
  ZelLogCapture log;
  ZelImage image = render(r, nullptr, 1024, 768, ZelMultisample_4);
  ZelGlTexture_setMaximumTextureBytes(0);
  EXPECT_EQ(image, nullptr);
  EXPECT_NE(log.take().find("Not enough graphics memory for a 1024x768 (4 bytes/pixel * 4 sample) render.  Requires "
                            "15 MB, have 10 MB."),
            std::string::npos);
  Held<ZelImage> fits(render(r, nullptr, 1024, 768, ZelMultisample_4));  // no limit: never refused
  EXPECT_NE(fits.get(), nullptr);
}

TEST_F(ZelSceneRendererTest, SizesOutsideTheTextureLimitGiveNothing) {
  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  for (unsigned int w : {0u, 0xfffffffbu, 70000u}) {
    ZelLogCapture log;
    size_t free0 = ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, w, 16);
    ZelImage depth = nullptr;
    EXPECT_EQ(render(r, nullptr, w, 16, ZelMultisample_4, &depth), nullptr) << w;
    EXPECT_EQ(depth, nullptr);
    std::string text = log.take();
    EXPECT_NE(text.find("Error: Can't render a"), std::string::npos) << w;
    EXPECT_EQ(text.find('\n'), text.rfind('\n')) << "one line: " << text;
    EXPECT_EQ(ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, w, 16), free0);
  }
}

TEST_F(ZelSceneRendererTest, AnEmptyRendererClearsToTransparent) {
  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  Held<ZelImage> image(render(r, nullptr, 32, 24, ZelMultisample_8));
  ASSERT_NE(image.get(), nullptr);
  EXPECT_EQ(image->pixelsWide, 32u);
  EXPECT_EQ(image->pixelsHigh, 24u);
  for (uint8_t b : bgraOf(image)) ASSERT_EQ(b, 0);
}

TEST_F(ZelSceneRendererTest, DrawOrderFollowsTheTreeOrTheDistance) {
  ZelShader transparent = ZelShader_makeUnlitColorShader(ZelColor{1, 1, 1, 0.5f});
  // Distances 3, 1 and 2 from the default camera at z = 1.
  ZelSceneObject far = colorQuad(ZelColor{1, 0, 0, 1}, 0, 0, -2, 0.1);
  ZelSceneObject nearest = colorQuad(ZelColor{0, 1, 0, 1}, 0, 0, 0, 0.1);
  ZelSceneObject middle = colorQuad(ZelColor{0, 0, 1, 1}, 0, 0, -1, 0.1);
  ZelSceneObject tFar = ZelSceneObject_makeQuad(transparent, p3(0.5f, 0, -2), p3(0, 0, 0), 0.1, 0.1);
  ZelSceneObject tNear = ZelSceneObject_makeQuad(transparent, p3(0.5f, 0, 0), p3(0, 0, 0), 0.1, 0.1);
  ZelSceneObject tMiddle = ZelSceneObject_makeQuad(transparent, p3(0.5f, 0, -1), p3(0, 0, 0), 0.1, 0.1);
  ZelSceneObject twin = colorQuad(ZelColor{1, 1, 0, 1}, 0.2f, 0, 0, 0.1);  // as near as `nearest`
  Held<ZelSceneObject> tree(group({far, tFar, nearest, tNear, middle, twin, tMiddle}));

  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  ZelImage depth = nullptr;
  Held<ZelImage> image(render(r, tree, 64, 64, ZelMultisample_Off, &depth));
  Held<ZelImage> depthHeld(depth);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->pixelsWide, 64u);
  EXPECT_EQ(order(r->opaqueList), (std::vector<ZelSceneObject>{nearest, twin, middle, far}));
  EXPECT_EQ(order(r->transparentList), (std::vector<ZelSceneObject>{tFar, tMiddle, tNear}));

  // Without depth: strict pre-order of G(A(a1, a2), B, C(c1)), every entry in one list.
  ZelSceneObject a1 = colorQuad(ZelColor{1, 0, 0, 1}, -0.5f, 0, 0, 0.1);
  ZelSceneObject a2 = colorQuad(ZelColor{0, 1, 0, 1}, -0.3f, 0, 0, 0.1);
  ZelSceneObject b = colorQuad(ZelColor{0, 0, 1, 1}, 0, 0, 0, 0.1);
  ZelSceneObject c1 = ZelSceneObject_makeQuad(transparent, p3(0.3f, 0, 0), p3(0, 0, 0), 0.1, 0.1);
  Held<ZelSceneObject> tree2(group({group({a1, a2}), b, group({c1}), nullptr, ZelSceneObject_makeDefaultCamera()}));
  Held<ZelSceneRenderer> r2(ZelSceneRenderer_make(1));
  Held<ZelImage> image2(render(r2, tree2, 64, 64));
  EXPECT_EQ(order(r2->opaqueList), (std::vector<ZelSceneObject>{a1, a2, b, c1}));
  EXPECT_TRUE(r2->transparentList.empty());
}

TEST_F(ZelSceneRendererTest, AColourQuadCoversExactlyItsPixelsAndLeavesTheBetweenFrameState) {
  // Centre (0.5, 0, 0), 1 x 1: the default camera sees x from -1 to 1 on the z = 0 plane.
  ZelSceneObject quad = colorQuad(ZelColor{0, 1, 0, 1}, 0.5f, 0, 0, 1);
  ZelSceneObject subtract = colorQuad(ZelColor{0.1f, 0.1f, 0.1f, 1}, -0.9f, 0.3f, 0, 0.05);
  ZelSceneObject_setBlendMode(subtract, ZelBlendMode(20));
  ZelSceneObject odd = colorQuad(ZelColor{0.1f, 0.1f, 0.1f, 1}, -0.9f, -0.3f, 0, 0.05);
  ZelSceneObject_setBlendMode(odd, ZelBlendMode(5));
  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  ZelLogCapture log;
  Held<ZelImage> image(render(r, group({subtract, odd, quad}), 1024, 768));
  EXPECT_NE(log.take().find("Warning: the scene renderer draws blend mode 5"), std::string::npos);
  std::vector<uint8_t> px = bgraOf(image);
  ASSERT_EQ(px.size(), 1024u * 768 * 4);
  for (unsigned long y = 0; y < 768; y += 7)
    for (unsigned long x = 0; x < 1024; x += 3) {
      if (x < 100) continue;  // the two small quads
      bool inside = x >= 512 && y >= 128 && y < 640;
      const uint8_t *p = pixelAt(px, 1024, x, y);
      ASSERT_EQ(p[1], inside ? 255 : 0) << x << "," << y;
      ASSERT_EQ(p[3], inside ? 255 : 0) << x << "," << y;
    }
  for (unsigned long y : {127ul, 128ul, 639ul, 640ul})
    EXPECT_EQ(pixelAt(px, 1024, 700, y)[3], (y >= 128 && y < 640) ? 255 : 0) << y;
  EXPECT_EQ(pixelAt(px, 1024, 511, 300)[3], 0);
  EXPECT_EQ(pixelAt(px, 1024, 512, 300)[3], 255);

  ZelGlContext_perform([](ZelGlContextRef) {
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint v[7] = {};
    glGetIntegerv(GL_CULL_FACE_MODE, &v[0]);
    glGetIntegerv(GL_BLEND_SRC_RGB, &v[1]);
    glGetIntegerv(GL_BLEND_DST_RGB, &v[2]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &v[3]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &v[4]);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &v[5]);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &v[6]);
    EXPECT_EQ(v[0], GL_BACK);
    EXPECT_EQ(v[1], GL_ONE);
    EXPECT_EQ(v[2], GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(v[3], GL_ONE);
    EXPECT_EQ(v[4], GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(v[5], GL_FUNC_ADD);
    EXPECT_EQ(v[6], GL_FUNC_ADD);
  });
}

TEST_F(ZelSceneRendererTest, EveryRenderSetsBothAttachments) {
  // A multisampled render with depth leaves a multisampled depth buffer behind; a plain render without
  // depth must neither be incomplete nor depth-test against it.
  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  ZelImage depth = nullptr;
  Held<ZelImage> first(render(r, group({colorQuad(ZelColor{1, 0, 0, 1}, 0, 0, 0, 1)}), 64, 48, ZelMultisample_4,
                              &depth));
  Held<ZelImage> depthHeld(depth);
  std::vector<uint8_t> firstPixels = bgraOf(first);
  EXPECT_EQ(pixelAt(firstPixels, 64, 32, 24)[2], 255);
  for (ZelMultisample m : {ZelMultisample_Off, ZelMultisample_4}) {
    Held<ZelImage> next(render(r, group({colorQuad(ZelColor{0, 0, 1, 1}, 0, 0, -0.5f, 1)}), 64, 48, m));
    std::vector<uint8_t> px = bgraOf(next);
    const uint8_t *centre = pixelAt(px, 64, 32, 24);
    EXPECT_EQ(centre[0], 255) << m;
    EXPECT_EQ(centre[3], 255) << m;
  }
}

// A render inside a caller's block, plain or multisampled, puts back the caller's framebuffers, renderbuffer,
// viewport and bindings; only the between-frame state and the current program are the renderer's to set.
TEST_F(ZelSceneRendererTest, RendersKeepTheCallersFramebufferAndViewport) {
  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  ZelSceneRenderer_setRootSceneObject(r, group({colorQuad(ZelColor{1, 0, 0, 1}, 0, 0, 0, 1)}));
  ZelSceneRenderer_regenerateProjectionMatrix(r, 64, 48);
  for (ZelMultisample m : {ZelMultisample_Off, ZelMultisample_4}) {
    SCOPED_TRACE(m);
    ZelImage image = nullptr, depth = nullptr;
    ZelGlContext_perform([&](ZelGlContextRef) {
      GLint viewport[4] = {};
      glGetIntegerv(GL_VIEWPORT, viewport);
      GLuint framebuffers[2] = {}, renderbuffer = 0;
      glGenFramebuffers(2, framebuffers);
      glGenRenderbuffers(1, &renderbuffer);
      {
        PlantedGlState planted;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glViewport(1, 2, 3, 4);
        GlState before = readGlState();
        ZelSceneRenderer_renderToImage(r, &image, ZelImageColorDepth_8, m, &depth, false);
        GlState after = readGlState();
        for (const char *own : {"GL_CURRENT_PROGRAM", "GL_DEPTH_WRITEMASK"}) {
          before.erase(own);
          after.erase(own);
        }
        for (const char *name : {"GL_DRAW_FRAMEBUFFER_BINDING", "GL_READ_FRAMEBUFFER_BINDING",
                                 "GL_RENDERBUFFER_BINDING", "GL_VIEWPORT", "GL_VERTEX_ARRAY_BINDING",
                                 "GL_ARRAY_BUFFER_BINDING", "GL_ACTIVE_TEXTURE", "GL_UNPACK_SKIP_ROWS"})
          EXPECT_EQ(after[name], before[name]) << name;
      }
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glBindRenderbuffer(GL_RENDERBUFFER, 0);
      glDeleteFramebuffers(2, framebuffers);
      glDeleteRenderbuffers(1, &renderbuffer);
      glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    });
    ASSERT_NE(image, nullptr);
    Held<ZelImage> held(image), depthHeld(depth);
    std::vector<uint8_t> px = bgraOf(image);
    EXPECT_EQ(pixelAt(px, 64, 32, 24)[2], 255);
  }
}

TEST_F(ZelSceneRendererTest, HalfTransparentLayersBlend) {
  ZelLayer blue = ZelLayer_makeColor(nullptr, ZelColor{0, 0, 1, 0.5f}, ZelPoint2d{0, 0}, 0, 0.5, 0.5);
  ZelLayer red = ZelLayer_makeColor(nullptr, ZelColor{1, 0, 0, 0.5f}, ZelPoint2d{0.1f, 0}, 0, 0.5, 0.5);
  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  Held<ZelImage> image(render(r, ZelLayer_makeGroup2(blue, red, ZelTransform2d_makeIdentity()), 200, 100));
  std::vector<uint8_t> px = bgraOf(image);
  const uint8_t *both = pixelAt(px, 200, 105, 50);  // red over blue
  EXPECT_NEAR(both[2], 128, 1);
  EXPECT_NEAR(both[0], 64, 1);
  EXPECT_NEAR(both[3], 191, 1);
  const uint8_t *blueOnly = pixelAt(px, 200, 80, 50);
  EXPECT_NEAR(blueOnly[0], 128, 1);
  EXPECT_NEAR(blueOnly[3], 128, 1);
}

TEST_F(ZelSceneRendererTest, MultisamplingSoftensEdges) {
  auto alphas = [](ZelMultisample m) {
    Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
    Held<ZelImage> image(render(r, group({colorQuad(ZelColor{1, 1, 1, 1}, 0, 0, 0, 1, 30)}), 128, 128, m));
    int partial = 0;
    std::vector<uint8_t> px = bgraOf(image);
    for (size_t i = 3; i < px.size(); i += 4) partial += px[i] != 0 && px[i] != 255;
    return partial;
  };
  EXPECT_EQ(alphas(ZelMultisample_Off), 0);
  EXPECT_GT(alphas(ZelMultisample_4), 50);
  EXPECT_EQ(alphas(ZelMultisample_8), alphas(ZelMultisample_4));  // the context's maximum is 4
}

TEST_F(ZelSceneRendererTest, RendersIntoASurface) {
  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  ZelSceneRenderer_setRootSceneObject(r, group({colorQuad(ZelColor{1, 0, 0, 1}, 0, 0, 0, 2)}));
  ZelSceneRenderer_regenerateProjectionMatrix(r, 40, 30);
  ZelIoSurface surface = ZelSceneRenderer_renderToIOSurface(r, ZelImageColorDepth_8, ZelMultisample_4, true);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(ZelIoSurfacePool_getWidth(surface), 40);
  std::vector<uint8_t> px(40 * 30 * 4);
  ZelGlContext_perform([&](ZelGlContextRef) {
    glBindTexture(GL_TEXTURE_RECTANGLE, ZelIoSurfacePool_getTexture(surface));
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
  EXPECT_EQ(pixelAt(px, 40, 20, 15)[2], 255);
  EXPECT_EQ(pixelAt(px, 40, 20, 15)[3], 255);
  ZelIoSurfacePool_disuse(surface, false);
}

TEST_F(ZelSceneRendererTest, FisheyeVignetteDarkensTheCorners) {
  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  ZelSceneObject camera = ZelSceneObject_makeFisheyeCamera(ZelText_make("fish"), placed(0, 0, 1), 180, 1, 1);
  Held<ZelImage> image(render(r, group({camera}), 64, 48));
  std::vector<uint8_t> px = bgraOf(image);
  EXPECT_EQ(pixelAt(px, 64, 0, 0)[3], 255);
  EXPECT_EQ(pixelAt(px, 64, 32, 24)[3], 0);
}

TEST_F(ZelSceneRendererTest, LightUniformsStopAtTwentyButCountThemAll) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  for (int i = 0; i < 25; ++i)
    ZelListAppendValue_ZelSceneObject(
        list, ZelSceneObject_makePointLight(ZelColor{1, 1, 1, 1}, 0.7f, p3(0, 0, 1), 10 + i, 0.5f));
  ZelShader lit = ZelShader_makeLitColorShader(ZelColor{1, 1, 1, 1}, ZelColor{1, 1, 1, 1}, 0.5);
  ZelListAppendValue_ZelSceneObject(list, ZelSceneObject_makeQuadWithNormals(lit, p3(0, 0, 0), p3(0, 0, 0), 1, 1));
  Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
  Held<ZelImage> image(render(r, ZelSceneObject_makeGroup(list, ZelTransform_makeIdentity()), 32, 32));
  GLuint program = lit->triangleProgram.program.programName;
  ASSERT_NE(program, 0u);
  ZelGlContext_perform([&](ZelGlContextRef) {
    GLint count = 0;
    glGetUniformiv(program, glGetUniformLocation(program, "pointLightCount"), &count);
    EXPECT_EQ(count, 25);
    GLint last = glGetUniformLocation(program, "pointLights[19].range");
    ASSERT_NE(last, -1);
    float range = 0;
    glGetUniformfv(program, last, &range);
    EXPECT_FLOAT_EQ(range, 29);
    GLint brightness = glGetUniformLocation(program, "pointLights[0].brightness");
    ASSERT_NE(brightness, -1);
    float b = 0;
    glGetUniformfv(program, brightness, &b);
    EXPECT_NEAR(b, 0.45626346, 1e-6);
  });
}

TEST_F(ZelSceneRendererTest, LightUniformNames) {
  char name[27] = "pointLights[";
  ASSERT_TRUE(ZelSceneRenderer_addUniformSuffix(name + 12, 0, "].color"));
  EXPECT_STREQ(name, "pointLights[0].color");
  char spot[27] = "spotLights[";
  ASSERT_TRUE(ZelSceneRenderer_addUniformSuffix(spot + 11, 19, "].brightness"));
  EXPECT_STREQ(spot, "spotLights[19].brightness");
  EXPECT_FALSE(ZelSceneRenderer_addUniformSuffix(spot + 11, 20, "].color"));
}

TEST_F(ZelSceneRendererTest, TextSizing) {
  ZelFont font = ZelFont_make(ZelText_make("Avenir-Medium"), 30, false, ZelColor{1, 1, 1, 1},
                              ZelHorizontalAlignment_Left, 1, 1);
  ZelFont_retain(font);  // held across both objects: each releases its own retain of the name
  float m[16];
  ZelTransform_getMatrix(ZelTransform_makeEuler(p3(0, 0, 0), p3(0, 0, 0), p3(2, 1, 1)), m);
  for (bool scales : {true, false}) {
    Held<ZelSceneObject> text(ZelSceneObject_makeText(ZelText_make("x"), font, scales, 0.5f));
    auto t = zel::scenerenderer::textSizing(text, m, ZelGraphicsWindowDefaultWidth * 2, 2);
    EXPECT_DOUBLE_EQ(t.font.pointSize, scales ? 60 : 30);
    EXPECT_FLOAT_EQ(t.verticalScale, scales ? 0.5f : 1);
    EXPECT_FLOAT_EQ(t.wrapWidth, scales ? 1 : 0.5f);
    EXPECT_FLOAT_EQ(t.rotation, 0);
  }
  ZelFont_release(font);
}
// Only the normal row tests depth: a far quad of any other mode, drawn after the near one, shows over it.
TEST_F(ZelSceneRendererTest, EveryModeButNormalDrawsWithoutTheDepthTest) {
  for (int mode : {0, 6, 18, 26}) {
    ZelSceneObject near = colorQuad(ZelColor{1, 0, 0, 1}, 0, 0, 0, 0.5);
    ZelSceneObject far = colorQuad(ZelColor{0, 1, 0, 1}, 0, 0, -1, 1);
    ZelSceneObject_setBlendMode(far, ZelBlendMode(mode));
    Held<ZelSceneRenderer> r(ZelSceneRenderer_make(1));
    ZelLogCapture log;
    ZelImage depth = nullptr;
    Held<ZelImage> image(render(r, group({far, near}), 64, 64, ZelMultisample_Off, &depth));
    Held<ZelImage> depthHeld(depth);
    ASSERT_EQ(order(r->opaqueList), (std::vector<ZelSceneObject>{near, far})) << mode;
    std::vector<uint8_t> px = bgraOf(image);
    ASSERT_EQ(px.size(), 64u * 64 * 4);
    const uint8_t *centre = pixelAt(px, 64, 32, 32);
    EXPECT_EQ(centre[1], mode == 0 ? 0 : 255) << "mode " << mode;
    EXPECT_EQ(centre[2], mode == 0 ? 255 : 0) << "mode " << mode;
  }
}

}  // namespace
