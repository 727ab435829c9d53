#pragma once
// A reference to one of the composition's graphics windows: the window object's address (NULL for none).
// Its queries answer the window's content size, aspect ratio, focus and full-screen state, and register
// its file-drag triggers. An address that names no live window (one read from JSON, or a window that has
// gone) is treated as no window.

#include <stdbool.h>
#include <stdint.h>

struct json_object;
struct ZelDragEvent;

typedef void *ZelWindowReference;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelWindowReference__moduleDetails;

ZelWindowReference ZelWindowReference_make(void *window);
// Waits for the main thread: the content in backing pixels (truncated) and the backing scale factor;
// 0, 0 and 0 without a window. Any output may be NULL.
void ZelWindowReference_getContentSize(ZelWindowReference window, int64_t *width, int64_t *height,
                                       float *backingScaleFactor);
// Width / height of the content size (NaN without a window).
double ZelWindowReference_getAspectRatio(ZelWindowReference window);
// Whether the window is the application's main window.
bool ZelWindowReference_isFocused(ZelWindowReference window);
bool ZelWindowReference_isFullscreen(ZelWindowReference window);
void ZelWindowReference_addDragCallbacks(ZelWindowReference window, void (*dragEntered)(struct ZelDragEvent),
                                         void (*dragMovedTo)(struct ZelDragEvent),
                                         void (*dragCompleted)(struct ZelDragEvent),
                                         void (*dragExited)(struct ZelDragEvent));
void ZelWindowReference_removeDragCallbacks(ZelWindowReference window, void (*dragEntered)(struct ZelDragEvent),
                                            void (*dragMovedTo)(struct ZelDragEvent),
                                            void (*dragCompleted)(struct ZelDragEvent),
                                            void (*dragExited)(struct ZelDragEvent));

// JSON: null without a window, else {"pointer": address}. Reading gives NULL for an address that names no
// live window.
ZelWindowReference ZelWindowReference_makeFromJson(struct json_object *js);
// Why the JSON does not read as a window reference (malloc'd), or NULL: null, or an object whose integer
// "pointer", when there, names a live window (0 for none).
char *ZelWindowReference_getJsonProblem(struct json_object *js);
struct json_object *ZelWindowReference_getJson(ZelWindowReference window);
struct json_object *ZelWindowReference_getInterprocessJson(ZelWindowReference window);
ZelWindowReference ZelWindowReference_makeFromString(const char *text);
char *ZelWindowReference_getString(ZelWindowReference window);
char *ZelWindowReference_getInterprocessString(ZelWindowReference window);
char *ZelWindowReference_getSummary(ZelWindowReference window);
void ZelWindowReference_retain(ZelWindowReference window);
void ZelWindowReference_release(ZelWindowReference window);

#ifdef __cplusplus
}
#endif
