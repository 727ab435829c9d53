#pragma once
// Test hooks of the heap: what is alive, by short name.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Blocks registered and not yet freed (singletons excluded) whose short name is `pointerName`
// (NULL counts every block).
size_t ZelHeap_getLiveCount(const char *pointerName);
// The current count of a registered block, or -1 when the pointer is not registered.
long ZelHeap_getReferenceCount(const void *heapPointer);
// Writes every live block (name, count, where it was registered) to the log.
void ZelHeap_logLiveBlocks(void);
// Captures every log line into a buffer instead of stderr (true), or stops capturing (false).
void ZelLog_setCapture(bool capture);
// The lines captured since capture started or since the last call, joined by "\n"; the caller frees.
char *ZelLog_takeCaptured(void);

#ifdef __cplusplus
}
#endif
