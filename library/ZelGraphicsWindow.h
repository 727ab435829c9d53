#pragma once
// The graphics window: the window in which a composition shows the frames it renders. Its content (the
// graphics view and its layer) calls the owner's four callbacks; the window tells its owner through three
// trigger functions when it was resized, moved or shown, and when the display wants a frame. While it is
// the main window it installs File, View and Window menus. It goes full screen through the window manager
// when one runs (serialised across windows by the transition semaphore), else borderless on its screen,
// and it takes settings from window-property lists.
//
// Threads: make, the menus, the full-screen, aspect-ratio and property operations, close and destruction
// run on the main thread. draw, the enabling operations and disableTriggers may be called on any thread;
// so may the window-reference queries (ZelWindowObject). Coordinates are the window layer's (points, y
// upwards, origin at the primary screen's bottom-left; see platform/window/ZelXWindow.h).
//
// Seams for the modules that build on the window:
//   - ZelGraphicsWindowContent: the layer (drawing, display refresh, viewport). By default a window gets
//     the graphics layer (library/ZelGraphicsLayer.h), which draws the owner's frames;
//     ZelGraphicsWindow_makeBasicContent makes one that only calls the init callback and runs the display
//     refresh for requestedFrame. The content view (library/ZelGraphicsView.h) holds it and adds the
//     cursor, touches and gestures.
//   - ZelGraphicsWindowRecorder: the movie recorder of the File menu's recording item (the window recorder,
//     library/ZelWindowRecorder, unless tests install another maker); the layer hands it frames through
//     recordFrame and recordCurrentSurface.
//   - file drags: library/ZelGraphicsWindowDrag.cc.

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "library/ZelTriggerSet.h"
#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/window/ZelWindowObject.h"
#include "platform/window/ZelXWindow.h"
#include "type/ZelCursor.h"
#include "type/ZelDragEvent.h"
#include "type/ZelReal.h"
#include "type/ZelWindowProperty.h"
#include "type/ZelWindowReference.h"

typedef struct ZelIoSurfaceObject *ZelIoSurface;
typedef struct ZelRenderedLayers_struct *ZelRenderedLayers;
class ZelDraggingInfo;
class ZelXdndTarget;

extern "C" {
extern const char *ZelGraphicsWindow__moduleDetails;
// The smallest content width and height, in points.
extern const int32_t ZelGraphicsWindowMinSize;
// Made with a count of 1 before main; one programmatic platform full-screen transition at a time.
void ZelGraphicsWindow_init(void);
}
extern ZelDispatchSemaphore ZelGraphicsWindow_fullScreenTransitionSemaphore;
// How long a platform transition may take before the window stops waiting for the window manager's
// answer, reconciles its state with what the manager reports and lets the next transition go (seconds).
extern double ZelGraphicsWindow_fullScreenTransitionTimeout;

class ZelGraphicsWindow;

struct ZelGraphicsWindowCallbacks {
  void (*initCallback)(void *userData, float backingScaleFactor) = nullptr;
  void (*updateBackingCallback)(void *userData, float backingScaleFactor) = nullptr;
  void (*resizeCallback)(void *userData, unsigned int width, unsigned int height) = nullptr;
  ZelIoSurface (*drawCallback)(void *userData) = nullptr;
  void *userData = nullptr;
};

// The content view and its layer, as the window uses them.
class ZelGraphicsWindowContent {
 public:
  virtual ~ZelGraphicsWindowContent() = default;
  // Asks for one frame (the request may be dropped). Any thread.
  virtual void draw() = 0;
  // Starts the display refresh, which calls requestedFrame (may be NULL) at every refresh. Any thread.
  virtual void enableDisplayRefresh(void (*requestedFrame)(ZelReal)) = 0;
  // Stops it and returns once requestedFrame no longer runs; nothing when it is not running. Any thread.
  virtual void disableDisplayRefresh() = 0;
  virtual void setContentsScale(float scale) = 0;
  // No more drawing; the display refresh stops. Main thread.
  virtual void close() = 0;
  // The window was exposed or resized. Main thread.
  virtual void setNeedsDisplay() {}
  // The server lost what the window showed (an exposure, or a resize it has applied): shows the last frame
  // again, without asking the owner, when it was drawn at the window's present size. Main thread.
  virtual void presentAgain() {}
  // The backing scale may have changed (the content view passes the platform's notice on).
  virtual void viewDidChangeBackingProperties() {}
  // The part of the view the rendered image covers, in backing pixels (y upwards); false while the view
  // has none of its own, which means the whole view. Any thread.
  virtual bool getViewport(ZelWindowRect &pixels) const { return false; }
  // A recording starts: calls `record` with the surface shown now, on the drawing thread (so that the surface
  // cannot go back to the pool meanwhile), without waiting for it; nothing when no surface is shown. Main
  // thread. Every later frame goes to ZelGraphicsWindow::recordFrame.
  virtual void recordCurrentSurface(std::function<void(ZelIoSurface)> record) {}
};
// Makes the content while the window is being made; it must call initCallback with the scale.
using ZelGraphicsWindowContentMaker = std::unique_ptr<ZelGraphicsWindowContent> (*)(
    ZelGraphicsWindow *window, const ZelGraphicsWindowCallbacks &callbacks, float backingScaleFactor);
// NULL installs the graphics layer again.
void ZelGraphicsWindow_setContentMaker(ZelGraphicsWindowContentMaker maker);
std::unique_ptr<ZelGraphicsWindowContent> ZelGraphicsWindow_makeBasicContent(ZelGraphicsWindow *window,
                                                                              const ZelGraphicsWindowCallbacks &c,
                                                                              float backingScaleFactor);

class ZelGraphicsWindowRecorder {
 public:
  virtual ~ZelGraphicsWindowRecorder() = default;
  // Records one frame the layer is about to show. The drawing thread.
  virtual void saveImage(ZelIoSurface surface) = 0;
  // Drains and closes the movie; later frames are ignored. Main thread.
  virtual void finish() = 0;
};
// A recorder of the window into the movie at `path`, or NULL when it cannot start.
using ZelGraphicsWindowRecorderMaker = std::shared_ptr<ZelGraphicsWindowRecorder> (*)(ZelGraphicsWindow *window,
                                                                                     const std::string &path);
// NULL installs the window recorder (ZelWindowRecorder) again.
void ZelGraphicsWindow_setRecorderMaker(ZelGraphicsWindowRecorderMaker maker);

class ZelGraphicsWindowDelegate;
class ZelGraphicsView;

class ZelGraphicsWindow final : public ZelWindowObject {
 public:
  // The platform's style bits of a new window: titled, miniaturizable, resizable; no close box.
  static constexpr uint64_t kDefaultStyleMask = 13;
  static constexpr uint64_t kResizableStyle = 8;
  // Tags of the View menu's top-level item and of its full-screen item.
  static constexpr long kViewMenuTag = 1000, kFullScreenItemTag = 1001;

  // A new window (not yet shown): ZelGraphicsWindowDefaultWidth × 768 points at the main screen's origin,
  // titled with the application's name. NULL when the platform refuses (no X server); no callback is
  // called then. Main thread.
  static ZelGraphicsWindow *make(void (*initCallback)(void *, float), void (*updateBackingCallback)(void *, float),
                                 void (*resizeCallback)(void *, unsigned int, unsigned int),
                                 ZelIoSurface (*drawCallback)(void *), void *userData);
  // Main thread; the window must be closed first (it closes itself otherwise).
  ~ZelGraphicsWindow();
  ZelGraphicsWindow(const ZelGraphicsWindow &) = delete;
  ZelGraphicsWindow &operator=(const ZelGraphicsWindow &) = delete;

  // Window-reference queries.
  ZelWindowRect contentRectCached() const override;
  float backingScaleFactorCached() const override { return backingScaleFactorCached_.load(); }
  ZelWindowRect convertRectToBacking(ZelWindowRect rect) const override;
  bool isFullScreen() override;
  void addDragCallbacks(ZelDragTrigger entered, ZelDragTrigger movedTo, ZelDragTrigger completed,
                        ZelDragTrigger exited) override;
  void removeDragCallbacks(ZelDragTrigger entered, ZelDragTrigger movedTo, ZelDragTrigger completed,
                           ZelDragTrigger exited) override;

  // Drawing and triggers (any thread).
  void draw();
  void enableUpdatedWindowTrigger(void (*updatedWindow)(ZelRenderedLayers));
  void enableShowedWindowTrigger(void (*showedWindow)(ZelWindowReference), void (*requestedFrame)(ZelReal));
  void disableTriggers();

  // Main window and menus (main thread).
  bool canBecomeMainWindow() const { return true; }
  bool canBecomeKeyWindow() const { return true; }
  void makeKeyAndOrderFront();
  void becomeMainWindow();
  void resignMainWindow();
  // Undoes the window's menu installation, once (main thread).
  void putMenuBack();
  void updateFullScreenMenu();
  void updateUI();

  // Recording (main thread).
  // The layer hands every surface it is about to show here; to the recorder while one runs. The drawing thread.
  void recordFrame(ZelIoSurface surface);
  void toggleRecording();
  void stopRecording();
  void promptToSaveMovie();

  void close();

  // Full screen, aspect ratio and properties (main thread).
  void setFullScreen(bool fullScreen, const ZelXScreen *screen);
  void toggleFullScreen();
  void cancelOperation();
  void keyDown(uint16_t macKeyCode);
  void finishFullScreenTransition();
  void setFullScreenPresentation(bool fullScreen);
  void setTitle(const char *title);
  void setAspectRatio(unsigned int width, unsigned int height);
  void unlockAspectRatio();
  ZelWindowRect liveFrame() const;
  ZelWindowRect constrainFrameRect(ZelWindowRect frame, const ZelXScreen &screen) const;
  void setProperties(ZelList_ZelWindowProperty properties);
  void setCompositionUid(uint64_t uid) { compositionUid = uid; }

  ZelXWindow *platformWindow() const { return window_.get(); }
  ZelGraphicsWindowContent *content() const { return content_.get(); }
  // The content view: cursor, touches, gestures and the viewport as the mouse reads it.
  ZelGraphicsView *contentView() const { return view_.get(); }
  ZelGraphicsWindowDelegate *privateDelegate() const { return delegate_.get(); }

  // State (main thread unless noted).
  void setContentRectCached(ZelWindowRect rect);              // any thread
  void setBackingScaleFactorCached(float scale) { backingScaleFactorCached_ = scale; }  // any thread
  ZelAppMenuRef oldMenu;
  bool isClosed = false;
  std::shared_ptr<ZelGraphicsWindowRecorder> recorder;
  std::optional<std::string> temporaryMovieURL;  // a file URL
  bool programmaticallyResizingWindow = false;
  bool programmaticallyTransitioningFullScreen = false;
  bool userResizedWindow = false;
  std::atomic<bool> isInMacFullScreenMode{false};
  ZelCursor cursor = ZelCursor_Pointer;
  std::atomic<bool> maintainsPixelSizeWhenBackingChanges{false};
  std::string titleBackup;
  uint64_t styleMaskWhenWindowed = kDefaultStyleMask;
  ZelWindowRect contentRectWhenWindowed;
  uint64_t compositionUid = 0;
  std::atomic<void (*)(ZelRenderedLayers)> updatedWindow{nullptr};
  std::atomic<void (*)(ZelWindowReference)> showedWindow{nullptr};
  std::atomic<void (*)(ZelReal)> requestedFrame{nullptr};
  bool constrainToScreen = true;
  std::optional<ZelXScreen> shouldGoFullscreen;

  // File drags (library/ZelGraphicsWindowDrag.cc). Add and remove run on any thread, the dragging
  // methods on the main thread; each fires its trigger set synchronously on the set's queue.
  using DragTriggerSet = ZelTriggerSet<ZelDragEvent, void *>;
  void initDrag();
  void registerForDraggedFileNames();
  void addDragEnteredCallback(ZelDragTrigger entered, ZelDragTrigger movedTo, ZelDragTrigger completed,
                              ZelDragTrigger exited);
  void removeDragEnteredCallback(ZelDragTrigger entered, ZelDragTrigger movedTo, ZelDragTrigger completed,
                                 ZelDragTrigger exited);
  bool makeDragEvent(ZelDragEvent *event, const ZelDraggingInfo &sender);
  int draggingEntered(const ZelDraggingInfo &sender);
  int draggingUpdated(const ZelDraggingInfo &sender);
  bool performDragOperation(const ZelDraggingInfo &sender);
  void draggingExited(const ZelDraggingInfo &sender);
  DragTriggerSet *dragEntered = nullptr, *dragMovedTo = nullptr, *dragCompleted = nullptr, *dragExited = nullptr;

  // Fires updatedWindow (a new empty rendered-layers record naming this window) and showedWindow.
  void fireUpdatedWindow();
  void fireShowedWindow();

 private:
  friend class ZelGraphicsWindowDelegate;
  ZelGraphicsWindow() = default;
  bool setFrame(ZelWindowRect frame);  // constrained to the screen for titled windows
  void setRecorder(std::shared_ptr<ZelGraphicsWindowRecorder> r);
  void startPlatformTransition(bool enter);

  std::unique_ptr<ZelGraphicsWindowDelegate> delegate_;
  std::unique_ptr<ZelXWindow> window_;
  std::unique_ptr<ZelGraphicsWindowContent> content_;
  // The recorder as the drawing thread sees it; a copy keeps it alive through a frame that races its end.
  mutable std::mutex frameRecorderMutex_;
  std::shared_ptr<ZelGraphicsWindowRecorder> frameRecorder_;
  std::unique_ptr<ZelGraphicsView> view_;
  std::shared_ptr<ZelAppMenu> recordMenu_;
  mutable std::mutex contentRectMutex_;
  ZelWindowRect contentRectCached_;
  std::atomic<float> backingScaleFactorCached_{1};
  std::atomic<bool> triggersEnabled_{false};
  bool closing_ = false;  // main thread
  bool menuInstalled_ = false;  // main thread
  void finiDrag();
  class DragDestination;
  DragDestination *dragDestination_ = nullptr;
  ZelXdndTarget *dragTarget_ = nullptr;
  unsigned transitionGeneration_ = 0;
};
