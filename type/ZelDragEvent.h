#pragma once
// An in-progress or completed file drag onto a graphics window: where in the window it is (composition
// coordinates) and which files it carries (normalised file URLs, in the order the drag lists them).
// Passed by value; the record holds its URL list by reference.

#include <stdbool.h>

#include "type/ZelPoint2d.h"
#include "type/ZelText.h"
#include "type/ZelUrl.h"

struct json_object;

typedef struct ZelDragEvent {
  ZelPoint2d position;
  ZelList_ZelUrl urls;  // may be NULL
  char reserved[42];    // always zero
} ZelDragEvent;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelDragEvent__moduleDetails;

// Stores the list as it is (not retained).
ZelDragEvent ZelDragEvent_make(ZelPoint2d position, ZelList_ZelUrl urls);
// A missing "position" reads as (0, 0), missing "urls" as NULL.
ZelDragEvent ZelDragEvent_makeFromJson(struct json_object *js);
// "urls" only when the list is not NULL.
struct json_object *ZelDragEvent_getJson(ZelDragEvent value);
ZelDragEvent ZelDragEvent_makeFromString(const char *text);
char *ZelDragEvent_getString(ZelDragEvent value);
// "x,y<br>" and the list's summary.
char *ZelDragEvent_getSummary(ZelDragEvent value);
bool ZelDragEvent_areEqual(ZelDragEvent a, ZelDragEvent b);
// By position, then by URL list (NULL first).
bool ZelDragEvent_isLessThan(ZelDragEvent a, ZelDragEvent b);
void ZelDragEvent_retain(ZelDragEvent value);
void ZelDragEvent_release(ZelDragEvent value);

#ifdef __cplusplus
}
#endif
