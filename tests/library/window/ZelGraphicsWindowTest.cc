#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "library/ZelGraphicsWindow.h"
#include "library/ZelGraphicsWindowDelegate.h"
#include "library/ZelWindowRecorder.h"
#include "library/ZelWindowRecorderTesting.h"
#include "platform/window/ZelSavePanel.h"
#include "tests/library/recorder/ZelRecorderTesting.h"
#include "tests/platform/movie/ZelMovieReadback.h"
#include "tests/library/window/ZelWindowTesting.h"
#include "tests/support/ZelHeapCheck.h"
#include "tests/support/ZelWindowManager.h"
#include "tests/support/ZelXvfb.h"
#include "type/list/ZelList_ZelWindowProperty.h"

// Xlib's macros last: they clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

static auto *const xvfb = testing::AddGlobalTestEnvironment(new ZelXvfbEnvironment());

namespace {

int initCalls = 0, updatedCount = 0, showedCount = 0;
float initScale = 0;
ZelWindowReference lastShowed = nullptr;
void onInit(void *, float scale) {
  ++initCalls;
  initScale = scale;
}
void onUpdated(ZelRenderedLayers) { ++updatedCount; }
void onShowed(ZelWindowReference window) {
  ++showedCount;
  lastShowed = window;
}

constexpr double kScreenHeight = 800;  // the test server: one 2560 × 800 screen

std::string menuTitle(long topTag, size_t topIndex, size_t item) {
  ZelAppMenuRef menu = ZelApp_getMenu();
  if (!menu || menu->items.size() <= topIndex || !menu->items[topIndex].submenu) return "(none)";
  if (topTag && menu->items[topIndex].tag != topTag) return "(wrong tag)";
  auto &items = menu->items[topIndex].submenu->items;
  return item < items.size() ? items[item].title : "(none)";
}

class ZelGraphicsWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_XVFB();
    ZelXvfbEnvironment::server()->exportDisplay();
    ZelApp_init(true);
    initCalls = updatedCount = showedCount = 0;
    lastShowed = nullptr;
    view_ = std::make_unique<ZelTestServerView>();
  }
  void TearDown() override {
    for (ZelGraphicsWindow *w : windows_) {
      w->close();
      delete w;
    }
    windows_.clear();
    ZelGraphicsWindow_setRecorderMaker(nullptr);
    ZelSavePanel_setRunner(nullptr);
    ZelAlert_setRunner(nullptr);
    pumpFor(0.05);
  }
  ZelGraphicsWindow *make() {
    ZelGraphicsWindow *w = ZelGraphicsWindow::make(onInit, nullptr, nullptr, nullptr, nullptr);
    if (w) windows_.push_back(w);
    return w;
  }
  ZelGraphicsWindow *shown() {
    ZelGraphicsWindow *w = make();
    if (!w) return nullptr;
    w->makeKeyAndOrderFront();
    EXPECT_TRUE(pumpUntil([&] { return view_->isMapped(w->platformWindow()->xid()) && w->platformWindow()->isVisible(); }));
    return w;
  }
  ZelTestGeometry server(ZelGraphicsWindow *w) { return view_->geometry(w->platformWindow()->xid()); }
  void pressEscape() {
    Display *d = static_cast<Display *>(view_->display());
    KeyCode code = XKeysymToKeycode(d, XK_Escape);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
  }
  ZelList_ZelWindowProperty properties(std::initializer_list<const char *> json) {
    ZelList_ZelWindowProperty list = ZelListCreate_ZelWindowProperty();
    for (const char *j : json) ZelListAppendValue_ZelWindowProperty(list, ZelWindowProperty_makeFromString(j));
    return list;
  }
  void apply(ZelGraphicsWindow *w, std::initializer_list<const char *> json) {
    ZelList_ZelWindowProperty list = properties(json);
    ZelList_ZelWindowProperty_retain(list);
    w->setProperties(list);
    ZelList_ZelWindowProperty_release(list);
  }

  std::vector<ZelGraphicsWindow *> windows_;
  std::unique_ptr<ZelTestServerView> view_;
};

}  // namespace

TEST_F(ZelGraphicsWindowTest, NewWindowHasTheDefaultSizeTitleAndHints) {
  ZelGraphicsWindow *w = make();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(initCalls, 1);
  EXPECT_EQ(initScale, 1);
  EXPECT_EQ(w->platformWindow()->frame(), (ZelWindowRect{0, 0, 1024, 768}));
  EXPECT_EQ(w->contentRectCached(), (ZelWindowRect{0, 0, 1024, 768}));
  EXPECT_EQ(w->contentRectWhenWindowed, (ZelWindowRect{0, 0, 1024, 768}));
  EXPECT_EQ(w->platformWindow()->styleMask(), 13u);
  EXPECT_EQ(w->cursor, ZelCursor_Pointer);
  EXPECT_FALSE(w->isFullScreen());
  // y upwards from the primary screen's bottom: the window's top-left pixel is 32 rows down.
  EXPECT_EQ(server(w), (ZelTestGeometry{0, 32, 1024, 768}));

  unsigned long xid = w->platformWindow()->xid();
  EXPECT_EQ(view_->text(xid, "_NET_WM_NAME"), "test_library_window");
  EXPECT_EQ(w->titleBackup, "test_library_window");
  std::vector<long> motif = view_->longs(xid, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[1] & 32, 0) << "no close function";
  EXPECT_NE(motif[1] & 2, 0) << "resizable";
  EXPECT_NE(motif[2] & 8, 0) << "titled";
  std::vector<long> hints = view_->longs(xid, "WM_NORMAL_HINTS", "WM_SIZE_HINTS");
  ASSERT_GE(hints.size(), 7u);
  EXPECT_NE(hints[0] & PMinSize, 0);
  EXPECT_EQ(hints[5], 5);
  EXPECT_EQ(hints[6], 5);
  EXPECT_EQ(view_->atomNames(xid, "WM_PROTOCOLS"), (std::vector<std::string>{"WM_DELETE_WINDOW"}));

  ZelWindowReference ref = ZelWindowReference_make(static_cast<ZelWindowObject *>(w));
  int64_t pw = 0, ph = 0;
  float scale = 0;
  ZelWindowReference_getContentSize(ref, &pw, &ph, &scale);
  EXPECT_EQ(pw, 1024);
  EXPECT_EQ(ph, 768);
  EXPECT_EQ(scale, 1);
  EXPECT_DOUBLE_EQ(ZelWindowReference_getAspectRatio(ref), 4.0 / 3.0);
  EXPECT_FALSE(ZelWindowReference_isFocused(ref));
  EXPECT_FALSE(ZelWindowReference_isFullscreen(ref));
}

TEST_F(ZelGraphicsWindowTest, BackingScaleTwoGivesTwiceThePixels) {
  setenv("ZEL_BACKING_SCALE_FACTOR", "2", 1);
  ZelGraphicsWindow *w = make();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(initScale, 2);
  int64_t pw = 0, ph = 0;
  float scale = 0;
  ZelWindowReference_getContentSize(static_cast<ZelWindowObject *>(w), &pw, &ph, &scale);
  EXPECT_EQ(pw, 2048);
  EXPECT_EQ(ph, 1536);
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(server(w).width, 2048);
  unsetenv("ZEL_BACKING_SCALE_FACTOR");
}

TEST_F(ZelGraphicsWindowTest, MainWindowMenusBorderlessFullScreenAndClose) {
  ZelAppMenuItem sentinel;
  sentinel.title = "Sentinel";
  ZelApp_setMenuItems({sentinel});

  ZelGraphicsWindow *w = shown();
  ASSERT_NE(w, nullptr);
  ZelWindowReference ref = static_cast<ZelWindowObject *>(w);
  ASSERT_TRUE(pumpUntil([&] { return ZelWindowReference_isFocused(ref); }));
  ZelAppMenuRef menu = ZelApp_getMenu();
  ASSERT_EQ(menu->items.size(), 3u);
  EXPECT_EQ(menu->items[0].title, "File");
  EXPECT_EQ(menu->items[1].title, "View");
  EXPECT_EQ(menu->items[2].title, "Window");
  EXPECT_EQ(menuTitle(0, 0, 0), "Start Recording");
  EXPECT_EQ(menuTitle(1000, 1, 0), "Enter Full Screen");
  EXPECT_EQ(menuTitle(0, 2, 0), "Minimize");
  EXPECT_EQ(menuTitle(0, 2, 2), "Cycle Through Windows");
  EXPECT_EQ(menu->items[1].submenu->items[0].tag, 1001);

  // No window manager: the View menu's key equivalent goes borderless full screen on the window's screen.
  EXPECT_FALSE(ZelXWindow_screensHaveSeparateSpaces());
  w->setTitle("Shown");
  ASSERT_TRUE(ZelApp_performKeyEquivalent("f", ZelAppMenuCommandModifier));
  EXPECT_TRUE(w->isFullScreen());
  EXPECT_FALSE(w->isInMacFullScreenMode);
  EXPECT_TRUE(ZelWindowReference_isFullscreen(ref));
  EXPECT_EQ(w->platformWindow()->styleMask(), 0u);
  EXPECT_EQ(ZelXWindow_getPresentationOptions(), 10u);
  EXPECT_EQ(menuTitle(1000, 1, 0), "Exit Full Screen");
  EXPECT_EQ(w->contentRectCached(), (ZelWindowRect{0, 0, 2560, 800}));
  EXPECT_TRUE(pumpUntil([&] { return server(w) == ZelTestGeometry{0, 0, 2560, 800}; }));
  EXPECT_EQ(view_->longs(w->platformWindow()->xid(), "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS").at(2), 0);

  // Escape, typed on the keyboard, leaves it and restores style, title and frame.
  pressEscape();
  ASSERT_TRUE(pumpUntil([&] { return !w->isFullScreen(); }));
  EXPECT_EQ(w->platformWindow()->styleMask(), 13u);
  EXPECT_EQ(w->platformWindow()->title(), "Shown");
  EXPECT_EQ(ZelXWindow_getPresentationOptions(), 0u);
  EXPECT_EQ(w->contentRectCached(), (ZelWindowRect{0, 0, 1024, 768}));
  EXPECT_TRUE(pumpUntil([&] { return server(w) == ZelTestGeometry{0, 32, 1024, 768}; }));
  EXPECT_EQ(menuTitle(1000, 1, 0), "Enter Full Screen");
  // Windowed, Escape is swallowed.
  w->keyDown(ZelXWindowEscapeKeyCode);
  EXPECT_FALSE(w->isFullScreen());

  w->close();
  EXPECT_TRUE(w->isClosed);
  EXPECT_TRUE(pumpUntil([&] { return !view_->isMapped(w->platformWindow()->xid()); }));
  ASSERT_NE(ZelApp_getMenu(), nullptr);
  EXPECT_EQ(ZelApp_getMenu()->items.at(0).title, "Sentinel");
  EXPECT_FALSE(ZelWindowReference_isFocused(ref));
}

TEST_F(ZelGraphicsWindowTest, UserResizesFireTheTriggersWithinTheMinimumSize) {
  ZelGraphicsWindow *w = shown();
  ASSERT_NE(w, nullptr);
  w->enableShowedWindowTrigger(onShowed, nullptr);
  EXPECT_EQ(showedCount, 1);
  EXPECT_EQ(lastShowed, static_cast<ZelWindowObject *>(w));
  w->enableUpdatedWindowTrigger(onUpdated);
  EXPECT_EQ(updatedCount, 1);

  // Asking a windowed window to leave full screen changes nothing.
  w->setFullScreen(false, nullptr);
  EXPECT_FALSE(w->programmaticallyResizingWindow);
  EXPECT_EQ(updatedCount, 1);

  view_->resize(w->platformWindow()->xid(), 600, 400);
  ASSERT_TRUE(pumpUntil([&] { return w->contentRectCached().width == 600; }));
  EXPECT_EQ(w->contentRectCached().height, 400);
  EXPECT_TRUE(w->userResizedWindow);
  EXPECT_GE(updatedCount, 2);
  EXPECT_GE(showedCount, 2);

  view_->resize(w->platformWindow()->xid(), 2, 2);
  EXPECT_TRUE(pumpUntil([&] { return server(w).width == 5 && server(w).height == 5; }));
  EXPECT_TRUE(pumpUntil([&] { return w->contentRectCached().width == 5 && w->contentRectCached().height == 5; }));

  // Disabling twice does not wait for a refresh that no longer runs; afterwards nothing fires.
  w->disableTriggers();
  w->disableTriggers();
  int updated = updatedCount, showed = showedCount;
  view_->resize(w->platformWindow()->xid(), 300, 200);
  ASSERT_TRUE(pumpUntil([&] { return w->contentRectCached().width == 300; }));
  EXPECT_EQ(updatedCount, updated);
  EXPECT_EQ(showedCount, showed);
}

// The window manager reports a resize and the move that goes with it in separate ConfigureNotify events (the
// client's, then its frame's); a window that read the first before the second happened must still end up with
// the cached rectangle where the window is.
TEST_F(ZelGraphicsWindowTest, CachedContentRectFollowsAMoveThatComesAfterTheResize) {
  ZelGraphicsWindow *w = shown();
  ASSERT_NE(w, nullptr);
  unsigned long xid = w->platformWindow()->xid();
  view_->resize(xid, 300, 200);
  ASSERT_TRUE(pumpUntil([&] { return w->contentRectCached().width == 300; }));

  Display *d = static_cast<Display *>(view_->display());
  XMoveWindow(d, xid, 40, 50);
  XSync(d, False);
  ASSERT_TRUE(pumpUntil([&] { return w->platformWindow()->frame().x == 40; }));
  EXPECT_EQ(w->contentRectCached(), (ZelWindowRect{40, kScreenHeight - 50 - 200, 300, 200}));
  EXPECT_EQ(w->contentRectCached(), w->platformWindow()->frame());
}

TEST_F(ZelGraphicsWindowTest, AspectRatioLock) {
  ZelGraphicsWindow *w = shown();
  ASSERT_NE(w, nullptr);
  w->enableUpdatedWindowTrigger(onUpdated);
  w->enableShowedWindowTrigger(onShowed, nullptr);
  updatedCount = showedCount = 0;

  // Each side is raised to 5 on its own, and the content takes that size with its top edge kept. The
  // frame's move fires updatedWindow once more (a move does, also when the window makes it), but not
  // showedWindow.
  w->setAspectRatio(3, 2);
  EXPECT_EQ(w->platformWindow()->contentAspectRatio(), (ZelWindowSize{5, 5}));
  EXPECT_EQ(w->contentRectCached(), (ZelWindowRect{0, 763, 5, 5}));
  EXPECT_EQ(updatedCount, 2);
  EXPECT_EQ(showedCount, 1);
  w->setAspectRatio(3, 2);
  EXPECT_EQ(updatedCount, 2);
  EXPECT_EQ(showedCount, 1);

  // Too tall for the screen's visible frame: fitted to its height.
  w->setAspectRatio(1600, 900);
  EXPECT_NEAR(w->contentRectCached().width, 1600.0 / 900 * kScreenHeight, 1e-9);
  EXPECT_EQ(w->contentRectCached().height, kScreenHeight);
  std::vector<long> hints = view_->longs(w->platformWindow()->xid(), "WM_NORMAL_HINTS", "WM_SIZE_HINTS");
  ASSERT_GE(hints.size(), 15u);
  EXPECT_NE(hints[0] & PAspect, 0);
  EXPECT_EQ(hints[11] * 900, hints[12] * 1600);

  // A user resize keeps the locked ratio (no window manager enforces it here).
  view_->resize(w->platformWindow()->xid(), 800, 100);
  EXPECT_TRUE(pumpUntil([&] { return server(w).width == 800 && server(w).height == 450; }));

  w->unlockAspectRatio();
  EXPECT_EQ(w->platformWindow()->contentAspectRatio(), (ZelWindowSize{0, 0}));
  EXPECT_EQ(w->platformWindow()->resizeIncrements(), (ZelWindowSize{1, 1}));
}

TEST_F(ZelGraphicsWindowTest, PropertiesAppliedInOrder) {
  ZelGraphicsWindow *w = shown();
  ASSERT_NE(w, nullptr);
  ZelLogCapture log;

  // Position from the primary screen's top-left, y downwards.
  apply(w, {"{\"left\":10,\"top\":20}"});
  EXPECT_EQ(w->platformWindow()->frame(), (ZelWindowRect{10, kScreenHeight - 768 - 20, 1024, 768}));
  EXPECT_TRUE(pumpUntil([&] { return server(w) == ZelTestGeometry{10, 20, 1024, 768}; }));

  // A size keeps the top edge; it is a resize like a user's.
  apply(w, {"{\"width\":640,\"height\":480}"});
  EXPECT_EQ(w->platformWindow()->frame(), (ZelWindowRect{10, kScreenHeight - 20 - 480, 640, 480}));
  EXPECT_TRUE(w->userResizedWindow);
  EXPECT_FALSE(w->maintainsPixelSizeWhenBackingChanges);
  EXPECT_TRUE(pumpUntil([&] { return server(w) == ZelTestGeometry{10, 20, 640, 480}; }));
  apply(w, {"{\"width\":500,\"height\":400,\"unit\":\"pixels\"}"});
  EXPECT_TRUE(w->maintainsPixelSizeWhenBackingChanges);
  EXPECT_EQ(w->platformWindow()->frame().width, 500);

  apply(w, {"{\"width\":0,\"height\":10}"});
  EXPECT_NE(log.take().find("Error: Couldn't change window size to 0x10: "), std::string::npos);
  EXPECT_EQ(w->platformWindow()->frame().width, 500);

  apply(w, {"{\"aspectRatio\":0.00009}", "{\"aspectRatio\":10001}"});
  std::string refused = log.take();
  EXPECT_NE(refused.find("Error: Couldn't change window aspect ratio to 9e-05 since it's unrealistically narrow."),
            std::string::npos);
  EXPECT_NE(refused.find("Error: Couldn't change window aspect ratio to 10001 since"), std::string::npos);
  EXPECT_EQ(w->platformWindow()->contentAspectRatio(), (ZelWindowSize{0, 0}));

  apply(w, {"{\"width\":1280,\"height\":700}", "{\"aspectRatio\":1.7777777777777777}"});
  EXPECT_EQ(w->platformWindow()->contentAspectRatio(), (ZelWindowSize{1280, 720}));
  EXPECT_EQ(w->platformWindow()->frame().height, 720);
  apply(w, {"{\"aspectRatioReset\":false}"});
  EXPECT_EQ(w->platformWindow()->contentAspectRatio(), (ZelWindowSize{0, 0}));

  apply(w, {"{\"resizable\":false}", "{\"title\":\"Hello\"}", "{\"cursor\":\"crosshair\"}", "{}",
            "{\"interaction\":{}}"});
  EXPECT_EQ(w->platformWindow()->styleMask(), 5u);
  EXPECT_FALSE(w->platformWindow()->isZoomEnabled());
  EXPECT_EQ(view_->text(w->platformWindow()->xid(), "_NET_WM_NAME"), "Hello");
  EXPECT_EQ(w->titleBackup, "Hello");
  EXPECT_EQ(w->cursor, ZelCursor_Crosshair);
  std::vector<long> hints = view_->longs(w->platformWindow()->xid(), "WM_NORMAL_HINTS", "WM_SIZE_HINTS");
  ASSERT_GE(hints.size(), 9u);
  EXPECT_NE(hints[0] & PMaxSize, 0);
  EXPECT_EQ(hints[7], 1280);

  // A screen that cannot be found does not enter full screen; a named one does, and false leaves.
  apply(w, {"{\"fullScreen\":true}"});
  EXPECT_FALSE(w->isFullScreen());
  apply(w, {"{\"fullScreen\":true,\"screen\":{\"type\":\"primary\"}}"});
  EXPECT_TRUE(w->isFullScreen());
  // While full screen, the position and size wait for the window to leave.
  apply(w, {"{\"left\":30,\"top\":40}", "{\"resizable\":true}"});
  EXPECT_EQ(w->platformWindow()->frame(), (ZelWindowRect{0, 0, 2560, kScreenHeight}));
  EXPECT_EQ(w->styleMaskWhenWindowed, 13u);
  apply(w, {"{\"fullScreen\":false}"});
  EXPECT_FALSE(w->isFullScreen());
  EXPECT_EQ(w->platformWindow()->frame(), (ZelWindowRect{30, kScreenHeight - 40 - 720, 1280, 720}));
  EXPECT_EQ(w->platformWindow()->styleMask(), 13u);
}

namespace {
struct FakeRecorder : ZelGraphicsWindowRecorder {
  static inline int finished = 0;
  void saveImage(ZelIoSurface) override {}
  void finish() override { ++finished; }
};
std::shared_ptr<ZelGraphicsWindowRecorder> makeFakeRecorder(ZelGraphicsWindow *, const std::string &path) {
  std::ofstream(path) << "movie";
  return std::make_shared<FakeRecorder>();
}
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

TEST_F(ZelGraphicsWindowTest, RecordingAndTheSavePrompt) {
  ZelGraphicsWindow *w = shown();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return ZelWindowReference_isFocused(static_cast<ZelWindowObject *>(w)); }));
  char dirTemplate[] = "/tmp/zel-window-test-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;

  std::vector<std::optional<std::string>> answers;
  std::vector<ZelSavePanelOptions> asked;
  std::vector<std::string> alerts;
  ZelSavePanel_setRunner([&](const ZelSavePanelOptions &o) {
    asked.push_back(o);
    std::optional<std::string> a = answers.empty() ? std::nullopt : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return a;
  });
  ZelAlert_setRunner([&](const std::string &m, const std::string &d) { alerts.push_back(m + " " + d); });

  // A recorder that cannot start (no temporary folder) leaves the item's title.
  setenv("TMPDIR", (dir + "/missing").c_str(), 1);
  w->toggleRecording();
  unsetenv("TMPDIR");
  EXPECT_EQ(w->recorder, nullptr);
  EXPECT_EQ(menuTitle(0, 0, 0), "Start Recording");

  ZelGraphicsWindow_setRecorderMaker(makeFakeRecorder);
  setenv("TMPDIR", dir.c_str(), 1);
  ZelApp_performKeyEquivalent("e", 0x180000);
  unsetenv("TMPDIR");
  ASSERT_NE(w->recorder, nullptr);
  ASSERT_TRUE(w->temporaryMovieURL.has_value());
  EXPECT_EQ(w->temporaryMovieURL->rfind("file://" + dir + "/", 0), 0u);
  std::string temporary = w->temporaryMovieURL->substr(7);
  EXPECT_EQ(menuTitle(0, 0, 0), "Stop Recording\u2026");

  // Stopping a windowed recording changes neither frame nor style, and opens the panel.
  ZelWindowRect frame = w->platformWindow()->frame();
  answers = {dir + "/first.mov"};
  w->toggleRecording();
  EXPECT_EQ(FakeRecorder::finished, 1);
  EXPECT_EQ(w->recorder, nullptr);
  EXPECT_EQ(menuTitle(0, 0, 0), "Start Recording");
  EXPECT_EQ(w->platformWindow()->frame(), frame);
  EXPECT_EQ(w->platformWindow()->styleMask(), 13u);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Save Movie");
  EXPECT_EQ(asked[0].nameFieldLabel, "Save Movie To:");
  EXPECT_EQ(asked[0].prompt, "Save");
  EXPECT_EQ(asked[0].allowedFileType, "mov");
  EXPECT_EQ(asked[0].suggestedName, "test_library_window");
  EXPECT_EQ(slurp(dir + "/first.mov"), "movie");
  EXPECT_NE(access(temporary.c_str(), F_OK), 0);
  EXPECT_FALSE(w->temporaryMovieURL.has_value());

  auto prompt = [&](const std::string &contents) {
    std::string t = dir + "/temporary";
    std::ofstream(t) << contents;
    w->temporaryMovieURL = "file://" + t;
    asked.clear();
    alerts.clear();
    w->promptToSaveMovie();
    EXPECT_FALSE(w->temporaryMovieURL.has_value());
    return t;
  };

  // Over an existing file: replaced.
  answers = {dir + "/first.mov"};
  prompt("second");
  EXPECT_EQ(slurp(dir + "/first.mov"), "second");
  EXPECT_TRUE(alerts.empty());

  // A replacement that fails alerts and asks again; cancelling keeps the temporary movie.
  ASSERT_EQ(mkdir((dir + "/taken").c_str(), 0755), 0);
  std::ofstream(dir + "/taken/inside") << "x";
  answers = {dir + "/taken", std::nullopt};
  std::string kept = prompt("third");
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_EQ(slurp(kept), "third");

  // Any other failure alerts once and does not ask again.
  answers = {dir + "/missing/folder.mov"};
  prompt("fourth");
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(alerts.size(), 1u);

  std::string cleanup = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cleanup.c_str()), 0);
}

namespace {
// A content whose layer shows one surface, handed to a recording from a drawing thread of its own.
struct ShowingContent : ZelGraphicsWindowContent {
  static inline ZelIoSurface shown = nullptr;
  static inline std::thread drawing;
  ShowingContent(const ZelGraphicsWindowCallbacks &c, float scale) { c.initCallback(c.userData, scale); }
  void draw() override {}
  void enableDisplayRefresh(void (*)(ZelReal)) override {}
  void disableDisplayRefresh() override {}
  void setContentsScale(float) override {}
  void close() override {}
  void recordCurrentSurface(std::function<void(ZelIoSurface)> record) override {
    if (shown) drawing = std::thread([record] { record(shown); });
  }
};
std::unique_ptr<ZelGraphicsWindowContent> makeShowingContent(ZelGraphicsWindow *, const ZelGraphicsWindowCallbacks &c,
                                                             float scale) {
  return std::make_unique<ShowingContent>(c, scale);
}
double recordingClock = 0;
double recordingNow() { return recordingClock; }
}  // namespace

TEST_F(ZelGraphicsWindowTest, RecordsWhatTheWindowShowsIntoTheSavedMovie) {
  ZelGraphicsWindow_setContentMaker(makeShowingContent);
  ZelWindowRecorder_setClockForTesting(recordingNow);
  ZelGraphicsWindow *w = shown();
  ASSERT_NE(w, nullptr);
  // An odd size in pixels: the movie is one pixel smaller each way.
  view_->resize(w->platformWindow()->xid(), 321, 241);
  ASSERT_TRUE(pumpUntil([&] { return w->contentRectCached().width == 321 && w->contentRectCached().height == 241; }));
  char dirTemplate[] = "/tmp/zel-window-test-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;
  ZelSavePanel_setRunner([&](const ZelSavePanelOptions &) { return std::optional<std::string>(dir + "/saved.mov"); });

  ShowingContent::shown = zeltest::twoToneSurface(321, 241);
  ASSERT_NE(ShowingContent::shown, nullptr);
  recordingClock = 50;
  setenv("TMPDIR", dir.c_str(), 1);
  w->toggleRecording();
  unsetenv("TMPDIR");
  ASSERT_NE(w->recorder, nullptr);
  auto *recorder = dynamic_cast<ZelWindowRecorder *>(w->recorder.get());
  ASSERT_NE(recorder, nullptr);
  EXPECT_EQ(recorder->originalWidth(), 320);
  EXPECT_EQ(recorder->originalHeight(), 240);
  // The frame on screen when recording started, then one the layer draws half a second later.
  ASSERT_TRUE(ShowingContent::drawing.joinable());
  ShowingContent::drawing.join();
  ZelDispatch_sync(recorder->queue(), [] {});
  for (int i = 0; i < 5000 && !recorder->writer()->isReadyForMoreMediaData(); ++i) usleep(1000);
  recordingClock = 50.5;
  std::thread([&] { w->recordFrame(ShowingContent::shown); }).join();
  ZelDispatch_sync(recorder->queue(), [] {});

  w->toggleRecording();
  EXPECT_EQ(w->recorder, nullptr);
  // Once the recording has ended, the layer's frames go nowhere.
  w->recordFrame(ShowingContent::shown);
  zeltest::giveBack(ShowingContent::shown);
  ShowingContent::shown = nullptr;
  ZelWindowRecorder_setClockForTesting(nullptr);
  ZelGraphicsWindow_setContentMaker(nullptr);

  ZelMovieReadback movie = ZelMovie_read(dir + "/saved.mov");
  ASSERT_TRUE(movie.opened);
  EXPECT_EQ(movie.codec, "h264");
  EXPECT_EQ(movie.width, 320);
  EXPECT_EQ(movie.height, 240);
  EXPECT_EQ(movie.pts, (std::vector<int64_t>{0, 30}));
  std::string cleanup = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cleanup.c_str()), 0);
}

TEST_F(ZelGraphicsWindowTest, DestroyingARecordingWindowFinishesTheMovieWithoutAPanel) {
  ZelGraphicsWindow *w = make();
  ASSERT_NE(w, nullptr);
  int asked = 0;
  ZelSavePanel_setRunner([&](const ZelSavePanelOptions &) {
    ++asked;
    return std::optional<std::string>();
  });
  ZelGraphicsWindow_setRecorderMaker(makeFakeRecorder);
  int finished = FakeRecorder::finished;
  w->toggleRecording();
  ASSERT_NE(w->recorder, nullptr);
  std::string temporary = w->temporaryMovieURL->substr(7);
  windows_.clear();
  w->close();
  delete w;
  EXPECT_EQ(FakeRecorder::finished, finished + 1);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(slurp(temporary), "movie");
  unlink(temporary.c_str());
}

TEST_F(ZelGraphicsWindowTest, PlatformTransitionThatNeverEndsTimesOut) {
  ZelGraphicsWindow *w = shown();
  ASSERT_NE(w, nullptr);
  view_->pretendWindowManager(true);
  ASSERT_TRUE(ZelXWindow_screensHaveSeparateSpaces());
  double timeout = ZelGraphicsWindow_fullScreenTransitionTimeout;
  ZelGraphicsWindow_fullScreenTransitionTimeout = 0.3;
  ZelLogCapture log;

  w->setFullScreen(true, nullptr);
  EXPECT_TRUE(w->isInMacFullScreenMode);
  EXPECT_TRUE(w->programmaticallyResizingWindow);
  ASSERT_TRUE(pumpUntil([&] { return w->programmaticallyTransitioningFullScreen; }));
  // Nobody answers: the window gives up, takes the manager's state (not full screen) and frees the way.
  ASSERT_TRUE(pumpUntil([&] { return !w->programmaticallyTransitioningFullScreen; }));
  EXPECT_FALSE(w->isInMacFullScreenMode);
  EXPECT_FALSE(w->programmaticallyResizingWindow);
  EXPECT_NE(log.take().find("Warning: the window manager did not finish the full-screen transition in time."),
            std::string::npos);
  // The next transition is not held up.
  w->setFullScreen(true, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return w->programmaticallyTransitioningFullScreen; }));
  EXPECT_TRUE(pumpUntil([&] { return !w->programmaticallyTransitioningFullScreen; }));

  ZelGraphicsWindow_fullScreenTransitionTimeout = timeout;
  view_->pretendWindowManager(false);
}

// ---- With a window manager -------------------------------------------------------------------------------------

namespace {
class ZelGraphicsWindowManagedTest : public ZelGraphicsWindowTest {
 protected:
  void SetUp() override {
    ZelGraphicsWindowTest::SetUp();
    if (IsSkipped()) return;
    if (!ZelWindowManager::isAvailable()) GTEST_SKIP() << "openbox is not installed";
    wm_ = std::make_unique<ZelWindowManager>();
    ASSERT_TRUE(wm_->isRunning());
  }
  void TearDown() override {
    ZelGraphicsWindowTest::TearDown();
    wm_.reset();
  }
  bool stateIsFull(ZelGraphicsWindow *w) {
    auto names = view_->atomNames(w->platformWindow()->xid(), "_NET_WM_STATE");
    return std::find(names.begin(), names.end(), "_NET_WM_STATE_FULLSCREEN") != names.end();
  }
  std::unique_ptr<ZelWindowManager> wm_;
};
}  // namespace

TEST_F(ZelGraphicsWindowManagedTest, PlatformFullScreenThroughTheWindowManager) {
  ASSERT_TRUE(ZelXWindow_screensHaveSeparateSpaces());
  ZelGraphicsWindow *w = shown();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w->platformWindow()->isKey(); }));

  w->setFullScreen(true, nullptr);
  EXPECT_TRUE(w->isFullScreen());
  ASSERT_TRUE(pumpUntil([&] {
    return stateIsFull(w) && !w->programmaticallyTransitioningFullScreen && !w->programmaticallyResizingWindow &&
           server(w) == ZelTestGeometry{0, 0, 2560, 800};
  }));
  EXPECT_TRUE(w->isInMacFullScreenMode);
  EXPECT_EQ(menuTitle(1000, 1, 0), "Exit Full Screen");
  EXPECT_TRUE(pumpUntil([&] { return w->contentRectCached() == ZelWindowRect{0, 0, 2560, 800}; }));

  pressEscape();
  ASSERT_TRUE(pumpUntil([&] {
    return !stateIsFull(w) && !w->isInMacFullScreenMode && !w->programmaticallyTransitioningFullScreen &&
           server(w).width == 1024 && server(w).height == 768;
  }));
  EXPECT_EQ(w->platformWindow()->styleMask(), 13u);
  EXPECT_EQ(menuTitle(1000, 1, 0), "Enter Full Screen");

  // The manager keeps the minimum size too.
  view_->resize(w->platformWindow()->xid(), 2, 2);
  EXPECT_TRUE(pumpUntil([&] { return server(w).width == 5 && server(w).height == 5; }));
}

// openbox sets the full-screen state before it changes the geometry: the resize still belongs to the
// transition, so it fires nothing itself, and the triggers fire once, when the transition ends, for the new size.
TEST_F(ZelGraphicsWindowManagedTest, WindowManagerResizeBelongsToTheTransition) {
  ZelGraphicsWindow *w = shown();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w->platformWindow()->isKey(); }));
  static std::vector<ZelWindowRect> resizesSeen;
  static ZelGraphicsWindow *watched;
  resizesSeen.clear();
  watched = w;
  auto onShowedSize = [](ZelWindowReference) { resizesSeen.push_back(watched->contentRectCached()); };
  w->enableShowedWindowTrigger(onShowedSize, nullptr);
  resizesSeen.clear();
  // The manager may still move the window after the transition; such a move shows it again, at the new size.
  auto shownOnlyAt = [&](double width, double height) {
    bool only = !resizesSeen.empty();
    for (const ZelWindowRect &r : resizesSeen) only = only && r.width == width && r.height == height;
    resizesSeen.clear();
    return only;
  };
  auto settle = [&](bool full, double width) {
    ASSERT_TRUE(pumpUntil([&] {
      return stateIsFull(w) == full && !w->programmaticallyTransitioningFullScreen &&
             !w->programmaticallyResizingWindow && server(w).width == width;
    }));
    pumpFor(0.2);
  };

  w->setFullScreen(true, nullptr);
  settle(true, 2560);
  EXPECT_TRUE(shownOnlyAt(2560, 800));
  w->setFullScreen(false, nullptr);
  settle(false, 1024);
  EXPECT_TRUE(shownOnlyAt(1024, 768));
  w->disableTriggers();
}

TEST_F(ZelGraphicsWindowManagedTest, TwoWindowsEnterOneAfterTheOther) {
  ZelGraphicsWindow *a = shown();
  ZelGraphicsWindow *b = shown();
  ASSERT_TRUE(a && b);
  a->setFullScreen(true, nullptr);
  b->setFullScreen(true, nullptr);
  bool overlapped = false;
  ASSERT_TRUE(pumpUntil([&] {
    overlapped = overlapped || (a->programmaticallyTransitioningFullScreen && b->programmaticallyTransitioningFullScreen);
    return stateIsFull(a) && stateIsFull(b) && !a->programmaticallyTransitioningFullScreen &&
           !b->programmaticallyTransitioningFullScreen;
  }));
  EXPECT_FALSE(overlapped);
  a->setFullScreen(false, nullptr);
  b->setFullScreen(false, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    overlapped = overlapped || (a->programmaticallyTransitioningFullScreen && b->programmaticallyTransitioningFullScreen);
    return !stateIsFull(a) && !stateIsFull(b) && !a->programmaticallyTransitioningFullScreen &&
           !b->programmaticallyTransitioningFullScreen;
  }));
  EXPECT_FALSE(overlapped);
}
