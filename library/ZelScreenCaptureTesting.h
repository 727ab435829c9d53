#pragma once
// Test hook of the screen-capture module.

#include <stdint.h>

// Captures made (successfully) since the process started.
uint64_t ZelScreenCapture_getMadeCount();
// Frames uploaded (rather than sharing the last frame's texture) since the process started.
uint64_t ZelScreenCapture_getUploadCount();
// Captures whose teardown has finished since the process started. The heap forgets a capture before its
// teardown runs, and one released from its own callback finishes later, on its queue.
uint64_t ZelScreenCapture_getFinishedCount();
