// What the desktop's Start answers is outside input: the streams read from it, and the screen each
// display reads.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/portal/ZelPortal.h"
#include "platform/screencast/ZelScreenCast.h"
#include "platform/screencast/ZelScreenCastInternal.h"

namespace {

GVariant *results(const char *text) {
  GError *e = nullptr;
  GVariant *v = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, &e);
  if (!v) ADD_FAILURE() << e->message;
  return v ? g_variant_ref_sink(v) : nullptr;
}

TEST(ZelScreenCast, ReadsTheStreamsOfASoundAnswerAndRefusesTheRest) {
  {
    GVariant *r = results("{'streams': <[(uint32 41, {'position': <(0, 0)>, 'size': <(1280, 800)>}),"
                          " (uint32 42, {'size': <(1920, 1080)>})]>, 'restore_token': <'t'>}");
    std::vector<ZelScreenCastStream> streams;
    std::string why;
    ASSERT_TRUE(ZelScreenCast_parseStreams(r, &streams, &why)) << why;
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].node, 41u);
    EXPECT_TRUE(streams[0].hasPosition && streams[0].hasSize);
    EXPECT_EQ(streams[0].width, 1280);
    EXPECT_EQ(streams[1].node, 42u);
    EXPECT_FALSE(streams[1].hasPosition);
    EXPECT_EQ(streams[1].height, 1080);
    g_variant_unref(r);
  }
  struct Case {
    const char *name, *answer;
  } bad[] = {
      {"no streams", "{'restore_token': <'t'>}"},
      {"streams of another type", "{'streams': <[(41, 'x')]>}"},
      {"an empty list", "{'streams': <@a(ua{sv}) []>}"},
      {"node 0", "{'streams': <[(uint32 0, @a{sv} {})]>}"},
      {"a side of 0", "{'streams': <[(uint32 4, {'size': <(0, 800)>})]>}"},
      {"a negative side", "{'streams': <[(uint32 4, {'size': <(-1280, 800)>})]>}"},
      {"a side beyond the bound", "{'streams': <[(uint32 4, {'size': <(16385, 800)>})]>}"},
      {"more pixels than the bound", "{'streams': <[(uint32 4, {'size': <(16384, 16384)>})]>}"},
      {"far outside", "{'streams': <[(uint32 4, {'position': <(-2000000000, 0)>, 'size': <(10, 10)>})]>}"},
      {"one node twice", "{'streams': <[(uint32 4, @a{sv} {}), (uint32 4, @a{sv} {})]>}"},
  };
  for (const Case &c : bad) {
    GVariant *r = results(c.answer);
    std::vector<ZelScreenCastStream> streams{ZelScreenCastStream{}};
    std::string why;
    EXPECT_FALSE(ZelScreenCast_parseStreams(r, &streams, &why)) << c.name;
    EXPECT_TRUE(streams.empty()) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    if (r) g_variant_unref(r);
  }
}

// The desktop's restore token is kept and given back only as a one-line text of up to 4096 bytes: the same
// bound on the way in (from the desktop) and out (from the settings file).
TEST(ZelScreenCast, ATokenIsKeptAndGivenBackOnlyWithinItsBound) {
  struct Case {
    std::string token, fault;
  } cases[] = {{"4d2b9a1e-0f3c-4a6e-9b1d-7c5e2f8a0b13", ""},
               {std::string(4096, 't'), ""},
               {std::string(4097, 't'), "is 4097 bytes long, over 4096"},
               {std::string(1000000, 't'), "is 1000000 bytes long, over 4096"},
               {"two\nlines", "holds a line break or a NUL"},
               {"cr\r", "holds a line break or a NUL"},
               {std::string("a\0b", 3), "holds a line break or a NUL"},
               {"\xff\xfe", "is no UTF-8 text"}};
  for (const Case &c : cases) EXPECT_EQ(ZelScreenCast_tokenFault(c.token), c.fault) << c.token.substr(0, 40);
}

ZelDisplayInfo display(int x, int y, int w, int h) {
  ZelDisplayInfo d;
  d.rootX = x, d.rootY = y, d.pixelWidth = w, d.pixelHeight = h;
  return d;
}

ZelScreenCastStream stream(uint32_t node, int x, int y, int w, int h, bool placed = true) {
  ZelScreenCastStream s;
  s.node = node;
  s.hasPosition = s.hasSize = placed;
  s.x = x, s.y = y, s.width = w, s.height = h;
  return s;
}

TEST(ZelScreenCast, MatchesStreamsToDisplaysByPlaceThenBySizeThenByOrder) {
  const std::vector<ZelDisplayInfo> two{display(0, 0, 1280, 800), display(1280, 0, 1280, 800)};
  struct Case {
    const char *name;
    std::vector<ZelScreenCastStream> streams;
    std::vector<int> match;
  } cases[] = {
      {"in order", {stream(1, 0, 0, 1280, 800), stream(2, 1280, 0, 1280, 800)}, {0, 1}},
      {"the other way round", {stream(1, 1280, 0, 1280, 800), stream(2, 0, 0, 1280, 800)}, {1, 0}},
      {"no places", {stream(1, 0, 0, 0, 0, false), stream(2, 0, 0, 0, 0, false)}, {0, 1}},
      {"one placed, one by order", {stream(1, 5, 5, 10, 10), stream(2, 1280, 0, 1280, 800)}, {0, 1}},
      {"only the second shared", {stream(2, 1280, 0, 1280, 800)}, {-1, 0}},
      {"one shared, matching nothing", {stream(2, 9, 9, 9, 9)}, {0, -1}},
      {"nothing shared", {}, {-1, -1}},
  };
  for (const Case &c : cases) EXPECT_EQ(ZelScreenCast_match(two, c.streams), c.match) << c.name;

  // Monitors of two sizes, on a desktop that gives every stream the position (0,0), and scaled ones
  // whose streams have the sizes of the monitors' logical space.
  const std::vector<ZelDisplayInfo> unlike{display(0, 0, 1920, 1080), display(1920, 0, 1280, 720)};
  const std::vector<ZelDisplayInfo> scaled{display(0, 0, 2560, 1440), display(2560, 0, 1280, 720)};
  struct Sized {
    const char *name;
    const std::vector<ZelDisplayInfo> &displays;
    std::vector<ZelScreenCastStream> streams;
    std::vector<int> match;
  } sized[] = {
      {"the second alone, at the origin", unlike, {stream(2, 0, 0, 1280, 720)}, {-1, 0}},
      {"the first alone, at the origin", unlike, {stream(1, 0, 0, 1920, 1080)}, {0, -1}},
      {"both at the origin, the second first", unlike, {stream(2, 0, 0, 1280, 720), stream(1, 0, 0, 1920, 1080)}, {1, 0}},
      {"the second alone, sized but not placed", unlike, {stream(2, 0, 0, 1280, 720)}, {-1, 0}},
      {"scaled, at their places", scaled, {stream(1, 0, 0, 1280, 720), stream(2, 1280, 0, 1280, 720)}, {0, 1}},
  };
  sized[3].streams[0].hasPosition = false;
  for (const Sized &c : sized) {
    std::vector<size_t> unsure;
    EXPECT_EQ(ZelScreenCast_match(c.displays, c.streams, &unsure), c.match) << c.name;
    EXPECT_TRUE(unsure.empty()) << c.name;
  }

  // Monitors of one size on a desktop that gives every stream the position (0,0): nothing tells which the
  // user chose, so each reads one the user chose (the only one, when one was shared), and is unsure.
  const std::vector<ZelDisplayInfo> three{display(0, 0, 1280, 800), display(1280, 0, 1280, 800),
                                          display(2560, 0, 640, 400)};
  struct Alike {
    const char *name;
    const std::vector<ZelDisplayInfo> &displays;
    std::vector<ZelScreenCastStream> streams;
    std::vector<int> match;
    std::vector<size_t> unsure;
  } alike[] = {
      {"one shared", two, {stream(7, 0, 0, 1280, 800)}, {0, 0}, {0, 1}},
      {"both shared", two, {stream(7, 0, 0, 1280, 800), stream(8, 0, 0, 1280, 800)}, {0, 1}, {0, 1}},
      {"one of them and the smaller", three, {stream(7, 0, 0, 640, 400), stream(8, 0, 0, 1280, 800)}, {1, 1, 0}, {0, 1}},
      {"the smaller alone", three, {stream(7, 0, 0, 640, 400)}, {-1, -1, 0}, {}},
      {"one shared, at its place", two, {stream(7, 1280, 0, 1280, 800)}, {-1, 0}, {}},
  };
  for (const Alike &c : alike) {
    std::vector<size_t> unsure;
    EXPECT_EQ(ZelScreenCast_match(c.displays, c.streams, &unsure), c.match) << c.name;
    EXPECT_EQ(unsure, c.unsure) << c.name;
  }
}

// The check that PipeWire answers behind the portal's remote waits up to 5 s; a stop (which cancels the
// portal's waits) ends it at once. In a fresh process: the cancel holds for the rest of it.
TEST(ZelScreenCast, AStopEndsTheRemotesCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) _exit(3);
        std::thread stop([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          ZelPortal_cancelWaits();
        });
        auto start = std::chrono::steady_clock::now();
        ZelCastCore core;
        std::string why;
        bool ok = ZelCastCore_connect(&core, pair[0], 5000, &why);  // the other end never answers
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop.join();
        fprintf(stderr, "%s after %.1f s\n", !ok && took < 2 ? "ended" : "held", took);
        _exit(!ok && took < 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "ended");
}

// A buffer's chunk is the producer's memory: each field is read once and the frame's rows must lie in the
// mapping, whatever the fields hold; the sizes are checked without wrapping.
TEST(ZelScreenCast, ReadsABufferOnlyWhenEveryRowOfTheFrameLiesInIt) {
  using F = ZelCastBufferFault;
  constexpr uint32_t kFrame = 64 * 4 * 32;  // 64x32
  struct Case {
    const char *name;
    uint32_t type = SPA_DATA_MemFd;
    bool mapped = true;
    uint32_t maxsize = kFrame, flags = 0, size = kFrame;
    int32_t stride = 256;
    uint32_t offset = 0;
    int width = 64, height = 32;
    F fault;
    uint64_t stride_ = 256, offset_ = 0;
  } cases[] = {
      {.name = "packed", .fault = F::None},
      {.name = "a stride of 0 is packed", .stride = 0, .fault = F::None},
      {.name = "memory of a pointer", .type = SPA_DATA_MemPtr, .fault = F::None},
      {.name = "padded rows", .maxsize = 300 * 32, .stride = 300, .fault = F::None, .stride_ = 300},
      {.name = "at an offset, to the last byte", .maxsize = kFrame + 512, .offset = 512, .fault = F::None, .offset_ = 512},
      {.name = "DMA-BUF", .type = SPA_DATA_DmaBuf, .fault = F::Memory},
      {.name = "not mapped", .mapped = false, .fault = F::Memory},
      {.name = "corrupted", .flags = SPA_CHUNK_FLAG_CORRUPTED, .fault = F::Corrupted},
      {.name = "empty chunk", .size = 0, .fault = F::Empty},
      {.name = "empty mapping", .maxsize = 0, .fault = F::Empty},
      // A stride shorter than a row is the format's rows, packed (mutter gives some buffers' in pixels).
      {.name = "a pixel short", .stride = 252, .fault = F::None},
      {.name = "in pixels", .stride = 64, .fault = F::None},
      {.name = "a byte", .stride = 1, .fault = F::None},
      {.name = "in pixels, the rows past the end", .maxsize = kFrame - 1, .stride = 64, .fault = F::Beyond},
      {.name = "not of whole pixels", .maxsize = 258 * 32, .stride = 258, .fault = F::Stride},
      {.name = "negative", .stride = -256, .fault = F::Stride},
      {.name = "the most negative", .stride = INT32_MIN, .fault = F::Stride},
      {.name = "a byte past the end", .maxsize = kFrame + 512, .offset = 513, .fault = F::Beyond},
      {.name = "an offset near 2^32", .offset = 0xfffffff0u, .fault = F::Beyond},
      {.name = "the widest stride", .stride = INT32_MAX - 3, .fault = F::Beyond},
      {.name = "rows past the end", .stride = 512, .fault = F::Beyond},
      {.name = "the frame bound's size in a small buffer", .stride = 0, .width = 16384, .height = 4096, .fault = F::Beyond},
      {.name = "no frame", .width = 0, .fault = F::Beyond},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZelCastBufferLayout layout;
    EXPECT_EQ(ZelScreenCast_checkBuffer(c.type, c.mapped, c.maxsize, c.flags, c.size, c.stride, c.offset, c.width,
                                        c.height, &layout),
              c.fault);
    if (c.fault == F::None) {
      EXPECT_EQ(layout.stride, c.stride_);
      EXPECT_EQ(layout.offset, c.offset_);
    }
  }
}

}  // namespace
