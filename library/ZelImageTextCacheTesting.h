#pragma once
// Test hooks of the text-image cache.

#include <stddef.h>

// The clock that stamps and evicts entries (seconds); NULL goes back to ZelLogGetTime.
void ZelImageTextCache_setClock(double (*clock)(void));
// The number of cached images.
size_t ZelImageTextCache_getEntryCount(void);
