#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "library/ZelGraphicsWindow.h"
#include "library/ZelWindowOpenGl.h"
#include "library/ZelWindowText.h"
#include "library/ZelWindowTextInternal.h"
#include "platform/app/ZelApp.h"
#include "platform/heap/ZelHeap.h"
#include "platform/heap/ZelHeapTesting.h"
#include "platform/runtime/ZelEventLoop.h"
#include "tests/support/ZelHeapCheck.h"
#include "platform/window/ZelXWindow.h"
#include "platform/x11/ZelX11.h"
#include "tests/support/ZelMainLoopTesting.h"
#include "tests/support/ZelXvfb.h"

// Xlib's macros last: they clash with GoogleTest's names.
#include <X11/Xlib.h>

static auto *const xvfb = testing::AddGlobalTestEnvironment(new ZelXvfbEnvironment());

namespace {

// The interface waits for the main thread, so it is called from another thread while this one pumps.
void offMain(const std::function<void()> &work) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  pumpUntil([&] { return done.load(); }, 60);
  worker.join();
}

ZelWindowTextInternal *internal(ZelWindowText w) { return static_cast<ZelWindowTextInternal *>(w); }

// What the triggers received, in order, as "char:a", "word:ab", "line:ab c".
std::vector<std::string> typed;
void record(const char *kind, ZelText text) {
  ZelRetain(text);
  typed.push_back(std::string(kind) + ":" + text);
  ZelRelease(text);
}
void onLine(ZelText t) { record("line", t); }
void onWord(ZelText t) { record("word", t); }
void onCharacter(ZelText t) { record("char", t); }

bool haveXdotool() { return system("command -v xdotool >/dev/null 2>&1") == 0; }

bool run(const std::string &command) { return system(command.c_str()) == 0; }

std::string menuTitles() {
  std::string out;
  ZelAppMenuRef menu = ZelApp_getMenu();
  if (!menu) return "(none)";
  for (const ZelAppMenuItem &top : menu->items) {
    out += top.title + "[";
    if (top.submenu)
      for (const ZelAppMenuItem &item : top.submenu->items) out += item.title + (item.enabled ? "" : "(off)") + ",";
    out += "]";
  }
  return out;
}

class ZelWindowTextTest : public ZelHeapCheckedTest {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_XVFB();
    ZelHeapCheckedTest::SetUp();
    ZelXvfbEnvironment::server()->exportDisplay();
    ZelApp_init(true);
    savedFade_ = ZelApp_windowFadeSeconds;
    ZelApp_windowFadeSeconds = 0.1;
    typed.clear();
  }
  void TearDown() override {
    if (window_) {
      offMain([&] { ZelWindowText_close(window_); });
      ZelRelease(window_);
      pumpUntil([] { return ZelHeap_getLiveCount("window") == 0; });
      window_ = nullptr;
    }
    ZelApp_windowFadeSeconds = savedFade_;
    pumpFor(0.05);
    ZelHeapCheckedTest::TearDown();
  }
  // A console window, shown and focused.
  ZelWindowTextInternal *make() {
    offMain([&] { window_ = ZelWindowText_make(); });
    if (!window_) return nullptr;
    ZelRetain(window_);
    ZelWindowTextInternal *w = internal(window_);
    pumpUntil([&] { return w->alpha() == 1.0 && w->isMainWindow(); });
    return w;
  }
  void append(const char *line) {
    offMain([&] { ZelWindowText_appendLine(window_, line); });
  }
  ZelWindowText window_ = nullptr;
  double savedFade_ = 0;
};

}  // namespace

TEST_F(ZelWindowTextTest, TypingWithXdotoolFiresCharactersWordsAndLines) {
  if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  ZelWindowTextInternal *w = make();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ZelHeap_getLiveCount("window"), 1u);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w->gtkWindow())), "test_library_console");
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->gtkWindow()), &width, &height);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 600);
  EXPECT_FALSE(gtk_window_get_deletable(GTK_WINDOW(w->gtkWindow())));

  offMain([&] { ZelWindowText_enableTriggers(window_, onLine, onWord, onCharacter); });
  std::string focus = "xdotool windowfocus --sync " + std::to_string(w->xid());
  ASSERT_TRUE(run(focus + " type --delay 30 'ab c'"));
  ASSERT_TRUE(run(focus + " key Return"));
  ASSERT_TRUE(pumpUntil([] { return !typed.empty() && typed.back().rfind("line:", 0) == 0; }));
  EXPECT_EQ(typed, (std::vector<std::string>{"char:a", "char:b", "char: ", "word:ab", "char:c", "char:\n", "word:c",
                                             "line:ab c"}));
  EXPECT_EQ(w->text(), "ab c\n");

  // Backspace and typing after a click inside the text change nothing; typing at the end goes on.
  typed.clear();
  ASSERT_TRUE(run(focus + " key BackSpace"));
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w->gtkTextView())), &start);
  gtk_text_buffer_place_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w->gtkTextView())), &start);
  ASSERT_TRUE(run(focus + " type x"));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w->gtkTextView())), &end);
  pumpFor(0.2);
  gtk_text_buffer_place_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w->gtkTextView())), &end);
  ASSERT_TRUE(run(focus + " type z"));
  ASSERT_TRUE(pumpUntil([] { return !typed.empty(); }));
  EXPECT_EQ(typed, (std::vector<std::string>{"char:z"}));
  EXPECT_EQ(w->text(), "ab c\nz");

  // Appended lines fire nothing; the next word starts after them.
  typed.clear();
  append("hello");
  ASSERT_TRUE(pumpUntil([&] { return w->text() == "ab c\nzhello\n"; }));
  ASSERT_TRUE(run(focus + " type 'ok '"));
  ASSERT_TRUE(pumpUntil([] { return typed.size() >= 4; }));
  EXPECT_EQ(typed, (std::vector<std::string>{"char:o", "char:k", "char: ", "word:ok"}));

  // Disabled: typing still goes in, nothing fires.
  offMain([&] { ZelWindowText_disableTriggers(window_); });
  typed.clear();
  ASSERT_TRUE(run(focus + " type 'q '"));
  ASSERT_TRUE(pumpUntil([&] { return w->text() == "ab c\nzhello\nok q "; }));
  EXPECT_TRUE(typed.empty());
}

TEST_F(ZelWindowTextTest, AppendedLinesFollowTheBottomOnlyWhenAtTheBottom) {
  ZelWindowTextInternal *w = make();
  ASSERT_NE(w, nullptr);
  std::string expected;
  offMain([&] {
    for (int i = 0; i < 120; ++i) ZelWindowText_appendLine(window_, ("line " + std::to_string(i)).c_str());
  });
  for (int i = 0; i < 120; ++i) expected += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(pumpUntil([&] { return w->text() == expected; }));
  ASSERT_TRUE(pumpUntil([&] {
    auto s = w->scroll();
    return s.upper > 2 * s.pageSize && w->isScrolledToBottom();
  })) << w->scroll().value << " " << w->scroll().pageSize << " " << w->scroll().upper;

  // Scrolled up: the visible part stays where it is.
  w->scrollTo(0);
  append("one more");
  expected += "one more\n";
  ASSERT_TRUE(pumpUntil([&] { return w->text() == expected; }));
  pumpFor(0.3);
  EXPECT_EQ(w->scroll().value, 0);

  // Back at the bottom: the view follows.
  auto s = w->scroll();
  w->scrollTo(s.upper - s.pageSize);
  ASSERT_TRUE(w->isScrolledToBottom());
  double upperBefore = s.upper;
  offMain([&] {
    for (int i = 0; i < 20; ++i) ZelWindowText_appendLine(window_, "more");
  });
  for (int i = 0; i < 20; ++i) expected += "more\n";
  ASSERT_TRUE(pumpUntil([&] { return w->text() == expected; }));
  EXPECT_TRUE(pumpUntil([&] { return w->scroll().upper > upperBefore && w->isScrolledToBottom(); }));

  // NULL is an empty line; text that is not UTF-8 is dropped with a warning.
  std::string before = w->text();
  append(nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w->text() == before + "\n"; }));
  ZelLogCapture log;
  append("bad \xff");
  append("good");
  ASSERT_TRUE(pumpUntil([&] { return w->text() == before + "\ngood\n"; }));
  EXPECT_NE(log.take().find("Warning: Attempting to write non-UTF-8 text to a console window.  Ignoring."),
            std::string::npos);
}

TEST_F(ZelWindowTextTest, EditMenuFollowsTheMainWindowAndCopiesTheSelection) {
  ZelAppMenuItem sentinel;
  sentinel.title = "Sentinel";
  ZelApp_setMenuItems({sentinel});
  ZelWindowTextInternal *w = make();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(menuTitles(), "Edit[Copy(off),Select All,]");
  append("copy me");
  ASSERT_TRUE(pumpUntil([&] { return w->text() == "copy me\n"; }));

  // Copy is off without a selection, so its key is not taken.
  EXPECT_FALSE(ZelApp_performKeyEquivalent("c", ZelAppMenuCommandModifier));
  if (haveXdotool()) {
    ASSERT_TRUE(run("xdotool windowfocus --sync " + std::to_string(w->xid()) + " key ctrl+a"));
    ASSERT_TRUE(pumpUntil([&] { return w->selectedText() == "copy me\n"; }));
  } else {
    EXPECT_TRUE(ZelApp_performKeyEquivalent("a", ZelAppMenuCommandModifier));
  }
  EXPECT_EQ(w->selectedText(), "copy me\n");
  EXPECT_EQ(menuTitles(), "Edit[Copy,Select All,]");
  EXPECT_TRUE(ZelApp_performKeyEquivalent("c", ZelAppMenuCommandModifier));
  gchar *copied = gtk_clipboard_wait_for_text(gtk_widget_get_clipboard(w->gtkTextView(), GDK_SELECTION_CLIPBOARD));
  EXPECT_STREQ(copied, "copy me\n");
  g_free(copied);

  // The context menu (a right click) offers neither Cut nor Paste.
  if (haveXdotool()) {
    std::vector<std::string> labels;
    auto popupLabels = [&] {
      labels.clear();
      for (GList *m = gtk_menu_get_for_attach_widget(w->gtkTextView()); m; m = m->next) {
        if (!gtk_widget_get_visible(GTK_WIDGET(m->data))) continue;
        GList *children = gtk_container_get_children(GTK_CONTAINER(m->data));
        for (GList *c = children; c; c = c->next)
          if (GTK_IS_MENU_ITEM(c->data) && gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)))
            labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)));
        g_list_free(children);
      }
      return !labels.empty();
    };
    ASSERT_TRUE(run("xdotool mousemove --window " + std::to_string(w->xid()) + " 100 100 click 3"));
    ASSERT_TRUE(pumpUntil(popupLabels));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "_Copy"), labels.end());
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "Cu_t"), labels.end());
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "_Paste"), labels.end());
    for (GList *m = gtk_menu_get_for_attach_widget(w->gtkTextView()); m; m = m->next)
      gtk_menu_popdown(GTK_MENU(m->data));
  }

  // Another window takes the focus: the menu that was in place comes back, and goes again on return.
  if (haveXdotool()) {
    Display *d = ZelX11_openDisplay();
    ASSERT_NE(d, nullptr);
    Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 500, 0, 50, 50, 0, 0, 0);
    XMapRaised(d, other);
    XSync(d, False);
    ASSERT_TRUE(run("xdotool windowfocus --sync " + std::to_string(other)));
    ASSERT_TRUE(pumpUntil([&] { return !w->isMainWindow(); }));
    EXPECT_EQ(menuTitles(), "Sentinel[]");
    ASSERT_TRUE(run("xdotool windowfocus --sync " + std::to_string(w->xid())));
    ASSERT_TRUE(pumpUntil([&] { return w->isMainWindow(); }));
    EXPECT_EQ(menuTitles(), "Edit[Copy,Select All,]");
    XDestroyWindow(d, other);
    ZelX11_closeDisplay(d);
  }

  // Closing puts the menu back that was in place before.
  offMain([&] { ZelWindowText_close(window_); });
  ASSERT_TRUE(pumpUntil([&] { return w->isClosed(); }));
  EXPECT_EQ(menuTitles(), "Sentinel[]");
  EXPECT_FALSE(gtk_widget_get_visible(w->gtkWindow()));
}

TEST_F(ZelWindowTextTest, TheLastReleaseDuringTheFadeOutWaitsForIt) {
  ZelApp_windowFadeSeconds = 0.3;
  ZelWindowTextInternal *w = make();
  ASSERT_NE(w, nullptr);
  append("x");
  offMain([&] { ZelWindowText_close(window_); });
  ZelRelease(window_);
  window_ = nullptr;
  // Still fading, alive and shown.
  EXPECT_EQ(ZelHeap_getLiveCount("window"), 1u);
  EXPECT_TRUE(gtk_widget_get_visible(w->gtkWindow()));
  ASSERT_TRUE(pumpUntil([] { return ZelHeap_getLiveCount("window") == 0; }));
}

TEST_F(ZelWindowTextTest, ANewWindowIsStackedJustBelowTheSplashWindow) {
  struct NoDelegate : ZelXWindowDelegate {
  } delegate;
  std::unique_ptr<ZelXWindow> splash = ZelXWindow::create({100, 100, 300, 200}, 0, &delegate);
  ASSERT_NE(splash, nullptr);
  splash->makeKeyAndOrderFront();
  Display *d = ZelX11_openDisplay();
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  ZelApp_splashWindow = splash.get();
  ZelApp_windowFadeSeconds = 0.5;
  offMain([&] { window_ = ZelWindowText_make(); });
  ZelApp_splashWindow = nullptr;
  ASSERT_NE(window_, nullptr);
  ZelRetain(window_);
  // It starts transparent and fades in.
  EXPECT_LT(internal(window_)->alpha(), 0.5);
  EXPECT_TRUE(pumpUntil([&] { return internal(window_)->alpha() == 1.0; }));
  unsigned long console = internal(window_)->xid();
  std::vector<Window> order;  // bottom to top
  EXPECT_TRUE(pumpUntil([&] {
    XSync(d, False);
    Window r, parent, *children = nullptr;
    unsigned count = 0;
    order.clear();
    if (XQueryTree(d, root, &r, &parent, &children, &count)) order.assign(children, children + count);
    if (children) XFree(children);
    auto at = std::find(order.begin(), order.end(), console);
    return at != order.end() && at + 1 != order.end() && at[1] == splash->xid();
  }));
  ZelX11_closeDisplay(d);
  splash->close();
}

namespace {
void noInit(void *, float) {}
void noBacking(void *, float) {}
void noResize(void *, unsigned, unsigned) {}
ZelIoSurface noFrame(void *) { return nullptr; }
}  // namespace

// The console becomes main on GTK's connection while the graphics window resigns on the application's, in
// whichever order the main loop reads them: the console keeps its Edit menu, and its key equivalents never
// reach the graphics window's menus.
TEST_F(ZelWindowTextTest, AGraphicsWindowResigningLeavesTheConsoleItsEditMenuAndKeys) {
  if (!haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  ZelWindowOpenGl graphics = nullptr;
  offMain([&] { graphics = ZelWindowOpenGl_make(noInit, noBacking, noResize, noFrame, nullptr); });
  ASSERT_NE(graphics, nullptr);
  ZelRetain(graphics);
  auto *g = static_cast<ZelGraphicsWindow *>(static_cast<ZelWindowObject *>(graphics));
  unsigned long gxid = g->platformWindow()->xid();
  ASSERT_TRUE(pumpUntil([&] { return g->platformWindow()->isKey(); }));
  EXPECT_EQ(menuTitles().rfind("File[", 0), 0u) << menuTitles();

  ZelWindowTextInternal *w = make();
  ASSERT_NE(w, nullptr);
  append("copy me");
  ASSERT_TRUE(pumpUntil([&] { return w->text() == "copy me\n"; }));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(pumpUntil([&] { return w->isMainWindow() && !g->platformWindow()->isKey(); }));
    EXPECT_EQ(menuTitles(), "Edit[Copy(off),Select All,]");
    ASSERT_TRUE(run("xdotool windowfocus --sync " + std::to_string(gxid)));
    ASSERT_TRUE(pumpUntil([&] { return !w->isMainWindow() && g->platformWindow()->isKey(); }));
    EXPECT_EQ(menuTitles().rfind("File[", 0), 0u) << menuTitles();
    ASSERT_TRUE(run("xdotool windowfocus --sync " + std::to_string(w->xid())));
  }
  ASSERT_TRUE(pumpUntil([&] { return w->isMainWindow() && !g->platformWindow()->isKey(); }));

  // Copy works through the console's menu.
  EXPECT_TRUE(ZelApp_performKeyEquivalent("a", ZelAppMenuCommandModifier));
  EXPECT_EQ(w->selectedText(), "copy me\n");
  EXPECT_TRUE(ZelApp_performKeyEquivalent("c", ZelAppMenuCommandModifier));
  gchar *copied = gtk_clipboard_wait_for_text(gtk_widget_get_clipboard(w->gtkTextView(), GDK_SELECTION_CLIPBOARD));
  EXPECT_STREQ(copied, "copy me\n");
  g_free(copied);

  // Ctrl+F typed into the console, then a letter: once the letter has arrived, Ctrl+F has been handled.
  ASSERT_TRUE(run("xdotool windowfocus --sync " + std::to_string(w->xid()) + " key ctrl+End ctrl+f x"));
  ASSERT_TRUE(pumpUntil([&] { return w->text() == "copy me\nx"; })) << w->text();
  EXPECT_FALSE(g->isFullScreen());
  EXPECT_NE(g->platformWindow()->styleMask(), ZelXWindowStyleBorderless);

  std::atomic<bool> closed{false};
  offMain([&] { ZelWindowOpenGl_close(graphics, [&] { closed = true; }); });
  ZelRelease(graphics);
  ASSERT_TRUE(pumpUntil([&] { return closed.load(); }));
  EXPECT_EQ(menuTitles(), "Edit[Copy(off),Select All,]") << "closing a window that is not main leaves the menu alone";
}
