#pragma once
// The PipeWire session every test of this binary shares (started once, by ZelVideoPipeWireTest.cc's
// environment), and the guard a test opens with: skipped where the daemons are not installed, failed
// where they are but did not start.

#include <gtest/gtest.h>

#include "tests/support/ZelPipeWireSession.h"

ZelPipeWireSession *zelTestPipeWireSession();

#define ZEL_REQUIRE_PIPEWIRE_SESSION()                                                                   \
  do {                                                                                                   \
    if (!zelTestPipeWireSession()) GTEST_SKIP() << "pipewire, wireplumber, dbus or GStreamer is missing"; \
    ASSERT_TRUE(zelTestPipeWireSession()->isRunning())                                                   \
        << zelTestPipeWireSession()->error() << zelTestPipeWireSession()->logs();                        \
  } while (0)
