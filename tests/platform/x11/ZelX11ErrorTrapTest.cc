// The error trap waits for the server only when it has to: once the answer to its last request has come,
// every error of the requests before it has too, so it ends with no round trip and still catches them.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11/ZelX11.h"
#include "tests/support/ZelXvfb.h"

TEST(ZelX11ErrorTrap, EndsWithoutARoundTripOnceItsLastRequestIsAnswered) {
  ZEL_REQUIRE_XVFB();
  Display *d = ZelX11_getDisplay();
  ASSERT_NE(d, nullptr);
  const Atom missing = XInternAtom(d, "NO SUCH MONITOR", False);
  {
    // A refused request, then one with a reply: the refusal came before the reply.
    ZelX11ErrorTrap trap(d);
    XRRDeleteMonitor(d, DefaultRootWindow(d), missing);
    Window focus;
    int revert;
    XGetInputFocus(d, &focus, &revert);
    const unsigned long next = NextRequest(d);
    EXPECT_NE(trap.finish(), Success);
    EXPECT_EQ(NextRequest(d), next) << "a round trip more";
  }
  {
    // The refused request last: only a round trip tells of it.
    ZelX11ErrorTrap trap(d);
    XRRDeleteMonitor(d, DefaultRootWindow(d), missing);
    const unsigned long next = NextRequest(d);
    EXPECT_NE(trap.finish(), Success);
    EXPECT_GT(NextRequest(d), next);
  }
  {
    // Nothing refused, the last request answered: success, and no round trip.
    ZelX11ErrorTrap trap(d);
    Window focus;
    int revert;
    XGetInputFocus(d, &focus, &revert);
    const unsigned long next = NextRequest(d);
    EXPECT_EQ(trap.finish(), Success);
    EXPECT_EQ(NextRequest(d), next);
  }
}
