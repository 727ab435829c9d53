#include "library/ZelWindowText.h"

#include <cstdlib>
#include <string>

#include "library/ZelWindowTextInternal.h"
#include "platform/app/ZelApp.h"
#include "platform/dispatch/ZelDispatch.h"
#include "platform/heap/ZelHeap.h"
#include "platform/runtime/ZelRuntime.h"

namespace {

ZelWindowTextInternal *internal(ZelWindowText window) { return static_cast<ZelWindowTextInternal *>(window); }

}  // namespace

extern "C" ZelWindowText ZelWindowText_make(void) {
  ZelCompositionState *state = zelCopyCompositionStateFromThreadLocalStorage();
  ZelWindowTextInternal *window = nullptr;
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [&] {
    if (state) zelAddCompositionStateToThreadLocalStorage(state);
    ZelApp_init(true);
    window = ZelWindowTextInternal::init();
    if (window) {
      window->orderFrontOrBelowSplash();
      window->makeKeyWindow();
      window->fadeTo(1.0, ZelApp_windowFadeSeconds);
    }
    if (state) zelRemoveCompositionStateFromThreadLocalStorage();
  });
  free(state);
  if (!window) return nullptr;
  ZelRegister(window, ZelWindowText_destroy);
  return window;
}

extern "C" void ZelWindowText_enableTriggers(ZelWindowText window, void (*typedLine)(ZelText),
                                             void (*typedWord)(ZelText), void (*typedCharacter)(ZelText)) {
  if (!window) return;
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [=] {
    internal(window)->enableTriggersWithTypedLine(typedLine, typedWord, typedCharacter);
  });
}

extern "C" void ZelWindowText_disableTriggers(ZelWindowText window) {
  if (!window) return;
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [=] { internal(window)->disableTriggers(); });
}

extern "C" void ZelWindowText_appendLine(ZelWindowText window, const char *text) {
  if (!window) return;
  std::string line = text ? text : "";
  ZelRetain(window);
  ZelDispatch_async(ZelDispatch_getMainQueue(), [window, line = std::move(line)] {
    internal(window)->appendLine(line.c_str());
    ZelRelease(window);
  });
}

extern "C" void ZelWindowText_close(ZelWindowText window) {
  if (!window) return;
  ZelRetain(window);
  ZelDispatch_sync(ZelDispatch_getMainQueue(), [=] {
    ZelWindowTextInternal *w = internal(window);
    if (w->isFullScreen()) {
      w->close();
      ZelRelease(window);
      return;
    }
    w->fadeTo(0, ZelApp_windowFadeSeconds, [=] {
      w->close();
      ZelRelease(window);
    });
  });
}

extern "C" void ZelWindowText_destroy(ZelWindowText window) {
  if (!window) return;
  ZelApp_executeOnMainThread([=] { delete internal(window); });
}
