#pragma once
// This process made a client of a test desktop's screen cast, as the application is on that desktop.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/screencast/ZelScreenCast.h"
#include "platform/x11/ZelDisplayProvider.h"
#include "platform/x11/ZelXWayland.h"
#include "tests/support/ZelWaylandDesktop.h"

// The desktop's environment taken and its screen cast opened; its monitors' display ids in `ids`.
inline testing::AssertionResult zelTestOpenCast(const ZelWaylandDesktop &desktop, std::vector<uint32_t> &ids) {
  for (const std::string &v : desktop.environment())
    if (size_t eq = v.find('='); eq != std::string::npos) setenv(v.substr(0, eq).c_str(), v.c_str() + eq + 1, 1);
  if (!ZelXWayland_isDesktop()) return testing::AssertionFailure() << "the display is not the desktop's XWayland";
  if (!ZelScreenCast_open()) return testing::AssertionFailure() << "the screen cast did not open\n" << desktop.logs();
  ids.clear();
  ZelDisplayProvider_get()->getOnlineDisplayList(8, ids);
  return testing::AssertionSuccess();
}
