#pragma once
// Bits per channel of an image's pixels, and the GL internal format a new texture of a base format gets.

#include <stdint.h>

struct json_object;

enum ZelImageColorDepth : uint32_t {
  ZelImageColorDepth_8 = 0,   // unsigned bytes
  ZelImageColorDepth_16 = 1,  // half floats
  ZelImageColorDepth_32 = 2,  // floats
};

typedef const struct ZelList_ZelImageColorDepth_struct *ZelList_ZelImageColorDepth;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelImageColorDepth__moduleDetails;

ZelImageColorDepth ZelImageColorDepth_makeFromJson(struct json_object *js);
// Why the JSON is none of its names (malloc'd), or NULL when it is one.
char *ZelImageColorDepth_getJsonProblem(struct json_object *js);
struct json_object *ZelImageColorDepth_getJson(ZelImageColorDepth value);
ZelImageColorDepth ZelImageColorDepth_makeFromString(const char *text);
char *ZelImageColorDepth_getString(ZelImageColorDepth value);
char *ZelImageColorDepth_getSummary(ZelImageColorDepth value);
void ZelImageColorDepth_retain(ZelImageColorDepth value);
void ZelImageColorDepth_release(ZelImageColorDepth value);
// A new list of every value in table order.
ZelList_ZelImageColorDepth ZelImageColorDepth_getAllowedValues(void);
// The internal format for a new texture of the base format (GL_RGB, GL_BGRA, GL_LUMINANCE, ...) at the
// depth; an unknown base format is logged and gives GL_RGB.
unsigned int ZelImageColorDepth_getGlInternalFormat(unsigned int baseFormat, ZelImageColorDepth depth);

#ifdef __cplusplus
}
#endif
