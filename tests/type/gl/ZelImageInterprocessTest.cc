#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gl/pool/ZelIoSurfacePool.h"
#include "platform/heap/ZelHeap.h"
#include "tests/platform/gl/ZelGlStateCheck.h"
#include "tests/library/image/ZelImageTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "type/ZelImage.h"
#include "type/ZelImageInterprocess.h"
#include "type/list/ZelList_ZelImage.h"

extern char **environ;

using namespace zeltest;

namespace {

class ZelImageInterprocess : public ZelHeapCheckedTest {};

std::string take(char *s) {
  std::string r = s ? s : "";
  free(s);
  return r;
}

struct Json {
  json_object *js;
  explicit Json(json_object *j) : js(j) {}
  explicit Json(const std::string &text) : js(json_tokener_parse(text.c_str())) {}
  ~Json() { json_object_put(js); }
  Json(const Json &) = delete;
  Json &operator=(const Json &) = delete;
  int64_t integer(const char *key) const {
    json_object *o = nullptr;
    return json_object_object_get_ex(js, key, &o) ? json_object_get_int64(o) : -1;
  }
};

// A w x h image whose every pixel differs (premultiplied BGRA; row y, column x).
std::vector<uint8_t> patternBytes(unsigned long w, unsigned long h) {
  std::vector<uint8_t> px(w * h * 4);
  for (unsigned long y = 0; y < h; ++y)
    for (unsigned long x = 0; x < w; ++x) {
      uint8_t *p = &px[(y * w + x) * 4];
      uint8_t a = (x + y) % 2 ? 255 : 128;
      p[0] = static_cast<uint8_t>(x * 30 * a / 255);
      p[1] = static_cast<uint8_t>(y * 40 * a / 255);
      p[2] = static_cast<uint8_t>((100 + x * y * 7) * a / 255);
      p[3] = a;
    }
  return px;
}

ZelImage patternImage(unsigned long w, unsigned long h, float scaleFactor) {
  std::vector<uint8_t> px = patternBytes(w, h);
  ZelImage image = imageFromBytes(px.data(), px.size(), GL_BGRA, w, h);
  image->scaleFactor = scaleFactor;
  return image;
}

void expectBytesNear(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected, const char *what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_NEAR(actual[i], expected[i], 1) << what << ": byte " << i << " (pixel " << i / 4 << ")";
}

// The pool's id of the next free surface of that size (kept in use until given back).
ZelIoSurface takeSurface(unsigned long w, unsigned long h) {
  ZelIoSurface s = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    GLuint texture = 0;
    s = ZelIoSurfacePool_use(c, w, h, &texture);
  });
  return s;
}

// Runs this binary again as the receiving process (InterprocessChild.ReceivesTheImage).
int runChild(const std::string &json) {
  std::string filter = "--gtest_filter=InterprocessChild.ReceivesTheImage";
  std::string variable = "ZEL_INTERPROCESS_CHILD_JSON=" + json;
  std::vector<char *> env;
  for (char **e = environ; *e; ++e) env.push_back(*e);
  env.push_back(variable.data());
  env.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char *argv[] = {exe, filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr unsigned long kChildWide = 9, kChildHigh = 4;

// A JSON naming a surface that is not there, with the keys given.
std::string missingSurfaceJson(bool withHigh) {
  return std::string("{\"ioSurface\":2147480001,\"pixelsWide\":4") + (withHigh ? ",\"pixelsHigh\":2" : "") +
         ",\"scaleFactor\":1}";
}

}  // namespace

// The receiver's half of the cross-process round trip; it does nothing when run on its own.
TEST(InterprocessChild, ReceivesTheImage) {
  const char *text = getenv("ZEL_INTERPROCESS_CHILD_JSON");
  if (!text) GTEST_SKIP() << "run by ZelImageInterprocess.RoundTripAcrossProcesses";
  ZelImage received = ZelImage_makeFromString(text);
  ASSERT_NE(received, nullptr);
  ZelImage_retain(received);
  EXPECT_EQ(received->pixelsWide, kChildWide);
  EXPECT_EQ(received->pixelsHigh, kChildHigh);
  EXPECT_EQ(received->scaleFactor, 3.f);
  expectBytesNear(bgraOf(received), patternBytes(kChildWide, kChildHigh), "received in the child");
  ZelImage_release(received);
}

TEST_F(ZelImageInterprocess, NullImagesAndIncompleteJsonAreRefusedWithoutALookup) {
  EXPECT_EQ(ZelImage_getInterprocessJson(nullptr), nullptr);
  EXPECT_EQ(take(ZelImage_getInterprocessString(nullptr)), "null");

  ZelLogCapture log;
  Json noHigh(missingSurfaceJson(false));
  bool providerCalled = false;
  unsigned int w = 0, h = 7;
  ZelSurfaceRef surface = reinterpret_cast<ZelSurfaceRef>(1);
  EXPECT_EQ(ZelImage_resolveInterprocessJsonUsingTextureProvider(
                noHigh.js, [&](unsigned int, unsigned int) { return providerCalled = true, GLuint(1); }, &w, &h,
                &surface),
            0u);
  EXPECT_FALSE(providerCalled);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(surface, nullptr);
  EXPECT_FALSE(ZelImage_resolveInterprocessJsonUsingClientTexture(noHigh.js, 1, 4, 2, &surface));
  ZelGlContext_perform([&](ZelGlContextRef c) { EXPECT_FALSE(ZelImage_resolveInterprocessJsonOntoFramebuffer(noHigh.js, c, false)); });
  EXPECT_EQ(ZelImage_makeFromJson(noHigh.js), nullptr);
  EXPECT_EQ(log.take(), "");

  // Complete JSON naming no surface: each reader says so.
  Json gone(missingSurfaceJson(true));
  EXPECT_EQ(ZelImage_makeFromJson(gone.js), nullptr);
  EXPECT_FALSE(ZelImage_resolveInterprocessJsonUsingClientTexture(gone.js, 1, 4, 2, &surface));
  EXPECT_EQ(surface, nullptr);
  std::string lines = log.take();
  EXPECT_NE(lines.find("Error: IOSurfaceLookup(2147480001) failed."), std::string::npos) << lines;
}

TEST_F(ZelImageInterprocess, RoundTripInProcessKeepsPixelsAndScaleAndFreesTheSurface) {
  const unsigned long w = 7, h = 5;
  Held<ZelImage> image(patternImage(w, h, 2));
  std::string text = take(ZelImage_getInterprocessString(image));
  Json js(text);
  ASSERT_NE(js.js, nullptr) << text;
  EXPECT_EQ(text.find("{\"ioSurface\":"), 0u) << text;
  EXPECT_NE(text.find(",\"pixelsWide\":7,\"pixelsHigh\":5,\"scaleFactor\":2"), std::string::npos) << text;
  uint32_t id = static_cast<uint32_t>(js.integer("ioSurface"));

  // Until a reader signals, the sender's pool keeps the surface for it.
  ZelIoSurface other = takeSurface(w, h);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(ZelIoSurfacePool_getId(other), id);

  Held<ZelImage> received(ZelImage_makeFromJson(js.js));
  ASSERT_NE(received.get(), nullptr);
  EXPECT_EQ(received->pixelsWide, w);
  EXPECT_EQ(received->pixelsHigh, h);
  EXPECT_EQ(received->scaleFactor, 2.f);
  expectBytesNear(bgraOf(received), patternBytes(w, h), "received");

  ZelIoSurface reused = takeSurface(w, h);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(ZelIoSurfacePool_getId(reused), id);
  ZelIoSurfacePool_disuse(reused, false);
  ZelIoSurfacePool_disuse(other, false);

  // A receiver that fails part-way (the JSON's size is not the surface's) still signals the surface.
  {
    Json wrong(ZelImage_getInterprocessJson(image));
    uint32_t wrongId = static_cast<uint32_t>(wrong.integer("ioSurface"));
    json_object_object_add(wrong.js, "pixelsWide", json_object_new_int64(w + 1));
    ZelLogCapture log;
    EXPECT_EQ(ZelImage_makeFromJson(wrong.js), nullptr);
    EXPECT_NE(log.take(), "");
    ZelIoSurface back = takeSurface(w, h);
    EXPECT_EQ(ZelIoSurfacePool_getId(back), wrongId);
    ZelIoSurfacePool_disuse(back, false);
  }

  // A requested size other than the surface's renders the surface at that size.
  Json second(ZelImage_getInterprocessJson(image));
  Held<ZelImage> scaled(ZelImage_makeFromJsonWithDimensions(second.js, 14, 10));
  ASSERT_NE(scaled.get(), nullptr);
  EXPECT_EQ(scaled->pixelsWide, 14u);
  EXPECT_EQ(scaled->scaleFactor, 2.f);
}

TEST_F(ZelImageInterprocess, RoundTripAcrossProcesses) {
  Held<ZelImage> image(patternImage(kChildWide, kChildHigh, 3));
  std::string text = take(ZelImage_getInterprocessString(image));
  Json js(text);
  uint32_t id = static_cast<uint32_t>(js.integer("ioSurface"));
  ZelIoSurface other = takeSurface(kChildWide, kChildHigh);
  ASSERT_NE(ZelIoSurfacePool_getId(other), id);

  ASSERT_EQ(runChild(text), 0);

  // The child's signal gives the surface back to this process's pool.
  ZelIoSurface reused = takeSurface(kChildWide, kChildHigh);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(ZelIoSurfacePool_getId(reused), id);
  ZelIoSurfacePool_disuse(reused, false);
  ZelIoSurfacePool_disuse(other, false);
}

TEST_F(ZelImageInterprocess, ClientTextureOfTheSizeTakesThePixelsOtherSizesAreCentred) {
  const unsigned long w = 4, h = 2;
  Held<ZelImage> image(patternImage(w, h, 1));
  const std::vector<uint8_t> expected = patternBytes(w, h);
  struct Case {
    unsigned long textureWide;
    int firstColumn;  // the surface column that texture column 0 shows (clamped at the edges)
  };
  for (Case c : {Case{4, 0}, Case{8, -2}, Case{2, 1}}) {
    SCOPED_TRACE(c.textureWide);
    Json js(ZelImage_getInterprocessJson(image));
    GLuint texture = 0;
    ZelGlContext_perform([&](ZelGlContextRef) {
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_RECTANGLE, texture);
      glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    });
    ZelSurfaceRef surface = nullptr;
    ASSERT_TRUE(ZelImage_resolveInterprocessJsonUsingClientTexture(js.js, texture, c.textureWide, h, &surface));
    ASSERT_NE(surface, nullptr);
    std::vector<uint8_t> px;
    ZelGlContext_perform([&](ZelGlContextRef) {
      px = readBgra(texture, static_cast<int>(c.textureWide), static_cast<int>(h));
      glDeleteTextures(1, &texture);
    });
    for (unsigned long y = 0; y < h; ++y)
      for (unsigned long x = 0; x < c.textureWide; ++x) {
        long source = std::clamp(static_cast<long>(x) + c.firstColumn, 0l, static_cast<long>(w) - 1);
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(px[(y * c.textureWide + x) * 4 + k], expected[(y * w + source) * 4 + k], 1)
              << "x " << x << " y " << y;
      }
    ZelIoSurfacePool_signal(surface);
    ZelSurface_release(surface);
  }
}

// Both ways into a client texture (binding the surface, and drawing it at another size through a framebuffer
// of its own) leave the caller's bindings, framebuffers, viewport and pixel store as they were, and the
// caller's pixel store does not reach the pixels.
TEST_F(ZelImageInterprocess, ResolvingIntoAClientTextureKeepsTheCallersGlState) {
  const unsigned long w = 4, h = 2;
  Held<ZelImage> image(patternImage(w, h, 1));
  for (unsigned long textureWide : {w, 2 * w}) {
    SCOPED_TRACE(textureWide);
    Json js(ZelImage_getInterprocessJson(image));
    GLuint texture = 0;
    ZelSurfaceRef surface = nullptr;
    ZelGlContext_perform([&](ZelGlContextRef) {
      glGenTextures(1, &texture);
      GLint viewport[4] = {};
      glGetIntegerv(GL_VIEWPORT, viewport);
      GLuint framebuffers[2] = {};
      glGenFramebuffers(2, framebuffers);
      {
        PlantedGlState planted;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
        glViewport(1, 2, 3, 4);
        glUseProgram(0);  // the resize hands the shaders a context without a current program, by design
        GlState before = readGlState();
        EXPECT_TRUE(ZelImage_resolveInterprocessJsonUsingClientTexture(js.js, texture, textureWide, h, &surface));
        EXPECT_EQ(readGlState(), before);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(2, framebuffers);
      glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
      if (textureWide == w) expectBytesNear(readBgra(texture, static_cast<int>(w), static_cast<int>(h)),
                                            patternBytes(w, h), "client texture");
      glDeleteTextures(1, &texture);
    });
    ASSERT_NE(surface, nullptr);
    ZelIoSurfacePool_signal(surface);
    ZelSurface_release(surface);
  }
}

TEST_F(ZelImageInterprocess, TextureProviderGetsThePixels) {
  const unsigned long w = 3, h = 3;
  Held<ZelImage> image(patternImage(w, h, 1));
  Json js(ZelImage_getInterprocessJson(image));
  unsigned int askedWide = 0, askedHigh = 0, outWide = 0, outHigh = 0;
  GLuint made = 0;
  ZelSurfaceRef surface = nullptr;
  GLuint texture = ZelImage_resolveInterprocessJsonUsingTextureProvider(
      js.js,
      [&](unsigned int pw, unsigned int ph) {
        askedWide = pw;
        askedHigh = ph;
        ZelGlContext_perform([&](ZelGlContextRef) { glGenTextures(1, &made); });
        return made;
      },
      &outWide, &outHigh, &surface);
  ASSERT_NE(texture, 0u);
  EXPECT_EQ(texture, made);
  EXPECT_EQ(askedWide, 3u);
  EXPECT_EQ(askedHigh, 3u);
  EXPECT_EQ(outWide, 3u);
  EXPECT_EQ(outHigh, 3u);
  ASSERT_NE(surface, nullptr);
  ZelGlContext_perform([&](ZelGlContextRef) {
    expectBytesNear(readBgra(texture, 3, 3), patternBytes(w, h), "provided texture");
    glDeleteTextures(1, &texture);
  });
  ZelIoSurfacePool_signal(surface);
  ZelSurface_release(surface);
  // A provider without a texture gives 0.
  Json second(ZelImage_getInterprocessJson(image));
  EXPECT_EQ(ZelImage_resolveInterprocessJsonUsingTextureProvider(
                second.js, [](unsigned int, unsigned int) { return GLuint(0); }, nullptr, nullptr, &surface),
            0u);
  Held<ZelImage> drain(ZelImage_makeFromJson(second.js));  // signals the second surface
}

TEST_F(ZelImageInterprocess, FramebufferDrawPixelForPixelAndFlipped) {
  const unsigned long w = 5, h = 3;
  Held<ZelImage> image(patternImage(w, h, 1));
  const std::vector<uint8_t> expected = patternBytes(w, h);
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip);
    Json js(ZelImage_getInterprocessJson(image));
    std::vector<uint8_t> px;
    bool drawn = false;
    GLuint target = targetTexture(static_cast<int>(w), static_cast<int>(h));
    ZelGlContext_perform([&](ZelGlContextRef c) {
      renderInto(target, GL_TEXTURE_2D, static_cast<int>(w), static_cast<int>(h),
                 [&] { drawn = ZelImage_resolveInterprocessJsonOntoFramebuffer(js.js, c, flip); });
      px = readBgra(target, static_cast<int>(w), static_cast<int>(h));
    });
    giveBack(target, static_cast<int>(w), static_cast<int>(h));
    ASSERT_TRUE(drawn);
    for (unsigned long y = 0; y < h; ++y) {
      unsigned long row = flip ? h - 1 - y : y;
      for (unsigned long i = 0; i < w * 4; ++i)
        EXPECT_NEAR(px[y * w * 4 + i], expected[row * w * 4 + i], 1) << "row " << y;
    }
  }
}

// The caller's own context (here a 3.2 core one that shares nothing) gets its own blit program and
// vertex array; the shared context's keep working beside it.
TEST_F(ZelImageInterprocess, FramebufferDrawInACoreContextOfItsOwn) {
  ZelGlContextObject shared{};
  ZelGlContext_perform([&](ZelGlContextRef c) { shared = *c; });
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext core = eglCreateContext(shared.display, shared.config, EGL_NO_CONTEXT, attributes);
  if (core == EGL_NO_CONTEXT) GTEST_SKIP() << "no core-profile context here";
  ASSERT_TRUE(eglMakeCurrent(shared.display, EGL_NO_SURFACE, EGL_NO_SURFACE, core));
  ZelGlContextObject coreObject{shared.display, core, shared.config, true};

  const unsigned long w = 6, h = 2;
  Held<ZelImage> image(patternImage(w, h, 1));
  const std::vector<uint8_t> expected = patternBytes(w, h);
  for (int round = 0; round < 2; ++round) {
    Json js(ZelImage_getInterprocessJson(image));  // runs on the shared context, then puts ours back
    ASSERT_EQ(eglGetCurrentContext(), core);
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(ZelImage_resolveInterprocessJsonOntoFramebuffer(js.js, &coreObject, false));
    std::vector<uint8_t> px(w * h * 4);
    glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    expectBytesNear(px, expected, "core context");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
  }
  eglMakeCurrent(shared.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(shared.display, core);
}

TEST_F(ZelImageInterprocess, ImageListHasAnInterprocessForm) {
  Held<ZelImage> image(patternImage(2, 2, 1));
  ZelList_ZelImage list = ZelListCreate_ZelImage();
  ZelListAppendValue_ZelImage(list, image);
  ZelListAppendValue_ZelImage(list, nullptr);
  Held<ZelList_ZelImage> held(list);
  Json js(take(ZelList_ZelImage_getInterprocessString(list)));
  ASSERT_TRUE(json_object_is_type(js.js, json_type_array));
  ASSERT_EQ(json_object_array_length(js.js), 2u);
  json_object *first = json_object_array_get_idx(js.js, 0);
  EXPECT_EQ(json_object_get_int64(json_object_object_get(first, "pixelsWide")), 2);
  EXPECT_EQ(json_object_array_get_idx(js.js, 1), nullptr);
  Held<ZelImage> drain(ZelImage_makeFromJson(first));  // signals the surface
  EXPECT_EQ(take(ZelList_ZelImage_getInterprocessString(nullptr)), "[]");
}

// The blit's compile goes through the GL pool's checked path: a source that does not compile gives no
// shader and logs the compiler's message; a good one gives a compiled shader and logs nothing.
TEST_F(ZelImageInterprocess, CompileShaderRefusesASourceThatDoesNotCompile) {
  ZelGlContext_perform([](ZelGlContextRef context) {
    ZelLogCapture log;
    const char *broken = "#version 120\nvoid main() { gl_FragColor = undeclared; }\n";
    EXPECT_EQ(CompileShader(context, GL_FRAGMENT_SHADER, broken), 0u);
    std::string logged = log.take();
    EXPECT_NE(logged.find("Error: fragment shader, line 2"), std::string::npos) << logged;
    EXPECT_NE(logged.find("undeclared"), std::string::npos) << logged;

    GLuint good = CompileShader(context, GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = vec4(1.); }\n");
    ASSERT_NE(good, 0u);
    GLint compiled = GL_FALSE;
    glGetShaderiv(good, GL_COMPILE_STATUS, &compiled);
    EXPECT_EQ(compiled, GL_TRUE);
    glDeleteShader(good);
    EXPECT_EQ(log.take(), "");
  });
}
