#include "library/ZelWindowOpenGl.h"

#include <cstdlib>
#include <map>

#include "library/ZelGraphicsWindow.h"
#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelRuntime.h"

const char *ZelWindow__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelWindow\",\n"
    "  \"dependencies\" : [ \"AppKit.framework\", \"ZelGraphicsWindow\", \"ZelWindowTextInternal\" ]\n"
    "}";

namespace {

ZelGraphicsWindow *windowOf(ZelWindowOpenGl handle) {
  return static_cast<ZelGraphicsWindow *>(static_cast<ZelWindowObject *>(handle));
}

bool isAlive(ZelGraphicsWindow *window) {
  return ZelWindowObject_lookup(static_cast<ZelWindowObject *>(window)) != nullptr;
}

// The latest alpha animation of each window (main thread): a newer one takes over from an older one.
std::map<ZelGraphicsWindow *, unsigned> &animations() {
  static auto *a = new std::map<ZelGraphicsWindow *, unsigned>;
  return *a;
}

constexpr double kAnimationStep = 1 / 60.;

// Animates the window's alpha to `target` over `seconds`, then runs `completion` on the main thread. An
// animation taken over by a newer one ends at once, and its completion still runs. Main thread.
void animateAlpha(ZelGraphicsWindow *window, double target, double seconds, std::function<void()> completion) {
  unsigned generation = ++animations()[window];
  ZelXWindow *platform = window->platformWindow();
  double from = platform->alphaValue(), start = ZelLogGetElapsedTime();
  auto step = std::make_shared<std::function<void()>>();
  // The pending timer block holds the step; the step itself only knows it weakly.
  std::weak_ptr<std::function<void()>> weakStep = step;
  *step = [window, target, generation, from, start, seconds, completion, weakStep] {
    // The window went while fading in (fade-outs hold a reference, and fade-ins complete with nothing).
    if (!isAlive(window)) return;
    if (animations()[window] != generation) {
      completion();
      return;
    }
    double t = seconds > 0 ? (ZelLogGetElapsedTime() - start) / seconds : 1;
    if (t > 1) t = 1;
    window->platformWindow()->setAlphaValue(from + (target - from) * t);
    if (t >= 1) {
      completion();
      return;
    }
    if (auto again = weakStep.lock())
      ZelDispatch_after(kAnimationStep, ZelDispatch_getMainQueue(), [again] { (*again)(); });
  };
  // The first change comes a step later, so the alpha starts where it stands.
  ZelDispatch_after(kAnimationStep, ZelDispatch_getMainQueue(), [step] { (*step)(); });
}

// Holds the window until the queued work has run.
void onMainLater(ZelGraphicsWindow *window, std::function<void(ZelGraphicsWindow *)> work) {
  ZelRetain(window);
  ZelDispatch_async(ZelDispatch_getMainQueue(), [window, work] {
    work(window);
    ZelRelease(window);
  });
}

}  // namespace

extern "C" ZelWindowOpenGl ZelWindowOpenGl_make(void (*initCallback)(void *, float),
                                                void (*updateBackingCallback)(void *, float),
                                                void (*resizeCallback)(void *, unsigned int, unsigned int),
                                                ZelIoSurface (*drawCallback)(void *), void *userData) {
  ZelCompositionState *state = zelCopyCompositionStateFromThreadLocalStorage();
  ZelGraphicsWindow *window = nullptr;
  ZelApp_executeOnMainThread([&] {
    if (state) zelAddCompositionStateToThreadLocalStorage(state);
    ZelApp_init(true);
    window = ZelGraphicsWindow::make(initCallback, updateBackingCallback, resizeCallback, drawCallback, userData);
    if (window) {
      window->setCompositionUid(state ? zelGetCompositionUniqueIdentifier(state) : 0);
      ZelXWindow *platform = window->platformWindow();
      platform->setAlphaValue(0);
      if (auto *splash = static_cast<ZelXWindow *>(ZelApp_splashWindow)) {
        platform->orderBelow(splash->xid());
        platform->makeKeyWindow();
      } else {
        platform->makeKeyAndOrderFront();  // which makes it key too
      }
      animateAlpha(window, 1, ZelApp_windowFadeSeconds, [] {});
    }
    if (state) zelRemoveCompositionStateFromThreadLocalStorage();
  });
  free(state);
  if (!window) return nullptr;
  ZelRegisterF(static_cast<ZelWindowObject *>(window), ZelWindowOpenGl_destroy, __FILE__, __LINE__, __func__,
               "window");
  return static_cast<ZelWindowObject *>(window);
}

extern "C" void ZelWindowOpenGl_enableTriggers(ZelWindowOpenGl handle, void (*updatedWindow)(ZelRenderedLayers)) {
  if (handle) windowOf(handle)->enableUpdatedWindowTrigger(updatedWindow);
}

extern "C" void ZelWindowOpenGl_enableTriggers_deprecated(ZelWindowOpenGl handle,
                                                          void (*showedWindow)(ZelWindowReference),
                                                          void (*requestedFrame)(ZelReal)) {
  if (handle) windowOf(handle)->enableShowedWindowTrigger(showedWindow, requestedFrame);
}

extern "C" void ZelWindowOpenGl_disableTriggers(ZelWindowOpenGl handle) {
  if (handle) windowOf(handle)->disableTriggers();
}

extern "C" void ZelWindowOpenGl_redraw(ZelWindowOpenGl handle) {
  if (handle) windowOf(handle)->draw();
}

extern "C" void ZelWindowOpenGl_setProperties(ZelWindowOpenGl handle, ZelList_ZelWindowProperty properties) {
  if (!handle) return;
  ZelApp_executeOnMainThread([&] { windowOf(handle)->setProperties(properties); });
}

extern "C" void ZelWindowOpenGl_setAspectRatio(ZelWindowOpenGl handle, unsigned int width, unsigned int height) {
  if (!handle) return;
  onMainLater(windowOf(handle), [width, height](ZelGraphicsWindow *w) { w->setAspectRatio(width, height); });
}

extern "C" void ZelWindowOpenGl_unlockAspectRatio(ZelWindowOpenGl handle) {
  if (!handle) return;
  onMainLater(windowOf(handle), [](ZelGraphicsWindow *w) { w->unlockAspectRatio(); });
}

void ZelWindowOpenGl_close(ZelWindowOpenGl handle, std::function<void()> completion) {
  if (!completion) {
    ZEL_LOG("Error: no completion given for closing a window.");
    completion = [] {};
  }
  if (!handle) {
    ZelDispatch_after(ZelApp_windowFadeSeconds, ZelDispatch_getMainQueue(), completion);
    return;
  }
  ZelGraphicsWindow *window = windowOf(handle);
  // The window outlives the fade even when the caller lets go of it at once.
  ZelRetain(window);
  ZelApp_executeOnMainThread([&] {
    auto finish = [window, completion] {
      window->close();
      ZelRelease(window);
      completion();
    };
    if (window->isFullScreen())
      finish();
    else
      animateAlpha(window, 0, ZelApp_windowFadeSeconds, finish);
  });
}

extern "C" void ZelWindowOpenGl_destroy(void *handle) {
  ZelGraphicsWindow *window = windowOf(handle);
  ZelApp_executeOnMainThread([window] {
    // Closed while whole: stopping its display refresh may run main-queue blocks that still reach it.
    window->close();
    animations().erase(window);
    delete window;
  });
}
