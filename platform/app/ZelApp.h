#pragma once
// The app glue that modules call: main-thread execution, composition-fini callbacks, the working
// directory and the default window width.

#include <stdint.h>

#include <functional>

extern "C" {

// Runs the block on the main thread and returns after it finished (inline when called on the main thread).
void ZelApp_executeOnMainThread(const std::function<void()> &block);
// The function runs once when the composition finishes.
void ZelAddCompositionFiniCallback(void (*callback)(void));
// Runs (and forgets) every registered fini callback, in registration order.
void ZelApp_runCompositionFiniCallbacks(void);
// The composition's working directory, borrowed.
const char *ZelGetWorkingDirectory(void);
// Sets it; NULL goes back to the process's current directory.
void ZelApp_setWorkingDirectory(const char *path);
// The default width in points of a graphics window; also the unit-to-point scale of text and layers.
extern int32_t ZelGraphicsWindowDefaultWidth;

}
