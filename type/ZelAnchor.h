#pragma once
// Which point of a text or layer sits at its position: horizontal alignment in bits 0-1, vertical in bits 2-3.

#include <stdint.h>

#include "type/ZelHorizontalAlignment.h"
#include "type/ZelPoint2d.h"
#include "type/ZelVerticalAlignment.h"

struct json_object;

typedef int64_t ZelAnchor;
typedef const struct ZelList_ZelAnchor_struct *ZelList_ZelAnchor;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelAnchor__moduleDetails;

ZelAnchor ZelAnchor_make(ZelHorizontalAlignment horizontal, ZelVerticalAlignment vertical);
ZelAnchor ZelAnchor_makeCentered(void);
ZelHorizontalAlignment ZelAnchor_getHorizontal(ZelAnchor anchor);
ZelVerticalAlignment ZelAnchor_getVertical(ZelAnchor anchor);

ZelAnchor ZelAnchor_makeFromJson(struct json_object *js);
// Why the JSON does not read as an anchor (malloc'd), or NULL: "horizontal[-vertical]" alignment names,
// or an object of the two alignments (each optional).
char *ZelAnchor_getJsonProblem(struct json_object *js);
struct json_object *ZelAnchor_getJson(ZelAnchor value);
ZelAnchor ZelAnchor_makeFromString(const char *text);
char *ZelAnchor_getString(ZelAnchor value);
char *ZelAnchor_getSummary(ZelAnchor value);
void ZelAnchor_retain(ZelAnchor value);
void ZelAnchor_release(ZelAnchor value);
bool ZelAnchor_areEqual(ZelAnchor a, ZelAnchor b);
bool ZelAnchor_isLessThan(ZelAnchor a, ZelAnchor b);
ZelPoint2d ZelAnchor_getOffset(ZelAnchor anchor);
// A new list of the nine anchors, left to right within top, center, bottom.
ZelList_ZelAnchor ZelAnchor_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
