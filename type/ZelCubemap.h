#pragma once
// Cubemaps: six images, one per face of a cube (each may be NULL), so that a cube can be textured from
// one value. A cubemap never changes once made.

#include "type/ZelImage.h"

struct json_object;

struct ZelCubemap_struct {
  ZelImage front, left, right, back, top, bottom;  // each retained
};
typedef struct ZelCubemap_struct *ZelCubemap;

extern "C" {

extern const char *ZelCubemap__moduleDetails;

// A new cubemap (count zero) holding the six images.
ZelCubemap ZelCubemap_makeFromImages(ZelImage front, ZelImage left, ZelImage right, ZelImage back, ZelImage top,
                                     ZelImage bottom);
// The faces, lent (NULL for a NULL cubemap).
ZelImage ZelCubemap_getFront(ZelCubemap cubemap);
ZelImage ZelCubemap_getLeft(ZelCubemap cubemap);
ZelImage ZelCubemap_getRight(ZelCubemap cubemap);
ZelImage ZelCubemap_getBack(ZelCubemap cubemap);
ZelImage ZelCubemap_getTop(ZelCubemap cubemap);
ZelImage ZelCubemap_getBottom(ZelCubemap cubemap);
void ZelCubemap_free(void *cubemap);

// Forms. Any JSON, even none, gives a cubemap (missing faces are NULL). A NULL cubemap's JSON is JSON
// null and its summary "No cubemap".
ZelCubemap ZelCubemap_makeFromJson(struct json_object *js);
struct json_object *ZelCubemap_getJson(ZelCubemap cubemap);
char *ZelCubemap_getSummary(ZelCubemap cubemap);
ZelCubemap ZelCubemap_makeFromString(const char *text);
char *ZelCubemap_getString(ZelCubemap cubemap);
void ZelCubemap_retain(ZelCubemap cubemap);
void ZelCubemap_release(ZelCubemap cubemap);
}
