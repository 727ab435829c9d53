#pragma once
// The console window's C interface, for console node classes. A ZelWindowText is the window object,
// registered with the heap and returned with a count of zero: the caller retains it and releases it when
// done; closing only hides it. make, enableTriggers, disableTriggers and close wait for the main thread
// and must be called from another thread; appendLine may be called from any thread.

#include "type/ZelText.h"

typedef void *ZelWindowText;

#ifdef __cplusplus
extern "C" {
#endif

// A new console window, fading in; NULL when no display can be reached.
ZelWindowText ZelWindowText_make(void);
// The typed line, word and character triggers; each is given a new text with a count of zero, on the
// main thread.
void ZelWindowText_enableTriggers(ZelWindowText window, void (*typedLine)(ZelText), void (*typedWord)(ZelText),
                                  void (*typedCharacter)(ZelText));
void ZelWindowText_disableTriggers(ZelWindowText window);
// Appends the UTF-8 text (NULL as the empty text) and a line end, later, on the main thread.
void ZelWindowText_appendLine(ZelWindowText window, const char *text);
// Fades the window out (at once when full screen) and hides it.
void ZelWindowText_close(ZelWindowText window);
// The heap's deallocator: frees the window on the main thread.
void ZelWindowText_destroy(ZelWindowText window);

#ifdef __cplusplus
}
#endif
