#pragma once
// The PipeWire session every test of this binary shares (started once, by ZelVideoPipeWireTest.cc's
// environment), and the guard a test opens with: skipped where the daemons are not installed, failed
// where they are but did not start.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/video/ZelVideo.h"
#include "platform/video/ZelVideoPipeWire.h"
#include "tests/support/ZelPipeWireSession.h"

ZelPipeWireSession *zelTestPipeWireSession();

#define ZEL_REQUIRE_PIPEWIRE_SESSION()                                                                   \
  do {                                                                                                   \
    if (!zelTestPipeWireSession()) GTEST_SKIP() << "pipewire, wireplumber, dbus or GStreamer is missing"; \
    ASSERT_TRUE(zelTestPipeWireSession()->isRunning())                                                   \
        << zelTestPipeWireSession()->error() << zelTestPipeWireSession()->logs();                        \
  } while (0)

// The frames' size told to a server's node as the send node tells it with every frame, over the second
// after which the node counts it: a consumer linking then gets that size (one linking before any frame
// keeps the first size offered).
inline void zelTestTellFrameSize(const ZelVideoServerRef &server, uint32_t width, uint32_t height) {
  ZelVideoPipeWire_frameSize(ZelVideoServer_getPipeWire(server), width, height);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ZelVideoPipeWire_frameSize(ZelVideoServer_getPipeWire(server), width, height);
}
