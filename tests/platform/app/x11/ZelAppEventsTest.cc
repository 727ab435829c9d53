#include <gtest/gtest.h>

#include <chrono>

#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/runtime/ZelEventLoop.h"
#include "tests/support/ZelXvfb.h"

// Xlib's macros last: they clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

static auto *const xvfb = testing::AddGlobalTestEnvironment(new ZelXvfbEnvironment());

TEST(ZelAppEvents, EventsOfTheSharedConnectionReachHandlersOnTheMainThread) {
  ZEL_REQUIRE_XVFB();
  ZelXvfbEnvironment::server()->exportDisplay();
  ZelApp_init(false);
  Display *display = ZelApp_getXDisplay();
  ASSERT_NE(display, nullptr);

  int seen = 0;
  bool onMain = true;
  Atom property = XInternAtom(display, "ZEL_TEST", False);
  int handler = ZelApp_addXEventHandler([&](XEvent &event) {
    if (event.type != PropertyNotify || event.xproperty.atom != property) return;
    onMain = onMain && ZelDispatch_isMainThread();
    ++seen;
  });
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  unsigned char value = 1;
  XChangeProperty(display, window, property, XA_CARDINAL, 8, PropModeReplace, &value, 1);
  XFlush(display);

  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen == 0 && std::chrono::steady_clock::now() < end) ZelEventLoop_processEvent(0);
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(onMain);
  ZelApp_removeXEventHandler(handler);
  XDestroyWindow(display, window);
  XFlush(display);
}
