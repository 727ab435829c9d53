#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap/ZelHeap.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/type/gl/ZelShaderDrawing.h"
#include "type/ZelShader.h"

using namespace zeltest;

namespace {

// Four distinct opaque pixels, bottom row first, as BGRA bytes.
const uint8_t kPixels[16] = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255};

void expectNear(const std::vector<uint8_t> &got, size_t offset, std::vector<int> expected, int tolerance,
                const char *label) {
  ASSERT_GE(got.size(), offset + expected.size()) << label;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(got[offset + i], expected[i], tolerance) << label << ", byte " << offset + i;
}

// A rectangle texture holding the bytes, as a client-owned image that gives it back to the pool.
ZelImage rectangleImage(const uint8_t *bgra, int w, int h) {
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    texture =
        ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGBA, w, h, GL_BGRA, nullptr);
    glTextureSubImage2D(texture, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
  });
  return ZelImage_makeClientOwnedGlTextureRectangle(
      texture, GL_RGBA, w, h,
      [](ZelImage r) {
        ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGBA, r->pixelsWide,
                                r->pixelsHigh, r->glTextureName);
      },
      nullptr);
}

const char *kImageMacroSource =
    "#version 120\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "//uniform ZelImage image;\n"
    "uniform vec4 _image_imgRect; uniform vec2 _image_imgSize; uniform bool _image_flip;\n"
    "vec4 VVSAMPLER_2DBYNORM(sampler2D s, vec4 r, vec2 size, bool flip, vec2 uv) {\n"
    "  return texture2D(s, r.xy + uv * r.zw); }\n"
    "vec4 VVSAMPLER_2DRECTBYNORM(sampler2DRect s, vec4 r, vec2 size, bool flip, vec2 uv) {\n"
    "  return texture2DRect(s, r.xy + uv * r.zw); }\n"
    "void main() { gl_FragColor = IMG_NORM_PIXEL(image, fragmentTextureCoordinate); }\n";

}  // namespace

class ZelShaderGl : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelShader_makeDefaultShader();
    ZelHeapCheckedTest::SetUp();
  }
};

// A colour (premultiplied), an image (bottom row first) and the projection (onto the left half) all reach
// the program.
TEST_F(ZelShaderGl, ActivationSetsTheTableOfUniforms) {
  ZelShader s = fragmentShader("uniforms",
                               "#version 120\nuniform vec4 tint; uniform sampler2D image; "
                               "varying vec2 fragmentTextureCoordinate; "
                               "void main() { gl_FragColor = texture2D(image, fragmentTextureCoordinate) * tint; }\n");
  ZelRetain(s);
  setIdentityProjection(s);
  const float leftHalf[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, 0, 0, 1};
  ZelShader_setUniform_mat4(s, "projectionMatrix", leftHalf);
  ZelShader_setUniform_ZelColor(s, "tint", ZelColor{1, 1, 1, 0.5f});
  ZelShader_setUniform_ZelImage(s, "image", imageFromBytes(kPixels, 16, GL_BGRA, 2, 2));
  ZelShader_setUniform_ZelReal(s, "unused", 1);  // not declared: skipped

  std::vector<uint8_t> pixels = render(s, 4, 2);
  ASSERT_EQ(pixels.size(), 32u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      std::vector<int> expected(4, 0);
      if (x < 2)
        for (int c = 0; c < 4; ++c) expected[c] = static_cast<int>(std::lround(kPixels[(y * 2 + x) * 4 + c] * 0.5));
      expectNear(pixels, (y * 4 + x) * 4, expected, 1, "pixel");
    }
  ZelRelease(s);
}

TEST_F(ZelShaderGl, FrameIndexTimeAndDateAreBuiltIn) {
  ZelShader s = fragmentShader("built-ins",
                               "#version 120\nuniform int FRAMEINDEX; uniform float TIMEDELTA; uniform vec4 DATE; "
                               "void main() { bool date = DATE.y >= 1. && DATE.y <= 12. && DATE.z >= 1. && "
                               "DATE.w >= 0. && DATE.w < 86400.; "
                               "gl_FragColor = vec4(float(FRAMEINDEX) / 255., TIMEDELTA > 0. ? 1. : 0., "
                               "date ? 1. : 0., 1.); }\n");
  ZelRetain(s);
  setIdentityProjection(s);
  for (int frame = 0; frame < 3; ++frame) {
    std::vector<uint8_t> pixels = render(s, 1, 1);
    expectNear(pixels, 0, {255, 255, frame, 255}, 0, "BGRA");
    // Another program made current behind the shader's back does not stop the next activation.
    ZelGlContext_perform([](ZelGlContextRef) { glUseProgram(0); });
  }
  EXPECT_EQ(s->activationCount, 3u);
  ZelRelease(s);
}

// Image uniforms take units in table order, also when they hold no image; deactivation unbinds them.
TEST_F(ZelShaderGl, ImageUniformsTakeTextureUnitsInTableOrder) {
  ZelShader s = fragmentShader("units",
                               "#version 120\nuniform sampler2D a; uniform sampler2D b; "
                               "void main() { gl_FragColor = texture2D(b, vec2(0.5)) + "
                               "texture2D(a, vec2(0.5)) * 1e-6; }\n");
  ZelRetain(s);
  setIdentityProjection(s);
  ZelImage b = imageFromBytes(kPixels, 16, GL_BGRA, 2, 2);
  ZelShader_setUniform_ZelImage(s, "a", nullptr);
  ZelShader_setUniform_ZelImage(s, "b", b);
  GLuint target = targetTexture(1, 1);
  ZelGlContext_perform([&](ZelGlContextRef c) {
    renderInto(target, GL_TEXTURE_2D, 1, 1, [&] {
      ZelGlProgram program;
      ASSERT_TRUE(ZelShader_activate(s, 0, c, &program));
      GLint unitA = -1, unitB = -1, bound = 0;
      glGetUniformiv(program.programName, ZelGlProgram_getUniformLocation(program, "a"), &unitA);
      glGetUniformiv(program.programName, ZelGlProgram_getUniformLocation(program, "b"), &unitB);
      glActiveTexture(GL_TEXTURE1);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      EXPECT_EQ(unitA, 0);
      EXPECT_EQ(unitB, 1);
      EXPECT_EQ(static_cast<GLuint>(bound), b->glTextureName);
      ZelShader_deactivate(s, 0, c);
      glActiveTexture(GL_TEXTURE1);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      EXPECT_EQ(bound, 0);
      glActiveTexture(GL_TEXTURE0);
    });
    EXPECT_EQ(drainErrors(), static_cast<GLenum>(GL_NO_ERROR));
  });
  giveBack(target, 1, 1);
  ZelRelease(s);
}

// The image macros pick the sampler by the image's target at compile time; a later change of target makes
// the program unusable, for good.
TEST_F(ZelShaderGl, ImageMacrosCompileForTheImagesTarget) {
  ZelShader flat = fragmentShader("macros (2D)", kImageMacroSource);
  ZelShader rect = fragmentShader("macros (rectangle)", kImageMacroSource);
  ZelRetain(flat);
  ZelRetain(rect);
  setIdentityProjection(flat);
  setIdentityProjection(rect);
  ZelShader_setUniform_ZelImage(flat, "image", imageFromBytes(kPixels, 16, GL_BGRA, 2, 2));
  ZelShader_setUniform_ZelImage(rect, "image", rectangleImage(kPixels, 2, 2));
  for (ZelShader s : {flat, rect}) {
    std::vector<uint8_t> pixels = render(s, 2, 2);
    ASSERT_EQ(pixels.size(), 16u) << s->name;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(pixels[i], kPixels[i], 1) << s->name << ", byte " << i;
  }
  EXPECT_NE(strstr(flat->triangleProgram.fragmentSource, "IMG_NORM_PIXEL"), nullptr);  // the stored source

  ZelShader_setUniform_ZelImage(flat, "image", rectangleImage(kPixels, 2, 2));
  ZelLogCapture log;
  EXPECT_TRUE(render(flat, 2, 2).empty());
  EXPECT_TRUE(render(flat, 2, 2).empty());
  std::string lines = log.take();
  const std::string error =
      "Error: 'macros (2D)' doesn't have a program for inputPrimitiveMode 'individualTriangles'.";
  size_t first = lines.find(error);
  ASSERT_NE(first, std::string::npos) << lines;
  EXPECT_NE(lines.find(error, first + 1), std::string::npos) << lines;
  EXPECT_TRUE(flat->triangleProgram.compileAttempted);
  ZelRelease(flat);
  ZelRelease(rect);
}

TEST_F(ZelShaderGl, AShaderWithoutAProgramForTheMethodDoesNotActivate) {
  ZelShader s = fragmentShader("triangles only", "#version 120\nvoid main() { gl_FragColor = vec4(1.); }\n");
  ZelRetain(s);
  ZelLogCapture log;
  bool activated = true;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    ZelGlProgram program;
    activated = ZelShader_activate(s, 5, c, &program);
  });
  EXPECT_FALSE(activated);
  EXPECT_NE(log.take().find("Error: 'triangles only' doesn't have a program for inputPrimitiveMode 'points'."),
            std::string::npos);
  // The lock was given back: a setter does not wait.
  ZelShader_setUniform_ZelReal(s, "x", 1);
  ZelGlContext_perform([&](ZelGlContextRef c) {
    ZelShaderIssues issues;
    EXPECT_TRUE(ZelShader_upload(s, 0, c, &issues));
    EXPECT_FALSE(ZelShader_upload(s, 5, c, &issues));
  });
  ZelRelease(s);
}

TEST_F(ZelShaderGl, NoiseTexturesAreMadeOnceAndBoundOnTheirOwnUnits) {
  ZelShader s = fragmentShader("noise",
                               "#version 120\nuniform sampler2D perlinTexture; uniform sampler2D gradTexture; "
                               "void main() { gl_FragColor = texture2D(perlinTexture, vec2(0.)) * 0.5 + "
                               "texture2D(gradTexture, vec2(0.)) * 0.5; }\n");
  ZelRetain(s);
  setIdentityProjection(s);
  // Texel (0, 0): v = P[P[0]] = 17; Perlin G3[1] = (0, 1, -1), alpha 17; gradient G4[17] = (1, 1, 0, -1).
  std::vector<uint8_t> pixels = render(s, 1, 1);
  expectNear(pixels, 0, {(0 + 64) / 2, (128 + 128) / 2, (64 + 128) / 2, (17 + 0) / 2}, 1, "BGRA");
  ASSERT_NE(ZelShader_perlinTexture, 0u);
  GLuint perlin = ZelShader_perlinTexture;
  render(s, 1, 1);
  EXPECT_EQ(ZelShader_perlinTexture, perlin);
  ZelGlContext_perform([&](ZelGlContextRef) {
    std::vector<uint8_t> p = readBgra(ZelShader_perlinTexture, 256, 256), g = readBgra(ZelShader_gradTexture, 256, 256);
    expectNear(p, 0, {0, 128, 64, 17}, 0, "Perlin texel 0");
    expectNear(g, 0, {64, 128, 128, 0}, 0, "gradient texel 0");
    // Every colour component is 0, 64 or 128.
    for (size_t i = 0; i < p.size(); i += 4)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(p[i + c] % 64, 0) << i;
  });
  ZelRelease(s);
}

namespace {

// Draws the shader once, without blending, into a 4 x 4 framebuffer (with `samples` samples, 0 for none)
// cleared to colour (0.2, 0.4, 0.6, 1) and depth 0.25; returns its resolved BGRA bytes.
std::vector<uint8_t> drawOverClearedFramebuffer(ZelShader s, int samples) {
  std::vector<uint8_t> pixels;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    GLuint fbo = 0, colour = 0, depth = 0, resolved = 0, resolveFbo = 0;
    glCreateRenderbuffers(1, &colour);
    glNamedRenderbufferStorageMultisample(colour, samples, GL_RGBA8, 4, 4);
    glCreateRenderbuffers(1, &depth);
    glNamedRenderbufferStorageMultisample(depth, samples, GL_DEPTH_COMPONENT24, 4, 4);
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferRenderbuffer(fbo, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, 4, 4);
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClearDepth(0.25);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The copies read from the draw framebuffer and put back the caller's read one.
    GLuint elsewhere = 0;
    glCreateFramebuffers(1, &elsewhere);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, elsewhere);
    glDisable(GL_BLEND);
    EXPECT_TRUE(drawQuad(s, c));
    glEnable(GL_BLEND);
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    EXPECT_EQ(static_cast<GLuint>(draw), fbo);
    EXPECT_EQ(static_cast<GLuint>(read), elsewhere);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glDeleteFramebuffers(1, &elsewhere);
    EXPECT_EQ(s->colorBufferImage, nullptr);  // released at deactivation
    EXPECT_EQ(s->depthBufferImage, nullptr);

    glCreateTextures(GL_TEXTURE_2D, 1, &resolved);
    glTextureStorage2D(resolved, 1, GL_RGBA8, 4, 4);
    glCreateFramebuffers(1, &resolveFbo);
    glNamedFramebufferTexture(resolveFbo, GL_COLOR_ATTACHMENT0, resolved, 0);
    glBlitNamedFramebuffer(fbo, resolveFbo, 0, 0, 4, 4, 0, 0, 4, 4, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    pixels = readBgra(resolved, 4, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteFramebuffers(1, &resolveFbo);
    glDeleteRenderbuffers(1, &colour);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &resolved);
    EXPECT_EQ(drainErrors(), static_cast<GLenum>(GL_NO_ERROR));
  });
  return pixels;
}

const char *kCopiesSource =
    "#version 120\nuniform sampler2D colorBuffer; uniform sampler2D depthBuffer; "
    "uniform vec2 size; void main() { vec2 uv = gl_FragCoord.xy / size; "
    "vec4 c = texture2D(colorBuffer, uv); float d = texture2D(depthBuffer, uv).r; "
    "gl_FragColor = vec4(c.b, c.g, c.r, d); }\n";

}  // namespace

// The colour and depth of the framebuffer reach the shader, from a plain framebuffer and from a
// multisampled one, which is resolved first.
TEST_F(ZelShaderGl, FramebufferCopiesHoldTheColourAndDepthDrawnSoFar) {
  ZelShader s = fragmentShader("copies", kCopiesSource);
  ZelRetain(s);
  setIdentityProjection(s);
  ZelShader_setUniform_ZelPoint2d(s, "size", ZelPoint2d{4, 4});
  for (int samples : {0, 4}) {
    SCOPED_TRACE(samples);
    std::vector<uint8_t> pixels = drawOverClearedFramebuffer(s, samples);
    // Output (b, g, r, depth) of the copies, as BGRA bytes.
    for (int p = 0; p < 16; ++p) expectNear(pixels, p * 4, {51, 102, 153, 64}, 1, "pixel");
  }
  ZelRelease(s);
}

// An image set as "colorBuffer" stands in for the copy; the depth is still copied.
TEST_F(ZelShaderGl, AColourBufferImageReplacesTheColourCopy) {
  ZelShader s = fragmentShader("given colour", kCopiesSource);
  ZelRetain(s);
  setIdentityProjection(s);
  ZelShader_setUniform_ZelPoint2d(s, "size", ZelPoint2d{4, 4});
  const uint8_t white[4] = {255, 255, 255, 255};
  ZelShader_setUniform_ZelImage(s, "colorBuffer", imageFromBytes(white, 4, GL_BGRA, 1, 1));
  std::vector<uint8_t> pixels = drawOverClearedFramebuffer(s, 0);
  for (int p = 0; p < 16; ++p) expectNear(pixels, p * 4, {255, 255, 255, 64}, 1, "pixel");
  ZelRelease(s);
}

TEST_F(ZelShaderGl, ListUniformsUploadTheirElementsAndLength) {
  ZelShader s = fragmentShader("lists",
                               "#version 120\nuniform float values[2]; uniform int _values_length; "
                               "uniform float other[1]; uniform int _other_length; "
                               "void main() { gl_FragColor = vec4(values[1], float(_values_length) / 255., "
                               "float(_other_length) / 255. + other[0] * 1e-6, 1.); }\n");
  ZelRetain(s);
  setIdentityProjection(s);
  ZelList_ZelReal values = ZelListCreate_ZelReal(), other = ZelListCreate_ZelReal();
  ZelListAppendValue_ZelReal(values, 0.2);
  ZelListAppendValue_ZelReal(values, 0.4);
  ZelListAppendValue_ZelReal(other, 0.5);
  ZelShader_setUniform_ZelList_ZelReal(s, "values", values);
  ZelShader_setUniform_ZelList_ZelReal(s, "other", other);
  expectNear(render(s, 1, 1), 0, {1, 2, 102, 255}, 1, "one element");
  ZelShader_setUniform_ZelList_ZelReal(s, "other", ZelListCreate_ZelReal());
  expectNear(render(s, 1, 1), 0, {0, 2, 102, 255}, 1, "empty");
  ZelRelease(s);
}

// Each thread sets its shader's colour and draws it, many times; every draw shows the colour its thread set.
// A setter on a shader that another thread has activated waits until that thread deactivates it.
TEST_F(ZelShaderGl, ThreadsDrawTheirShadersWithoutInterleaving) {
  const char *source = "#version 120\nuniform vec4 color; void main() { gl_FragColor = color; }\n";
  ZelShader shaders[2] = {fragmentShader("thread 0", source), fragmentShader("thread 1", source)};
  for (ZelShader s : shaders) {
    ZelRetain(s);
    setIdentityProjection(s);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        int value = t * 100 + i;
        ZelShader_setUniform_ZelColor(shaders[t], "color", ZelColor{value / 255.f, t ? 1.f : 0.f, 0, 1});
        std::vector<uint8_t> p = render(shaders[t], 1, 1);
        if (p.size() != 4 || p[2] != value || p[1] != (t ? 255 : 0)) ++wrong;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong, 0);

  using Clock = std::chrono::steady_clock;
  std::atomic<bool> activated{false};
  Clock::time_point deactivatedAt, setAt;
  std::vector<uint8_t> drawn;
  std::thread drawer([&] {
    GLuint target = targetTexture(1, 1);
    ZelGlContext_perform([&](ZelGlContextRef c) {
      renderInto(target, GL_TEXTURE_2D, 1, 1, [&] {
        ZelGlProgram program;
        ASSERT_TRUE(ZelShader_activate(shaders[0], 0, c, &program));
        activated = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The colour set before activation, even though another thread is setting a new one.
        GLfloat colour[4];
        glGetUniformfv(program.programName, ZelGlProgram_getUniformLocation(program, "color"), colour);
        drawn = {static_cast<uint8_t>(std::lround(colour[0] * 255))};
        deactivatedAt = Clock::now();
        ZelShader_deactivate(shaders[0], 0, c);
      });
    });
    giveBack(target, 1, 1);
  });
  while (!activated) std::this_thread::yield();
  ZelShader_setUniform_ZelColor(shaders[0], "color", ZelColor{1, 1, 1, 1});
  setAt = Clock::now();
  drawer.join();
  EXPECT_GE(setAt, deactivatedAt);
  EXPECT_EQ(drawn, std::vector<uint8_t>{39});
  for (ZelShader s : shaders) ZelRelease(s);
}

TEST_F(ZelShaderGl, TheDefaultShaderLinksEveryProgram) {
  ZelShader s = ZelShader_makeDefaultShader();
  ZelGlContext_perform([&](ZelGlContextRef c) {
    for (unsigned method : {0u, 3u, 5u}) {
      ZelShaderIssues issues;
      EXPECT_TRUE(ZelShader_upload(s, method, c, &issues)) << method;
      for (const auto &issue : issues.getIssues()) ADD_FAILURE() << method << ": " << issue.message;
    }
  });
}
