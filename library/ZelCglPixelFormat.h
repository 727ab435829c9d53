#pragma once
// Readable names of the platform's OpenGL renderer ids and pixel-format attributes, and a log of how two
// pixel formats differ, for diagnostics.

#include <stdint.h>

struct ZelGlPixelFormat;
// A pixel format as the platform's GL layer describes it (our EGL attribute lists).
typedef const struct ZelGlPixelFormat *CGLPixelFormatObj;
// A pixel-format attribute, numbered as the platform numbers them.
typedef uint32_t CGLPixelFormatAttribute;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelCglPixelFormat__moduleDetails;

// The name of the renderer family the id belongs to (device bits ignored), or "unknown (0x…)" with the
// masked id. Allocated for the caller, who frees it.
char *ZelCglRenderer_getText(uint32_t rendererId);

// The attribute's constant name, or "unknown (N)". Allocated for the caller, who frees it.
char *ZelCglPixelFormat_getAttributeText(CGLPixelFormatAttribute attribute);
// Logs "CGLPixelFormat differences:", then one line per attribute whose values differ (or could not be
// read), then "\t(none)" when no attribute differs.
void ZelCglPixelFormat_logDiff(CGLPixelFormatObj a, CGLPixelFormatObj b);

#ifdef __cplusplus
}
#endif
