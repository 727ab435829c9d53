#pragma once
// An axis-aligned rectangle given by its centre and its size (width in x, height in y).

#include "type/ZelPoint2d.h"

struct json_object;

typedef struct ZelRectangle {
  ZelPoint2d center;
  ZelPoint2d size;
} ZelRectangle;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelRectangle__moduleDetails;

ZelRectangle ZelRectangle_makeFromJson(struct json_object *js);
struct json_object *ZelRectangle_getJson(ZelRectangle value);
ZelRectangle ZelRectangle_makeFromString(const char *text);
char *ZelRectangle_getString(ZelRectangle value);
char *ZelRectangle_getSummary(ZelRectangle value);
void ZelRectangle_retain(ZelRectangle value);
void ZelRectangle_release(ZelRectangle value);
bool ZelRectangle_areEqual(ZelRectangle a, ZelRectangle b);
bool ZelRectangle_isLessThan(ZelRectangle a, ZelRectangle b);
bool ZelRectangle_isPointInside(ZelRectangle rectangle, ZelPoint2d point);
ZelRectangle ZelRectangle_intersection(ZelRectangle a, ZelRectangle b);
ZelRectangle ZelRectangle_union(ZelRectangle a, ZelRectangle b);

// The rectangle whose top-left corner (y downwards) is `topLeft`, in float arithmetic.
static inline ZelRectangle ZelRectangle_makeTopLeft(ZelPoint2d topLeft, float width, float height) {
  ZelRectangle r;
  r.center.x = topLeft.x + width / 2;
  r.center.y = topLeft.y + height / 2;
  r.size.x = width;
  r.size.y = height;
  return r;
}

#ifdef __cplusplus
}
#endif
