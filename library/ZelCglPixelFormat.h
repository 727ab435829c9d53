#pragma once
// Readable names of the platform's OpenGL renderer ids, for diagnostics.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelCglPixelFormat__moduleDetails;

// The name of the renderer family the id belongs to (device bits ignored), or "unknown (0x…)" with the
// masked id. Allocated for the caller, who frees it.
char *ZelCglRenderer_getText(uint32_t rendererId);

#ifdef __cplusplus
}
#endif
