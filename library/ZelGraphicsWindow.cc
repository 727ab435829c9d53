#include "library/ZelGraphicsWindow.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/ZelDisplayRefresh.h"
#include "library/ZelGraphicsLayer.h"
#include "library/ZelGraphicsView.h"
#include "library/ZelGraphicsWindowDelegate.h"
#include "library/ZelScreenCommon.h"
#include "library/ZelWindowRecorder.h"
#include "type/ZelRenderedLayers.h"
#include "platform/heap/ZelHeap.h"
#include "platform/window/ZelSavePanel.h"
#include "type/ZelUuid.h"
#include "type/list/ZelList_ZelWindowProperty.h"

const char *ZelGraphicsWindow__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelGraphicsWindow\",\n"
    "  \"dependencies\" : [ \"ZelGraphicsLayer\", \"ZelGraphicsView\", \"ZelGraphicsWindowDelegate\", "
    "\"ZelRenderedLayers\", \"ZelScreenCommon\", \"ZelWindowProperty\", \"ZelWindowRecorder\", "
    "\"ZelWindowReference\", \"ZelList_ZelWindowProperty\" ]\n"
    "}";

const int32_t ZelGraphicsWindowMinSize = 5;
ZelDispatchSemaphore ZelGraphicsWindow_fullScreenTransitionSemaphore;
double ZelGraphicsWindow_fullScreenTransitionTimeout = 3;

extern "C" __attribute__((constructor)) void ZelGraphicsWindow_init(void) {
  if (!ZelGraphicsWindow_fullScreenTransitionSemaphore)
    ZelGraphicsWindow_fullScreenTransitionSemaphore = ZelDispatchSemaphore_create(1);
}


namespace {

constexpr uint64_t kPresentationHidden = 10;  // hide the Dock (2) and the menu bar (8)
constexpr uint64_t kCommandModifier = ZelAppMenuCommandModifier;

// Shows nothing: it calls the init callback and runs the display refresh for requestedFrame.
class BasicContent final : public ZelGraphicsWindowContent {
 public:
  BasicContent(const ZelGraphicsWindowCallbacks &callbacks, float scale) {
    if (callbacks.initCallback) callbacks.initCallback(callbacks.userData, scale);
  }
  ~BasicContent() override {
    disableDisplayRefresh();
    if (refresh_) ZelRelease(refresh_);
  }
  void draw() override {}
  // The waits for the link happen outside the lock (on the main thread they run main-queue blocks).
  void enableDisplayRefresh(void (*requestedFrame)(ZelReal)) override {
    disableDisplayRefresh();
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || enabled_) return;
    if (!refresh_) {
      refresh_ = ZelDisplayRefresh_make(nullptr);
      ZelRetain(refresh_);
    }
    ZelDisplayRefresh_enableTriggers(refresh_, requestedFrame, nullptr);
    enabled_ = true;
  }
  void disableDisplayRefresh() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A second disable would wait for a link that no longer runs.
      if (!enabled_) return;
      enabled_ = false;
    }
    ZelDisplayRefresh_disableTriggers(refresh_);
  }
  void setContentsScale(float) override {}
  void close() override {
    disableDisplayRefresh();
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  ZelDisplayRefresh refresh_ = nullptr;
  bool enabled_ = false, closed_ = false;
};

std::unique_ptr<ZelGraphicsWindowContent> makeBasicContent(ZelGraphicsWindow *, const ZelGraphicsWindowCallbacks &c,
                                                           float scale) {
  return std::make_unique<BasicContent>(c, scale);
}

std::atomic<ZelGraphicsWindowContentMaker> contentMaker{ZelGraphicsLayer_makeContent};
std::atomic<ZelGraphicsWindowRecorderMaker> recorderMaker{ZelWindowRecorder_makeForWindow};

// Every graphics window, in the order they were made (main thread), for cycling through them.
std::vector<ZelGraphicsWindow *> &allWindows() {
  static auto *w = new std::vector<ZelGraphicsWindow *>;
  return *w;
}

ZelWindowRect frameOf(const ZelXScreen &screen) { return screen.frame; }

std::string temporaryDirectory() {
  const char *t = getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string uniqueString() {
  ZelUuid u = ZelUuid_make();
  char text[37];
  snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u.bytes[0],
           u.bytes[1], u.bytes[2], u.bytes[3], u.bytes[4], u.bytes[5], u.bytes[6], u.bytes[7], u.bytes[8], u.bytes[9],
           u.bytes[10], u.bytes[11], u.bytes[12], u.bytes[13], u.bytes[14], u.bytes[15]);
  return text;
}

std::string pathOfFileUrl(const std::string &url) {
  if (url.rfind("file://", 0) == 0) return url.substr(7);
  if (url.rfind("file:", 0) == 0) return url.substr(5);
  return url;
}

// Runs `action` on the window while it is still alive.
std::function<void()> forWindow(ZelGraphicsWindow *window, void (*action)(ZelGraphicsWindow *)) {
  return [window, action] {
    if (ZelWindowObject_lookup(static_cast<ZelWindowObject *>(window))) action(window);
  };
}

}  // namespace

void ZelGraphicsWindow_setContentMaker(ZelGraphicsWindowContentMaker maker) {
  contentMaker = maker ? maker : ZelGraphicsLayer_makeContent;
}

std::unique_ptr<ZelGraphicsWindowContent> ZelGraphicsWindow_makeBasicContent(ZelGraphicsWindow *window,
                                                                              const ZelGraphicsWindowCallbacks &c,
                                                                              float scale) {
  return makeBasicContent(window, c, scale);
}

void ZelGraphicsWindow_setRecorderMaker(ZelGraphicsWindowRecorderMaker maker) {
  recorderMaker = maker ? maker : ZelWindowRecorder_makeForWindow;
}

// ---- Creation and destruction ----------------------------------------------------------------------------

ZelGraphicsWindow *ZelGraphicsWindow::make(void (*initCallback)(void *, float),
                                           void (*updateBackingCallback)(void *, float),
                                           void (*resizeCallback)(void *, unsigned int, unsigned int),
                                           ZelIoSurface (*drawCallback)(void *), void *userData) {
  ZelApp_init(true);
  ZelGraphicsWindow_init();
  std::unique_ptr<ZelGraphicsWindow> w(new ZelGraphicsWindow);

  ZelXScreen main = ZelXWindow_getMainScreen();
  w->contentRectWhenWindowed = {main.frame.x, main.frame.y, (double)ZelGraphicsWindowDefaultWidth, 768};
  w->styleMaskWhenWindowed = kDefaultStyleMask;

  w->delegate_ = std::make_unique<ZelGraphicsWindowDelegate>(w.get());
  w->window_ = ZelXWindow::create(w->contentRectWhenWindowed, kDefaultStyleMask, w->delegate_.get());
  if (!w->window_) return nullptr;

  w->cursor = ZelCursor_Pointer;
  w->window_->setMinSize({(double)ZelGraphicsWindowMinSize, (double)ZelGraphicsWindowMinSize});
  w->initDrag();
  w->registerForDraggedFileNames();
  w->userResizedWindow = false;
  w->programmaticallyResizingWindow = false;
  w->constrainToScreen = true;

  char *name = ZelApp_getName();
  w->setTitle(name ? name : "");
  free(name);

  w->backingScaleFactorCached_ = w->window_->backingScaleFactor();
  ZelGraphicsWindowCallbacks callbacks{initCallback, updateBackingCallback, resizeCallback, drawCallback, userData};
  w->content_ = contentMaker.load()(w.get(), callbacks, w->backingScaleFactorCached_);
  w->content_->setContentsScale(w->backingScaleFactorCached_);
  w->setContentRectCached(w->window_->frame());
  w->view_ = std::make_unique<ZelGraphicsView>();
  w->view_->viewDidMoveToWindow(w.get(), w->content_.get());

  ZelWindowObject_register(w.get());
  allWindows().push_back(w.get());
  return w.release();
}

ZelGraphicsWindow::~ZelGraphicsWindow() {
  if (!isClosed && window_) close();
  // No panel while the window goes away: the movie is finished and stays in the temporary folder.
  if (recorder) {
    recorder->finish();
    setRecorder(nullptr);
  }
  auto &all = allWindows();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  ZelWindowObject_unregister(this);
  finiDrag();
  view_.reset();
  content_.reset();
  window_.reset();
}

// ---- Window-reference queries ------------------------------------------------------------------------------

ZelWindowRect ZelGraphicsWindow::contentRectCached() const {
  std::lock_guard<std::mutex> lock(contentRectMutex_);
  return contentRectCached_;
}

void ZelGraphicsWindow::setContentRectCached(ZelWindowRect rect) {
  std::lock_guard<std::mutex> lock(contentRectMutex_);
  contentRectCached_ = rect;
}

ZelWindowRect ZelGraphicsWindow::convertRectToBacking(ZelWindowRect rect) const {
  return window_->convertRectToBacking(rect);
}

bool ZelGraphicsWindow::isFullScreen() {
  bool borderless = false;
  ZelApp_executeOnMainThread([&] { borderless = window_->styleMask() == ZelXWindowStyleBorderless; });
  return isInMacFullScreenMode || borderless;
}

// ---- Drawing and triggers ------------------------------------------------------------------------------------

void ZelGraphicsWindow::fireUpdatedWindow() {
  auto trigger = updatedWindow.load();
  if (!trigger) return;
  ZelRenderedLayers layers = ZelRenderedLayers_makeEmpty();
  ZelRenderedLayers_setWindow(layers, ZelWindowReference_make(static_cast<ZelWindowObject *>(this)));
  trigger(layers);
}

void ZelGraphicsWindow::fireShowedWindow() {
  if (auto trigger = showedWindow.load()) trigger(ZelWindowReference_make(static_cast<ZelWindowObject *>(this)));
}

void ZelGraphicsWindow::draw() {
  ZelGraphicsWindowContent *content = nullptr;
  ZelApp_executeOnMainThread([&] { content = content_.get(); });
  if (content) content->draw();
}

void ZelGraphicsWindow::enableUpdatedWindowTrigger(void (*trigger)(ZelRenderedLayers)) {
  if (!trigger) {
    ZEL_LOG("Error: no updatedWindow trigger given.");
    return;
  }
  updatedWindow = trigger;
  fireUpdatedWindow();
  ZelGraphicsWindowContent *content = nullptr;
  ZelApp_executeOnMainThread([&] { content = content_.get(); });
  triggersEnabled_ = true;
  content->enableDisplayRefresh(requestedFrame.load());
}

void ZelGraphicsWindow::enableShowedWindowTrigger(void (*showed)(ZelWindowReference), void (*requested)(ZelReal)) {
  if (!showed) {
    ZEL_LOG("Error: no showedWindow trigger given.");
    return;
  }
  showedWindow = showed;
  fireShowedWindow();
  requestedFrame = requested;
  ZelGraphicsWindowContent *content = nullptr;
  ZelApp_executeOnMainThread([&] { content = content_.get(); });
  triggersEnabled_ = true;
  content->enableDisplayRefresh(requested);
}

void ZelGraphicsWindow::disableTriggers() {
  ZelGraphicsWindowContent *content = nullptr;
  ZelApp_executeOnMainThread([&] { content = content_.get(); });
  // Disabling twice would wait for a display refresh that no longer runs.
  if (triggersEnabled_.exchange(false)) content->disableDisplayRefresh();
  updatedWindow = nullptr;
  showedWindow = nullptr;
  requestedFrame = nullptr;
}

// ---- Main window and menus -----------------------------------------------------------------------------------

void ZelGraphicsWindow::makeKeyAndOrderFront() { window_->makeKeyAndOrderFront(); }

void ZelGraphicsWindow::becomeMainWindow() {
  ZelWindowObject_setMainWindow(this);
  if (!isInMacFullScreenMode) setFullScreenPresentation(isFullScreen());

  recordMenu_ = std::make_shared<ZelAppMenu>();
  recordMenu_->title = "File";
  ZelAppMenuItem record;
  record.keyEquivalent = "e";
  record.modifierMask = 0x180000;  // Command and Option
  record.action = forWindow(this, [](ZelGraphicsWindow *w) { w->toggleRecording(); });
  recordMenu_->items.push_back(record);
  ZelAppMenuItem file;
  file.title = "File";
  file.submenu = recordMenu_;

  auto viewMenu = std::make_shared<ZelAppMenu>();
  viewMenu->title = "View";
  ZelAppMenuItem fullScreen;
  fullScreen.keyEquivalent = "f";
  fullScreen.modifierMask = kCommandModifier;
  fullScreen.tag = kFullScreenItemTag;
  fullScreen.action = forWindow(this, [](ZelGraphicsWindow *w) { w->toggleFullScreen(); });
  viewMenu->items.push_back(fullScreen);
  ZelAppMenuItem view;
  view.title = "View";
  view.tag = kViewMenuTag;
  view.submenu = viewMenu;

  auto windowMenu = std::make_shared<ZelAppMenu>();
  windowMenu->title = "Window";
  ZelAppMenuItem minimize;
  minimize.title = "Minimize";
  minimize.keyEquivalent = "m";
  minimize.modifierMask = kCommandModifier;
  minimize.action = forWindow(this, [](ZelGraphicsWindow *w) { w->window_->miniaturize(); });
  ZelAppMenuItem zoom;
  zoom.title = "Zoom";
  zoom.action = forWindow(this, [](ZelGraphicsWindow *w) { w->window_->zoom(); });
  ZelAppMenuItem cycle;
  cycle.title = "Cycle Through Windows";
  cycle.keyEquivalent = "`";
  cycle.modifierMask = kCommandModifier;
  cycle.action = forWindow(this, [](ZelGraphicsWindow *w) {
    auto &all = allWindows();
    auto it = std::find(all.begin(), all.end(), w);
    for (size_t i = 1; it != all.end() && i < all.size(); ++i) {
      ZelGraphicsWindow *next = all[(it - all.begin() + i) % all.size()];
      if (!next->isClosed) return next->makeKeyAndOrderFront();
    }
  });
  windowMenu->items = {minimize, zoom, cycle};
  ZelAppMenuItem windowItem;
  windowItem.title = "Window";
  windowItem.submenu = windowMenu;

  putMenuBack();
  oldMenu = ZelApp_setMenuItems({file, view, windowItem});
  menuInstalled_ = true;
  updateFullScreenMenu();
  updateUI();
}

void ZelGraphicsWindow::resignMainWindow() {
  ZelWindowObject *self = this;
  if (ZelWindowObject_getMainWindow() == self) ZelWindowObject_setMainWindow(nullptr);
  putMenuBack();
}

void ZelGraphicsWindow::putMenuBack() {
  // Once put back (on closing, say), a later resignation has nothing to undo: a second restore of the same
  // menu would take out another window's installation.
  if (!menuInstalled_) return;
  menuInstalled_ = false;
  ZelApp_setMenu(oldMenu);  // none when the window found no menu: then none is in place again
  oldMenu = nullptr;
}

void ZelGraphicsWindow::updateFullScreenMenu() {
  ZelAppMenuRef menu = ZelApp_getMenu();
  if (!menu) return;
  for (ZelAppMenuItem &top : menu->items) {
    if (top.tag != kViewMenuTag || !top.submenu) continue;
    for (ZelAppMenuItem &item : top.submenu->items)
      if (item.tag == kFullScreenItemTag) item.title = isFullScreen() ? "Exit Full Screen" : "Enter Full Screen";
  }
}

void ZelGraphicsWindow::updateUI() {
  if (recordMenu_ && !recordMenu_->items.empty())
    recordMenu_->items[0].title = recorder ? "Stop Recording\u2026" : "Start Recording";
}

// ---- Recording -------------------------------------------------------------------------------------------------

void ZelGraphicsWindow::toggleRecording() {
  if (recorder) return stopRecording();
  std::string path = temporaryDirectory() + uniqueString();
  temporaryMovieURL = "file://" + path;
  setRecorder(recorderMaker.load()(this, path));
  updateUI();
}

void ZelGraphicsWindow::setRecorder(std::shared_ptr<ZelGraphicsWindowRecorder> r) {
  recorder = r;
  std::lock_guard<std::mutex> lock(frameRecorderMutex_);
  frameRecorder_ = std::move(r);
}

void ZelGraphicsWindow::recordFrame(ZelIoSurface surface) {
  std::shared_ptr<ZelGraphicsWindowRecorder> r;
  {
    std::lock_guard<std::mutex> lock(frameRecorderMutex_);
    r = frameRecorder_;
  }
  if (r) r->saveImage(surface);
}

void ZelGraphicsWindow::stopRecording() {
  if (!recorder) return;
  recorder->finish();
  setRecorder(nullptr);
  updateUI();
  setFullScreen(false, nullptr);
  promptToSaveMovie();
}

void ZelGraphicsWindow::promptToSaveMovie() {
  if (!temporaryMovieURL) return;
  std::string temporary = pathOfFileUrl(*temporaryMovieURL);
  char *name = ZelApp_getName();
  ZelSavePanelOptions options{"Save Movie", "Save Movie To:", "Save", "mov", name ? name : ""};
  free(name);
  for (;;) {
    std::optional<std::string> chosen = ZelSavePanel_run(options);
    if (!chosen) break;  // cancelled: the temporary movie stays where it is
    ZelFileError error;
    if (ZelFile_move(temporary, *chosen, &error)) break;
    if (error.code == ZelFileErrorExists) {
      ZelFileError replaceError;
      if (ZelFile_replace(*chosen, temporary, &replaceError)) break;
      ZelAlert_run("The movie couldn't be saved.", replaceError.message);
      continue;  // ask again for a place
    }
    ZelAlert_run("The movie couldn't be saved.", error.message);
    break;
  }
  temporaryMovieURL.reset();
}

void ZelGraphicsWindow::close() {
  // Stopping the display refresh may run main-queue blocks, which may close this window again.
  if (isClosed || closing_) return;
  closing_ = true;
  // A display refresh still running would call into a window being taken down.
  disableTriggers();
  content_->close();
  delegate_->windowWillClose();
  window_->close();
  if (window_->isKey()) resignMainWindow();
}

// ---- Full screen -----------------------------------------------------------------------------------------------

bool ZelGraphicsWindow::setFrame(ZelWindowRect frame) {
  if (window_->styleMask() & ZelXWindowStyleTitled) frame = constrainFrameRect(frame, window_->screen());
  return window_->setFrame(frame);
}

ZelWindowRect ZelGraphicsWindow::constrainFrameRect(ZelWindowRect frame, const ZelXScreen &screen) const {
  if (!constrainToScreen || screen.id == 0) return frame;
  // Keep the top edge on the screen's visible part, as the platform keeps a title bar reachable.
  ZelWindowRect v = screen.visibleFrame;
  double top = frame.y + frame.height, visibleTop = v.y + v.height;
  if (top > visibleTop) frame.y = visibleTop - frame.height;
  return frame;
}

void ZelGraphicsWindow::setFullScreenPresentation(bool fullScreen) {
  ZelXWindow_setPresentationOptions(fullScreen ? kPresentationHidden : 0);
}

void ZelGraphicsWindow::setTitle(const char *title) {
  titleBackup = title ? title : "";
  window_->setTitle(titleBackup);
}

void ZelGraphicsWindow::startPlatformTransition(bool enter) {
  // The wait happens on a global queue; the transition itself on the main thread.
  ZelDispatch_async(ZelDispatch_getGlobalQueue(), [this, enter] {
    ZelDispatchSemaphore_wait(ZelGraphicsWindow_fullScreenTransitionSemaphore, ZEL_DISPATCH_FOREVER);
    ZelDispatch_async(ZelDispatch_getMainQueue(), [this, enter] {
      if (!ZelWindowObject_lookup(static_cast<ZelWindowObject *>(this)) || isClosed) {
        ZelDispatchSemaphore_signal(ZelGraphicsWindow_fullScreenTransitionSemaphore);
        return;
      }
      programmaticallyTransitioningFullScreen = true;
      unsigned generation = ++transitionGeneration_;
      window_->requestWindowManagerFullScreen(enter);
      if (!enter) window_->setStyleMask(styleMaskWhenWindowed);
      updateFullScreenMenu();
      // A manager that never answers must not hold every later transition.
      ZelDispatch_after(ZelGraphicsWindow_fullScreenTransitionTimeout, ZelDispatch_getMainQueue(),
                        [this, generation] {
                          if (!ZelWindowObject_lookup(static_cast<ZelWindowObject *>(this))) return;
                          if (!programmaticallyTransitioningFullScreen || generation != transitionGeneration_) return;
                          ZEL_LOG("Warning: the window manager did not finish the full-screen transition in time.");
                          isInMacFullScreenMode = window_->isWindowManagerFullScreen();
                          ZelDispatchSemaphore_signal(ZelGraphicsWindow_fullScreenTransitionSemaphore);
                          programmaticallyTransitioningFullScreen = false;
                          finishFullScreenTransition();
                        });
    });
  });
}

void ZelGraphicsWindow::setFullScreen(bool fullScreen, const ZelXScreen *screen) {
  if (fullScreen == isFullScreen()) return;
  programmaticallyResizingWindow = true;
  if (fullScreen) {
    contentRectWhenWindowed = window_->frame();
    styleMaskWhenWindowed = window_->styleMask();
    if (screen && !(*screen == window_->screen())) {
      ZelWindowRect f = window_->frame();
      window_->setFrameOrigin(screen->frame.x + 0.5 * screen->frame.width - 0.5 * f.width,
                              screen->frame.y + 0.5 * screen->frame.height - 0.5 * f.height);
    }
    if (ZelXWindow_screensHaveSeparateSpaces()) {
      isInMacFullScreenMode = true;
      window_->setStyleMask(window_->styleMask() | kResizableStyle);
      startPlatformTransition(true);
    } else {
      setFullScreenPresentation(true);
      ZelWindowSize aspect = window_->contentAspectRatio();
      window_->setStyleMask(ZelXWindowStyleBorderless);
      if (aspect.width != 0 || aspect.height != 0) window_->setContentAspectRatio(aspect);
      window_->setFrame(frameOf(window_->screen()));
      finishFullScreenTransition();
      updateFullScreenMenu();
    }
  } else if (isInMacFullScreenMode) {
    isInMacFullScreenMode = false;
    startPlatformTransition(false);
  } else {
    setFullScreenPresentation(false);
    ZelWindowSize aspect = window_->contentAspectRatio();
    window_->setStyleMask(styleMaskWhenWindowed);
    window_->setTitle(titleBackup);
    if (aspect.width != 0 || aspect.height != 0) window_->setContentAspectRatio(aspect);
    window_->setFrame(contentRectWhenWindowed);
    finishFullScreenTransition();
    updateFullScreenMenu();
  }
}

void ZelGraphicsWindow::toggleFullScreen() { setFullScreen(!isFullScreen(), nullptr); }

void ZelGraphicsWindow::cancelOperation() { setFullScreen(false, nullptr); }

void ZelGraphicsWindow::keyDown(uint16_t macKeyCode) {
  // Every other key press is swallowed.
  if (macKeyCode == ZelXWindowEscapeKeyCode && isFullScreen()) cancelOperation();
}

void ZelGraphicsWindow::finishFullScreenTransition() {
  programmaticallyResizingWindow = false;
  delegate_->windowDidResize();
  if (shouldGoFullscreen) {
    ZelDispatch_async(ZelDispatch_getMainQueue(), [this] {
      if (!ZelWindowObject_lookup(static_cast<ZelWindowObject *>(this)) || !shouldGoFullscreen) return;
      ZelXScreen screen = *shouldGoFullscreen;
      shouldGoFullscreen.reset();
      setFullScreen(true, &screen);
    });
  }
}

// ---- Aspect ratio ----------------------------------------------------------------------------------------------

ZelWindowRect ZelGraphicsWindow::liveFrame() const { return window_->liveFrame(); }

void ZelGraphicsWindow::setAspectRatio(unsigned int width, unsigned int height) {
  double w = std::max<unsigned>(width, ZelGraphicsWindowMinSize);
  double h = std::max<unsigned>(height, ZelGraphicsWindowMinSize);
  ZelWindowSize current = window_->contentAspectRatio();
  if (current.width == w && current.height == h) return;
  window_->setContentAspectRatio({w, h});

  if (!isFullScreen()) {
    ZelWindowRect live = liveFrame();
    double a = w / h;
    ZelWindowSize wanted{w, h};
    if (userResizedWindow) wanted = {live.width, live.width / a};
    ZelWindowRect max = window_->screen().visibleFrame;
    if (wanted.width > max.width || wanted.height > max.height) {
      if (a < max.width / max.height)
        wanted = {a * max.height, max.height};
      else
        wanted = {max.width, max.width / a};
    }
    ZelWindowRect frame{live.x, live.y + live.height - wanted.height, wanted.width, wanted.height};
    programmaticallyResizingWindow = true;
    setFrame(frame);
    programmaticallyResizingWindow = false;
  }
  fireUpdatedWindow();
  fireShowedWindow();
}

void ZelGraphicsWindow::unlockAspectRatio() { window_->setResizeIncrements({1, 1}); }

// ---- Properties ------------------------------------------------------------------------------------------------

void ZelGraphicsWindow::setProperties(ZelList_ZelWindowProperty properties) {
  unsigned long count = ZelListGetCount_ZelWindowProperty(properties);
  for (unsigned long i = 1; i <= count; ++i) {
    ZelWindowProperty p = ZelListGetValue_ZelWindowProperty(properties, i);
    if (ZelIsDebugEnabled()) {
      char *summary = ZelWindowProperty_getSummary(p);
      ZEL_LOG("%s", summary);
      free(summary);
    }
    switch (p.type) {
      case ZelWindowProperty_Title: setTitle(p.title ? p.title : ""); break;
      case ZelWindowProperty_FullScreen: {
        std::optional<ZelXScreen> wantedScreen;
        ZelDisplayInfo info;
        if (ZelScreen_getNSScreen(p.screen, &info))
          for (const ZelXScreen &s : ZelXWindow_getScreens())
            if (s.id == info.id) wantedScreen = s;
        bool isFull = isFullScreen(), want = p.fullScreen;
        if (want && !wantedScreen) break;
        uint32_t s = wantedScreen ? wantedScreen->id : 0, c = window_->screen().id;
        if (s != c && isFull && want) {
          setFullScreen(false, nullptr);
          if (ZelXWindow_screensHaveSeparateSpaces())
            shouldGoFullscreen = wantedScreen;
          else
            setFullScreen(true, &*wantedScreen);
        } else if (isFull != want) {
          setFullScreen(want, wantedScreen ? &*wantedScreen : nullptr);
        } else if (!isFull && wantedScreen) {
          ZelWindowRect v = wantedScreen->visibleFrame, f = window_->frame();
          window_->setFrameOrigin(v.x + 0.5 * v.width - 0.5 * f.width, v.y + 0.5 * v.height - 0.5 * f.height);
        }
        break;
      }
      case ZelWindowProperty_Position: {
        ZelWindowRect point{(double)p.left, (double)p.top, 0, 0};
        if (p.unit == ZelCoordinateUnit_Pixels) point = window_->convertRectFromBacking(point);
        double H = ZelXWindow_getPrimaryScreenHeight();
        if (isFullScreen()) {
          contentRectWhenWindowed.x = point.x;
          contentRectWhenWindowed.y = H - contentRectWhenWindowed.height - point.y;
        } else {
          window_->setFrameOrigin(point.x, H - window_->frame().height - point.y);
        }
        break;
      }
      case ZelWindowProperty_Size: {
        ZelWindowRect size{0, 0, (double)p.width, (double)p.height};
        if (p.unit == ZelCoordinateUnit_Pixels) size = window_->convertRectFromBacking(size);
        maintainsPixelSizeWhenBackingChanges = p.unit == ZelCoordinateUnit_Pixels;
        if (isFullScreen()) {
          contentRectWhenWindowed.width = size.width;
          contentRectWhenWindowed.height = size.height;
        } else {
          ZelWindowRect content = window_->frame();
          content.y += content.height - size.height;
          content.width = size.width;
          content.height = size.height;
          constrainToScreen = false;
          if (!setFrame(content))
            ZEL_LOG("Error: Couldn't change window size to %lldx%lld: %s", (long long)p.width, (long long)p.height,
                    "each side must be between 1 and 32767 pixels");
          constrainToScreen = true;
        }
        break;
      }
      case ZelWindowProperty_AspectRatio: {
        if (p.aspectRatio < 0.0001 || p.aspectRatio > 10000 || std::isnan(p.aspectRatio)) {
          ZEL_LOG("Error: Couldn't change window aspect ratio to %g since it's unrealistically narrow.", p.aspectRatio);
          break;
        }
        unsigned int w = (unsigned int)window_->frame().width;
        setAspectRatio(w, (unsigned int)(w / p.aspectRatio));
        break;
      }
      case ZelWindowProperty_AspectRatioReset: unlockAspectRatio(); break;
      case ZelWindowProperty_Resizable:
        window_->setZoomEnabled(p.resizable);
        if (isFullScreen()) {
          styleMaskWhenWindowed = p.resizable ? styleMaskWhenWindowed | kResizableStyle
                                              : styleMaskWhenWindowed & ~kResizableStyle;
        } else {
          uint64_t mask = window_->styleMask();
          window_->setStyleMask(p.resizable ? mask | kResizableStyle : mask & ~kResizableStyle);
        }
        break;
      case ZelWindowProperty_Cursor:
        cursor = p.cursor;
        view_->resetCursorRects();
        break;
      default: break;  // interactions and unknown properties
    }
  }
}
