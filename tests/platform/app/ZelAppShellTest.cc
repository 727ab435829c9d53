#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/app/ZelApp.h"

TEST(ZelAppMenu, InstallsRestoresAndFindsKeyEquivalents) {
  int copies = 0, quits = 0;
  auto edit = std::make_shared<ZelAppMenu>();
  edit->title = "Edit";
  edit->items.push_back({"Copy", "c", ZelAppMenuCommandModifier, 1, true, [&] { ++copies; }, nullptr});
  edit->items.push_back({"Paste", "v", ZelAppMenuCommandModifier, 2, false, [] {}, nullptr});

  ZelAppMenuRef before = ZelApp_setMenuItems({{"Quit", "q", ZelAppMenuCommandModifier, 0, true, [&] { ++quits; }, nullptr}});
  ZelAppMenuRef appMenu = ZelApp_setMenuItems({{"Edit", "", 0, 0, true, nullptr, edit}});
  ASSERT_TRUE(appMenu);
  EXPECT_EQ(appMenu->items[0].title, "Quit");

  EXPECT_TRUE(ZelApp_performKeyEquivalent("c", ZelAppMenuCommandModifier));  // found in the submenu
  EXPECT_FALSE(ZelApp_performKeyEquivalent("c", 0));                          // modifiers must match
  EXPECT_FALSE(ZelApp_performKeyEquivalent("v", ZelAppMenuCommandModifier));  // disabled
  EXPECT_FALSE(ZelApp_performKeyEquivalent("q", ZelAppMenuCommandModifier));  // not installed now
  EXPECT_EQ(copies, 1);

  ZelApp_setMenu(appMenu);
  EXPECT_TRUE(ZelApp_performKeyEquivalent("q", ZelAppMenuCommandModifier));
  EXPECT_EQ(quits, 1);
  ZelApp_setMenu(before);
  EXPECT_EQ(ZelApp_getMenu(), before);
}

// Two windows: the first installs its menu on what it found, the second installs its own over it, and the
// first resigns after (as it may, on another connection) or before the second became main.
TEST(ZelAppMenu, ARestoreUndoesItsOwnInstallationWhateverCameSince) {
  auto titleOf = [](const ZelAppMenuRef &m) { return m && !m->items.empty() ? m->items[0].title : "(none)"; };
  // Earlier tests put their menus back, so the first window finds none, and none comes back.
  ZelAppMenuRef base = ZelApp_getMenu();
  ASSERT_EQ(base, nullptr);
  for (bool resignFirst : {false, true}) {
    SCOPED_TRACE(resignFirst ? "resigned first" : "resigned late");
    ZelAppMenuRef graphicsOld = ZelApp_setMenuItems({{"File", "", 0, 0, true, nullptr, nullptr}});
    EXPECT_EQ(graphicsOld, base);
    ZelAppMenuRef consoleOld;
    if (resignFirst) ZelApp_setMenu(graphicsOld);
    consoleOld = ZelApp_setMenuItems({{"Edit", "", 0, 0, true, nullptr, nullptr}});
    if (!resignFirst) ZelApp_setMenu(graphicsOld);
    EXPECT_EQ(titleOf(ZelApp_getMenu()), "Edit");
    ZelApp_setMenu(consoleOld);  // the console resigns: what was there before both comes back
    EXPECT_EQ(ZelApp_getMenu(), base);
  }
}

TEST(ZelAppShell, NameAndHeadlessSetUp) {
  char *name = ZelApp_getName();
  EXPECT_STREQ(name, "test_platform_app");
  free(name);
  // Without a display server the application runs headless.
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  ZelApp_init(false);
  ZelApp_init(true);
  EXPECT_TRUE(ZelApp_isApplication());
  EXPECT_EQ(ZelApp_getXDisplay(), nullptr);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(ZelApp_splashWindow, nullptr);
  EXPECT_GT(ZelApp_windowFadeSeconds, 0);
}
