#include <EGL/egl.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/gl/ZelGlScope.h"
#include "platform/gl/context/ZelGlContext.h"
#include "tests/platform/gl/ZelGlTestSupport.h"
#include "tests/support/ZelHeapCheck.h"

using namespace zeltest;

// Each thread renders its own colour into pooled textures inside nested blocks, then reads them back in
// later blocks, so that the other threads' work lands in between.
TEST(ZelGlContext, ThreadsRenderAndReadBackTheirOwnColours) {
  const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  std::atomic<int> wrong{0}, errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        GLuint texture = 0;
        ZelGlContext_perform([&](ZelGlContextRef outer) {
          ZelGlContext_perform([&](ZelGlContextRef inner) {
            if (inner != outer) ++wrong;
            texture = ZelGlTexturePool_use(inner, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 8, 8, GL_BGRA,
                                           nullptr);
            ZelGlTexture_retain(texture, nullptr, nullptr);
            fillWithColour(inner, texture, GL_TEXTURE_2D, 8, 8, colours[t][0] / 255.f, colours[t][1] / 255.f,
                           colours[t][2] / 255.f, 1);
          });
          if (drainErrors() != GL_NO_ERROR) ++errors;
        });
        std::this_thread::yield();
        ZelGlContext_perform([&](ZelGlContextRef) {
          std::vector<uint8_t> pixels = readBgra(texture, 8, 8);
          for (size_t i = 0; i < pixels.size(); i += 4)
            if (pixels[i] != colours[t][2] || pixels[i + 1] != colours[t][1] || pixels[i + 2] != colours[t][0] ||
                pixels[i + 3] != 255)
              ++wrong;
          if (drainErrors() != GL_NO_ERROR) ++errors;
        });
        ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, 8, 8, texture);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(errors, 0);
}

TEST(ZelGlContext, StartsWithTheStateRenderersExpectAndIsCurrentOnlyInsideBlocks) {
  ZelGlContextRef seen = nullptr;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    seen = context;
    EXPECT_EQ(eglGetCurrentContext(), context->context);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE));
    GLint v[6];
    glGetIntegerv(GL_CULL_FACE_MODE, &v[0]);
    glGetIntegerv(GL_BLEND_SRC_RGB, &v[1]);
    glGetIntegerv(GL_BLEND_DST_RGB, &v[2]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &v[3]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &v[4]);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &v[5]);
    EXPECT_EQ(v[0], GL_BACK);
    EXPECT_EQ(v[1], GL_ONE);
    EXPECT_EQ(v[2], GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(v[3], GL_ONE);
    EXPECT_EQ(v[4], GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(v[5], GL_FUNC_ADD);
    EXPECT_TRUE(ZelGlContext_isInsideBlock());
  });
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(ZelGlContext_isOpenGL32Core(seen));
  EXPECT_GE(ZelGlContext_getMaximumSupportedMultisampling(seen), 1);
  EXPECT_FALSE(ZelGlContext_isInsideBlock());
  eglBindAPI(EGL_OPENGL_API);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

TEST(ZelGlContext, TryPerformDoesNotWaitForAnotherThreadsBlock) {
  std::atomic<bool> inside{false}, leave{false};
  std::thread holder([&] {
    ZelGlContext_perform([&](ZelGlContextRef) {
      inside = true;
      while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool ran = false;
  EXPECT_FALSE(ZelGlContext_tryPerform([&](ZelGlContextRef) { ran = true; }));
  EXPECT_FALSE(ran);
  leave = true;
  holder.join();
  EXPECT_TRUE(ZelGlContext_tryPerform([&](ZelGlContextRef) {
    // Inside a block it nests.
    EXPECT_TRUE(ZelGlContext_tryPerform([&](ZelGlContextRef) { ran = true; }));
  }));
  EXPECT_TRUE(ran);
}

// Waiting for the submitted work outside a block lets the drawing finish before the next block reads it;
// inside a block (which cannot let the lock go) the call returns at once.
TEST(ZelGlContext, WaitsForSubmittedWorkOutsideBlocksOnly) {
  constexpr int kSide = 512;
  GLuint texture = 0;
  ZelGlContext_perform([&](ZelGlContextRef context) {
    texture = ZelGlTexturePool_use(context, ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, kSide, kSide,
                                   GL_BGRA, nullptr);
    ZelGlTexture_retain(texture, nullptr, nullptr);
    fillWithColour(context, texture, GL_TEXTURE_2D, kSide, kSide, 0, 1, 0, 1);
    ZelGlContext_waitForSubmittedWork();
    EXPECT_TRUE(ZelGlContext_isInsideBlock());
  });
  ZelGlContext_waitForSubmittedWork();
  EXPECT_FALSE(ZelGlContext_isInsideBlock());
  ZelGlContext_perform([&](ZelGlContextRef) {
    std::vector<uint8_t> pixels = readBgra(texture, kSide, kSide);
    size_t wrong = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
      wrong += pixels[i] != 0 || pixels[i + 1] != 255 || pixels[i + 2] != 0 || pixels[i + 3] != 255;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(drainErrors(), GLenum(GL_NO_ERROR));
  });
  ZelGlTexture_release(ZelGlTexturePool_WithStorage, GL_TEXTURE_2D, GL_RGBA, kSide, kSide, texture);
}

// The renderer keeps textures in malloc'd memory: once the context exists, a frame-sized block must be
// mapped of its own (and so go back to the system when freed), even after a larger one was freed, which
// would otherwise raise glibc's threshold past it and leave such blocks in the arenas for good.
TEST(ZelGlContext, FrameSizedBlocksStayMappedAfterTheContextIsMade) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  ZelGlContext_perform([](ZelGlContextRef) {});
  auto touch = [](size_t bytes) {
    auto *p = static_cast<volatile char *>(malloc(bytes));
    p[0] = 1;
    p[bytes - 1] = 1;
    return p;
  };
  free(const_cast<char *>(touch(size_t(1920) * 1080 * 4)));
  for (size_t bytes : {size_t(1280) * 720 * 4, size_t(1024) * 768 * 4, size_t(1280) * 800 * 4}) {
    SCOPED_TRACE(bytes);
    size_t before = mallinfo2().hblkhd;
    volatile char *p = touch(bytes);
    EXPECT_GE(mallinfo2().hblkhd, before + bytes);
    free(const_cast<char *>(p));
    EXPECT_LE(mallinfo2().hblkhd, before);
  }
}

// The rasteriser's bins are blocks below the mapping threshold, freed and made again every frame: once the
// context exists, the free space they leave at the top of the heap stays there instead of being handed
// back (and faulted in again on the next frame).
TEST(ZelGlContext, FreedBinSizedBlocksStayInTheHeap) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  ZelGlContext_perform([](ZelGlContextRef) {});
  std::vector<char *> blocks;
  for (int i = 0; i < 48; ++i) {
    blocks.push_back(static_cast<char *>(malloc(64 << 10)));
    memset(blocks.back(), 1, 64 << 10);
  }
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) free(*it);
  EXPECT_GE(mallinfo2().keepcost, size_t(1) << 20);
}

#ifdef ZEL_CHECKED
// Debug and sanitizer builds check the GL rules: a function for GL blocks called outside one stops the
// process; a block that leaves the between-frames state changed is reported.
TEST(ZelGlContextDeathTest, ChecksTheBlockPreconditionAndTheBetweenFramesState) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ZEL_GL_ASSERT_INSIDE_BLOCK(), "must run inside a GL block");
  ZelGlContext_perform([](ZelGlContextRef) { ZEL_GL_ASSERT_INSIDE_BLOCK(); });
  ZelLogCapture log;
  ZelGlContext_perform([](ZelGlContextRef) { glDisable(GL_BLEND); });
  EXPECT_NE(log.take().find("a GL block left GL_BLEND at 0x0 instead of 0x1"), std::string::npos);
  ZelGlContext_perform([](ZelGlContextRef) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
  });
  EXPECT_NE(log.take().find("GL_BLEND_DST_RGB at 0x0 instead of 0x303"), std::string::npos);
  ZelGlContext_perform([](ZelGlContextRef) {
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Changed and put back within the block: nothing to report.
    zel::gl::Capability depthTest(GL_DEPTH_TEST, true);
    zel::gl::Capability blend(GL_BLEND, false);
  });
  EXPECT_EQ(log.take().find("a GL block left"), std::string::npos);
}
#endif
