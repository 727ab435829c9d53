#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/gl/pool/ZelGlPool.h"
#include "platform/gl/pool/ZelGlPoolTesting.h"
#include "tests/platform/gl/ZelGlTestSupport.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zeltest;

namespace {

GLuint use2d(GLenum internalFormat, unsigned long w, unsigned long h) {
  GLuint name = 0;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    name = ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, internalFormat, w, h, GL_BGRA, nullptr);
  });
  return name;
}

GLint parameter(GLuint texture, GLenum name) {
  GLint v = 0;
  ZelGlContext_perform([&](ZelGlContextRef) { glGetTextureParameteriv(texture, name, &v); });
  return v;
}

// The colour a one-pixel draw samples from the middle of the texture.
std::vector<uint8_t> sampleCentre(GLuint texture) {
  std::vector<uint8_t> pixel;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    GLuint vs = ZelGlShader_use(c, GL_VERTEX_SHADER,
                                "#version 120\nattribute vec2 position;\n"
                                "void main() { gl_Position = vec4(position, 0., 1.); }\n",
                                nullptr);
    GLuint fs = ZelGlShader_use(c, GL_FRAGMENT_SHADER,
                                "#version 120\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2D image;\n"
                                "void main() { gl_FragColor = ZelGlsl_sample(image, vec2(0.5)); }\n",
                                nullptr);
    ZelGlProgram program = ZelGlProgram_use(c, "sample", vs, 0, fs, 0, 1, nullptr);
    GLuint target =
        ZelGlTexturePool_use(c, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 1, 1, GL_BGRA, nullptr);
    renderInto(target, GL_TEXTURE_2D, 1, 1, [&] {
      glUseProgram(program.programName);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, texture);
      glUniform1i(ZelGlProgram_getUniformLocation(program, "image"), 0);
      drawVertices(program, GL_TRIANGLE_STRIP, kFullQuad);
      glBindTexture(GL_TEXTURE_2D, 0);
      glUseProgram(0);
    });
    pixel = readBgra(target, 1, 1);
    ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 1, 1, target);
  });
  return pixel;
}

std::atomic<int> gCallbacks{0};
ZelGlTextureImageHead gLastRecord;

void recordingCallback(ZelImage image) {
  ++gCallbacks;
  gLastRecord = *reinterpret_cast<ZelGlTextureImageHead *>(image);
}

// A free callback that hands the texture back to the pool: it re-enters the pool, which must have let
// go of its mutex first.
void disusingCallback(ZelImage image) {
  auto *r = reinterpret_cast<ZelGlTextureImageHead *>(image);
  ++gCallbacks;
  ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, static_cast<GLenum>(r->glTextureTarget), r->glInternalFormat,
                          r->pixelsWide, r->pixelsHigh, r->glTextureName);
}

}  // namespace

class ZelGlTexturePool : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZelHeapCheckedTest::SetUp();
    gCallbacks = 0;
  }
};

TEST_F(ZelGlTexturePool, ReleasedTextureComesBackForItsKeyWithSamplingReset) {
  GLuint a = use2d(GL_RGBA, 4, 4);
  ASSERT_NE(a, 0u);
  ZelGlTexture_retain(a, nullptr, nullptr);
  ZelGlContext_perform([&](ZelGlContextRef c) {
    fillWithColour(c, a, GL_TEXTURE_2D, 4, 4, 0, 1, 0, 1);
    glTextureParameteri(a, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTextureParameteri(a, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    glTextureParameteri(a, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);
  });
  size_t before = ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 4, 4);
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 4, 4, a);
  EXPECT_EQ(ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 4, 4), before + 1);

  GLuint b = use2d(GL_RGBA, 4, 4);
  EXPECT_EQ(b, a);
  EXPECT_EQ(parameter(b, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(parameter(b, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(parameter(b, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(parameter(b, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  // Without mipmaps the default minifying filter samples black; the reset one samples the pixels.
  EXPECT_EQ(sampleCentre(b), (std::vector<uint8_t>{0, 255, 0, 255}));
  ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 4, 4, b);
}

TEST_F(ZelGlTexturePool, TheClearWhereTransparentMarkLastsWhileTheTextureIsOut) {
  GLuint a = use2d(GL_RGBA, 6, 6);
  ASSERT_NE(a, 0u);
  EXPECT_FALSE(ZelGlTexture_isClearWhereTransparent(a));
  ZelGlTexture_markClearWhereTransparent(a);
  ZelGlTexture_retain(a, nullptr, nullptr);
  EXPECT_TRUE(ZelGlTexture_isClearWhereTransparent(a));
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 6, 6, a);
  // In the pool, and handed out again to a holder that draws what it likes into it.
  EXPECT_FALSE(ZelGlTexture_isClearWhereTransparent(a));
  ZelGlTexture_markClearWhereTransparent(a);
  EXPECT_FALSE(ZelGlTexture_isClearWhereTransparent(a));
  GLuint b = use2d(GL_RGBA, 6, 6);
  EXPECT_EQ(b, a);
  EXPECT_FALSE(ZelGlTexture_isClearWhereTransparent(b));
  ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 6, 6, b);
  // A texture the pool never saw.
  EXPECT_FALSE(ZelGlTexture_isClearWhereTransparent(987654));
  ZelGlTexture_markClearWhereTransparent(987654);
  EXPECT_FALSE(ZelGlTexture_isClearWhereTransparent(987654));
}

TEST_F(ZelGlTexturePool, FilesATextureByItsOwnRecordNotTheCallersWord) {
  GLuint a = use2d(GL_RGBA, 8, 8);
  ZelGlTexture_retain(a, nullptr, nullptr);
  // A holder respecifies the storage and releases it under a size that was never its own.
  ZelGlContext_perform([&](ZelGlContextRef) {
    glBindTexture(GL_TEXTURE_2D, a);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  size_t wrongKey = ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA16F, 16, 2);
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA16F, 16, 2, a);
  EXPECT_EQ(ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA16F, 16, 2), wrongKey);
  GLuint other = use2d(GL_RGBA16F, 16, 2);
  EXPECT_NE(other, a);
  ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA16F, 16, 2, other);

  GLuint b = use2d(GL_RGBA, 8, 8);
  EXPECT_EQ(b, a);
  GLint w = 0, h = 0;
  ZelGlContext_perform([&](ZelGlContextRef) {
    glGetTextureLevelParameteriv(b, 0, GL_TEXTURE_WIDTH, &w);
    glGetTextureLevelParameteriv(b, 0, GL_TEXTURE_HEIGHT, &h);
  });
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 8, 8, b);
}

TEST_F(ZelGlTexturePool, ClientTextureGoesToItsFirstCallbackOnceWithTheRightRecord) {
  GLuint foreign = 0;
  ZelGlContext_perform([&](ZelGlContextRef) { glCreateTextures(GL_TEXTURE_RECTANGLE, 1, &foreign); });
  int context = 0, other = 0;
  ZelGlTexture_retain(foreign, recordingCallback, &context);
  ZelGlTexture_retain(foreign, nullptr, nullptr);
  ZelGlTexture_retain(foreign, disusingCallback, &other);  // too late to change hands
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGB, 640, 480, foreign);
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGB, 640, 480, foreign);
  EXPECT_EQ(gCallbacks, 0);
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGB, 640, 480, foreign);
  EXPECT_EQ(gCallbacks, 1);
  EXPECT_EQ(gLastRecord.glTextureName, foreign);
  EXPECT_EQ(gLastRecord.glInternalFormat, static_cast<uint32_t>(GL_RGB));
  EXPECT_EQ(gLastRecord.glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
  EXPECT_EQ(gLastRecord.pixelsWide, 640u);
  EXPECT_EQ(gLastRecord.pixelsHigh, 480u);
  EXPECT_EQ(gLastRecord.freeCallbackContext, &context);
  // The pool forgot it: a further release is an error, not a second callback.
  {
    ZelLogCapture log;
    ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_RECTANGLE, GL_RGB, 640, 480, foreign);
    EXPECT_NE(log.take().find("released but not retained"), std::string::npos);
  }
  EXPECT_EQ(gCallbacks, 1);
  ZelGlContext_perform([&](ZelGlContextRef) { glDeleteTextures(1, &foreign); });

  // A pooled texture wrapped by a client: the record describes what the pool made, and a callback that
  // gives it back to the pool re-enters the pool without deadlock.
  GLuint pooled = use2d(GL_RGBA, 3, 5);
  ZelGlTexture_retain(pooled, disusingCallback, nullptr);
  size_t before = ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 3, 5);
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 99, 99, pooled);
  EXPECT_EQ(gCallbacks, 2);
  EXPECT_EQ(ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 3, 5), before + 1);
}

TEST_F(ZelGlTexturePool, RefusesSizesItCannotGiveInsteadOfTruncating) {
  GLint limit = 0;
  ZelGlContext_perform([&](ZelGlContextRef) { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit); });
  struct Case {
    int allocation;
    unsigned long w, h;
    const char *message;
  } cases[] = {
      {1, 0, 4, "sides must be 1 to 65535"},
      {1, 4, 0, "sides must be 1 to 65535"},
      {1, 65536, 4, "sides must be 1 to 65535"},  // would be 0 as 16 bits
      {1, 65537 + 15, 1, "sides must be 1 to 65535"},
      {1, static_cast<unsigned long>(limit) + 1, 1, "this GL allows at most"},
      {3, 4, 4, "Unknown texture allocation"},
      {2, 4, 4, "Can't bind"},  // no surface
  };
  for (const Case &c : cases) {
    ZelLogCapture log;
    GLuint name = 0;
    ZelGlContext_perform([&](ZelGlContextRef ctx) {
      name = ZelGlTexturePool_use(ctx, c.allocation, GL_TEXTURE_2D, GL_RGBA, c.w, c.h, GL_BGRA, nullptr);
    });
    EXPECT_EQ(name, 0u) << c.w << "x" << c.h;
    EXPECT_NE(log.take().find(c.message), std::string::npos) << c.w << "x" << c.h;
  }
}

TEST_F(ZelGlTexturePool, ReleaseNeverWaitsForAnotherThreadsBlock) {
  GLuint foreign = 0;
  ZelGlContext_perform([&](ZelGlContextRef) { glCreateTextures(GL_TEXTURE_2D, 1, &foreign); });
  ZelGlTexture_retain(foreign, nullptr, nullptr);
  std::atomic<bool> inside{false}, leave{false};
  std::thread holder([&] {
    ZelGlContext_perform([&](ZelGlContextRef) {
      inside = true;
      while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // At count 0 a texture the pool did not make is deleted; with the GL busy elsewhere, that waits.
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 2, 2, foreign);
  EXPECT_EQ(ZelGlPool_getPendingDeleteCount(), 1u);
  leave = true;
  holder.join();
  GLuint next = use2d(GL_RGBA, 2, 2);
  EXPECT_EQ(ZelGlPool_getPendingDeleteCount(), 0u);
  GLboolean exists = GL_TRUE;
  ZelGlContext_perform([&](ZelGlContextRef) { exists = glIsTexture(foreign); });
  EXPECT_TRUE(next == foreign || !exists);
  ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 2, 2, next);
}

TEST_F(ZelGlTexturePool, BuffersAreFiledByTheSizeTheyWereMadeWith) {
  GLuint a = 0, zero = 0;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    a = ZelGlPool_use(c, ZelGlPool_ArrayBuffer, 96);
    zero = ZelGlPool_use(c, ZelGlPool_ElementArrayBuffer, 0);
  });
  ASSERT_NE(a, 0u);
  ASSERT_NE(zero, 0u);
  ZelGlPool_retain(a);
  ZelGlPool_retain(a);
  ZelGlPool_release(ZelGlPool_ArrayBuffer, 96, a);
  EXPECT_EQ(ZelGlPool_getRetainCount(a), 1);
  size_t before = ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 96);
  ZelGlPool_release(ZelGlPool_ArrayBuffer, 128, a);
  EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 96), before + 1);
  EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 128), 0u);
  GLuint b = 0;
  GLint size = -1;
  ZelGlContext_perform([&](ZelGlContextRef c) {
    b = ZelGlPool_use(c, ZelGlPool_ArrayBuffer, 96);
    glGetNamedBufferParameteriv(b, GL_BUFFER_SIZE, &size);
  });
  EXPECT_EQ(b, a);
  EXPECT_EQ(size, 96);
  ZelGlPool_retain(b);
  ZelGlPool_release(ZelGlPool_ArrayBuffer, 96, b);
  ZelGlPool_retain(zero);
  ZelGlPool_release(ZelGlPool_ElementArrayBuffer, 0, zero);
  EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ElementArrayBuffer, 0), 1u);
}

// A road that changes size stops asking for the old one: its free textures and buffers go long before
// the idle time, while a size still asked for at its own pace, however slow, keeps them.
TEST_F(ZelGlTexturePool, FreeObjectsOfASizeNoLongerAskedForGoBeforeTheIdleTime) {
  ZelGlPool_setIdleSeconds(5);
  auto texture = [](unsigned long w) {
    GLuint t = use2d(GL_RGBA, w, 12);
    ZelGlTexturePool_disuse(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, w, 12, t);
    return t;
  };
  auto buffer = [](unsigned long size) {
    GLuint b = 0;
    ZelGlContext_perform([&](ZelGlContextRef c) { b = ZelGlPool_use(c, ZelGlPool_ArrayBuffer, size); });
    ZelGlPool_retain(b);
    ZelGlPool_release(ZelGlPool_ArrayBuffer, size, b);
    return b;
  };
  auto exists = [](GLuint name, bool isTexture) {
    GLboolean e = GL_FALSE;
    ZelGlContext_perform([&](ZelGlContextRef) { e = isTexture ? glIsTexture(name) : glIsBuffer(name); });
    return e == GL_TRUE;
  };
  // A size is kept at least 0.1 s after it was asked for, and at least six of its intervals between asks.
  // A busy machine can take longer than that between two calls here: what is then no longer sure is not
  // checked.
  using Clock = std::chrono::steady_clock;
  const auto kFloor = std::chrono::milliseconds(100), kSlowKept = 6 * std::chrono::milliseconds(150);
  // Asked for every 150 ms: pooled across the gaps.
  GLuint slow = texture(24), slowBuffer = buffer(2400);
  auto slowAsked = Clock::now();
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    slowAsked = Clock::now();
    EXPECT_EQ(texture(24), slow);
    EXPECT_EQ(buffer(2400), slowBuffer);
  }
  // Asked for once, then the road moves on to another size.
  const auto oldAsked = Clock::now();
  GLuint old = texture(40), oldBuffer = buffer(4000);
  texture(56), buffer(5600);
  const size_t oldTextures = ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 40, 12),
               oldBuffers = ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 4000);
  if (Clock::now() - oldAsked < kFloor) {
    EXPECT_EQ(oldTextures, 1u) << "asked for just now";
    EXPECT_EQ(oldBuffers, 1u);
  } else {
    std::printf("  (the size asked for once was not judged: the calls took longer than its 0.1 s)\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  texture(56), buffer(5600);
  EXPECT_EQ(ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 40, 12), 0u);
  EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 4000), 0u);
  EXPECT_FALSE(exists(old, true));
  EXPECT_FALSE(exists(oldBuffer, false));
  // The slow size's rhythm still holds after the same wait.
  if (Clock::now() - slowAsked < kSlowKept) {
    EXPECT_EQ(ZelGlTexturePool_getFreeCount(GL_TEXTURE_2D, GL_RGBA, 24, 12), 1u);
    EXPECT_EQ(ZelGlPool_getFreeCount(ZelGlPool_ArrayBuffer, 2400), 1u);
    EXPECT_TRUE(exists(slow, true));
  } else {
    std::printf("  (the slow size was not judged: the wait took longer than six of its intervals)\n");
  }
}

TEST(ZelGlFormats, DescribeBaseAndInternalFormats) {
  struct Case {
    GLenum internalFormat, format;
    unsigned short channels;
    unsigned char bytes;
    bool alpha;
  } cases[] = {
      {GL_RGBA, GL_BGRA, 4, 4, true},
      {GL_RGB, GL_BGRA, 3, 4, false},
      {GL_RGBA8, GL_BGRA, 4, 4, true},
      {GL_RGBA16F, GL_BGRA, 4, 8, true},
      {GL_RGB32F, GL_BGRA, 3, 16, false},
      {GL_LUMINANCE8, GL_LUMINANCE, 1, 1, false},
      {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, 2, 2, true},
      {GL_LUMINANCE32F_ARB, GL_LUMINANCE, 1, 4, false},
      {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 1, 4, false},
      {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, 1, 2, false},
  };
  for (const Case &c : cases) {
    char *name = ZelGl_stringForConstant(c.internalFormat);
    EXPECT_EQ(ZelGlTexture_getChannelCount(c.internalFormat), c.channels) << name;
    EXPECT_EQ(ZelGlTexture_getBytesPerPixel(c.internalFormat, c.format), c.bytes) << name;
    EXPECT_EQ(ZelGlTexture_formatHasAlphaChannel(c.internalFormat), c.alpha) << name;
    free(name);
  }
  EXPECT_EQ(ZelGlTexture_getChannelCount(GL_BGR), 3);
  EXPECT_EQ(ZelGlTexture_getType(GL_BGRA), static_cast<GLenum>(GL_UNSIGNED_BYTE));
  EXPECT_EQ(ZelGlTexture_getMaximumTextureBytes(nullptr), 0u);

  struct Name {
    GLenum value;
    const char *text;
  } names[] = {{GL_RGBA16F, "GL_RGBA16F_ARB"},
               {GL_TEXTURE_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
               {GL_BGRA, "GL_BGRA"},
               {GL_GEOMETRY_SHADER, "GL_GEOMETRY_SHADER_EXT"},
               {0x1234abcd, "0x1234ABCD"}};
  for (const Name &n : names) {
    char *s = ZelGl_stringForConstant(n.value);
    EXPECT_STREQ(s, n.text);
    free(s);
  }
}
