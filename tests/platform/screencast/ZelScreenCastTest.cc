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

TEST(ZelScreenCast, MatchesStreamsToDisplaysByPlaceThenByOrder) {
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

}  // namespace
