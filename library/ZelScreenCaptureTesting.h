#pragma once
// Test hook of the screen-capture module.

#include <stdint.h>

// Captures made (successfully) since the process started.
uint64_t ZelScreenCapture_getMadeCount();
// Frames uploaded (rather than sharing the last frame's texture) since the process started.
uint64_t ZelScreenCapture_getUploadCount();
