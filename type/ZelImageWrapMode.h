#pragma once
// What an image shows where it is sampled outside its edges.

#include <stdint.h>

struct json_object;

enum ZelImageWrapMode : uint32_t {
  ZelImageWrapMode_None = 0,            // GL_CLAMP_TO_BORDER
  ZelImageWrapMode_ClampEdge = 1,       // GL_CLAMP_TO_EDGE
  ZelImageWrapMode_Repeat = 2,          // GL_REPEAT
  ZelImageWrapMode_MirroredRepeat = 3,  // GL_MIRRORED_REPEAT
};

typedef const struct ZelList_ZelImageWrapMode_struct *ZelList_ZelImageWrapMode;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelImageWrapMode__moduleDetails;

ZelImageWrapMode ZelImageWrapMode_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelImageWrapMode_getJsonProblem(struct json_object *js);
struct json_object *ZelImageWrapMode_getJson(ZelImageWrapMode value);
ZelImageWrapMode ZelImageWrapMode_makeFromString(const char *text);
char *ZelImageWrapMode_getString(ZelImageWrapMode value);
char *ZelImageWrapMode_getSummary(ZelImageWrapMode value);
void ZelImageWrapMode_retain(ZelImageWrapMode value);
void ZelImageWrapMode_release(ZelImageWrapMode value);
// A new list of every value in table order.
ZelList_ZelImageWrapMode ZelImageWrapMode_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
