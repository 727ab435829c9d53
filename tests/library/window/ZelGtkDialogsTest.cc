#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/window/ZelGtkDialogs.h"
#include "platform/x11/ZelX11.h"
#include "tests/support/ZelXvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A viewable window below `window` whose name is `name`, or whose class starts with `classPrefix`.
Window findWindow(Display *d, Window window, const std::string &name, const std::string &classPrefix) {
  XWindowAttributes a;
  if (window != DefaultRootWindow(d) && XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable) {
    char *n = nullptr;
    if (XFetchName(d, window, &n) && n) {
      bool match = !name.empty() && name == n;
      XFree(n);
      if (match) return window;
    }
    XClassHint hint{};
    if (!classPrefix.empty() && XGetClassHint(d, window, &hint)) {
      bool match = hint.res_class && std::string(hint.res_class).rfind(classPrefix, 0) == 0;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (match) return window;
    }
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, window, &root, &parent, &children, &count))
    for (unsigned i = 0; i < count && !found; ++i) found = findWindow(d, children[i], name, classPrefix);
  if (children) XFree(children);
  return found;
}

// On another thread: waits (bounded) for the dialog to show, then types into it as a user would.
std::thread answerDialog(const std::string &name, const std::string &classPrefix, const std::string &keys,
                         std::atomic<bool> &answered) {
  return std::thread([=, &answered] {
    Display *d = ZelX11_openDisplay();
    if (!d) return;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Window w = 0;
    while (!w && std::chrono::steady_clock::now() < end) {
      ZelX11ErrorTrap trap(d);
      w = findWindow(d, DefaultRootWindow(d), name, classPrefix);
      trap.finish();
      if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ZelX11_closeDisplay(d);
    if (!w) return;
    // Each xdotool run bounded: its --sync waits for the focus for ever, and the dialog waits for the keys.
    const std::string focus = "timeout 10 xdotool windowfocus --sync " + std::to_string(w);
    bool focused = false;
    for (int attempt = 0; attempt < 3 && !focused; ++attempt) focused = system(focus.c_str()) == 0;
    answered = focused && system(("timeout 30 xdotool " + keys).c_str()) == 0;
  });
}

bool haveXdotool() { return system("command -v xdotool >/dev/null 2>&1") == 0; }

}  // namespace

TEST(ZelGtkDialogs, SavePanelAnswersTheTypedPathWithTheAllowedType) {
  ZEL_REQUIRE_XVFB();
  if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  ZelXvfbEnvironment::server()->exportDisplay();
  ASSERT_TRUE(ZelGtkDialogs_isAvailable());
  char dirTemplate[] = "/tmp/zelgtkXXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;

  std::atomic<bool> answered{false};
  std::thread user = answerDialog("Save Movie", "", "key ctrl+a type --delay 20 '" + dir + "/saved'", answered);
  // The typed name goes in once it is there; Return confirms.
  std::thread confirm([&] {
    user.join();
    if (answered) answered = system("timeout 10 xdotool key --delay 100 Return") == 0;
  });
  ZelSavePanelOptions options{"Save Movie", "Save Movie To:", "Save", "mov", "Drell"};
  std::optional<std::string> chosen = ZelGtkDialogs_runSavePanel(options);
  confirm.join();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, dir + "/saved.mov");
  rmdir(dir.c_str());

  // Escape cancels.
  std::atomic<bool> cancelled{false};
  std::thread escape = answerDialog("Save Movie", "", "key Escape", cancelled);
  EXPECT_FALSE(ZelGtkDialogs_runSavePanel(options).has_value());
  escape.join();
  EXPECT_TRUE(cancelled);
}

TEST(ZelGtkDialogs, AlertWaitsUntilDismissed) {
  ZEL_REQUIRE_XVFB();
  if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  ZelXvfbEnvironment::server()->exportDisplay();
  ASSERT_TRUE(ZelGtkDialogs_isAvailable());
  std::atomic<bool> dismissed{false};
  std::thread user = answerDialog("", "Test_library_window", "key Return", dismissed);
  ZelGtkDialogs_runAlert("The movie couldn't be saved.", "A detail.");
  user.join();
  EXPECT_TRUE(dismissed);
}
