// Which X server is a Wayland desktop's XWayland: the decision over what the server shows of itself, and
// what real servers show (weston's Xwayland; Xvfb, which is none, with and without the property XWayland
// puts on its outputs).

#include <gtest/gtest.h>
// After GoogleTest, whose names the X headers' macros would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11/ZelX11.h"
#include "platform/x11/ZelXWayland.h"
#include "tests/support/ZelWaylandDesktop.h"
#include "tests/support/ZelXvfb.h"

namespace {

using Output = ZelXWaylandSigns::Output;

ZelXWaylandSigns signs(bool extension, std::vector<Output> outputs) {
  ZelXWaylandSigns s;
  s.hasExtension = extension;
  s.outputs = std::move(outputs);
  return s;
}

TEST(ZelXWayland, TheExtensionThenTheEmulatedOutputsThenTheNamesTellIt) {
  struct Case {
    const char *name;
    ZelXWaylandSigns signs;
    bool xwayland;
  } cases[] = {
      {"Xwayland 23.1 and later: the extension, outputs named after the compositor's",
       signs(true, {{"Meta-0", true}}), true},
      {"the extension alone", signs(true, {}), true},
      {"Xwayland 22: every output emulated and named XWAYLAND<n>", signs(false, {{"XWAYLAND0", true}, {"XWAYLAND1", true}}),
       true},
      {"every output emulated, compositor's names", signs(false, {{"DP-1", true}, {"eDP-1", true}}), true},
      {"named XWAYLAND<n> without the property", signs(false, {{"XWAYLAND0", false}}), true},
      {"a server's own outputs", signs(false, {{"screen", false}}), false},
      {"one output of two emulated", signs(false, {{"DP-1", true}, {"HDMI-1", false}}), false},
      {"one name of two XWAYLAND<n>", signs(false, {{"XWAYLAND0", false}, {"HDMI-1", false}}), false},
      {"XWAYLAND without a number", signs(false, {{"XWAYLAND", false}}), false},
      {"XWAYLAND and more than digits", signs(false, {{"XWAYLAND0a", false}}), false},
      {"no outputs, no extension", signs(false, {}), false},
  };
  for (const Case &c : cases) EXPECT_EQ(ZelXWayland_decide(c.signs), c.xwayland) << c.name;
}

// Debian 12's Xwayland (22.1.9) has no XWAYLAND extension; its outputs carry "RANDR Emulation".
TEST(ZelXWayland, WestonsXwaylandIsOne) {
  ZEL_REQUIRE_WAYLAND_DESKTOP();
  ZelWaylandDesktop desktop;
  ASSERT_TRUE(desktop.isRunning()) << desktop.error() << desktop.logs();
  Display *d = ZelX11_openDisplay(desktop.display().c_str());
  ASSERT_NE(d, nullptr);
  ZelXWaylandSigns s = ZelXWayland_readSigns(d);
  ASSERT_FALSE(s.outputs.empty());
  for (const Output &o : s.outputs) EXPECT_TRUE(o.emulated) << o.name;
  EXPECT_TRUE(ZelXWayland_isServer(d));
  // Without the names' route, the property alone still tells it.
  for (Output &o : s.outputs) o.name = "DP-" + o.name;
  EXPECT_TRUE(ZelXWayland_decide(s));
  XCloseDisplay(d);
}

TEST(ZelXWayland, XvfbIsNoneUnlessItsOutputsCarryTheProperty) {
  if (!ZelXvfb::isAvailable()) GTEST_SKIP() << "Xvfb is missing";
  ZelXvfb xvfb(1280, 800);
  ASSERT_TRUE(xvfb.isRunning());
  Display *d = ZelX11_openDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  ZelXWaylandSigns s = ZelXWayland_readSigns(d);
  EXPECT_FALSE(s.hasExtension);
  ASSERT_EQ(s.outputs.size(), 1u);
  EXPECT_EQ(s.outputs[0].name, "screen");
  EXPECT_FALSE(s.outputs[0].emulated);
  EXPECT_FALSE(ZelXWayland_isServer(d));

  // XWayland's property on the server's one output, as a client may set it.
  const unsigned char one = 1;
  XRRChangeOutputProperty(d, xvfb.firstOutput(), XInternAtom(d, "RANDR Emulation", False), XA_INTEGER, 8,
                          PropModeReplace, &one, 1);
  XSync(d, False);
  s = ZelXWayland_readSigns(d);
  ASSERT_EQ(s.outputs.size(), 1u);
  EXPECT_TRUE(s.outputs[0].emulated);
  EXPECT_TRUE(ZelXWayland_isServer(d));
  XCloseDisplay(d);
}

}  // namespace
