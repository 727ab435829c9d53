#pragma once
// The reference-counted heap, logging, clocks and the debug flag. Callable from any thread.

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The heap never reads the blocks it counts (said to compilers that know the attribute).
#if defined(__has_attribute)
#if __has_attribute(access)
#define ZEL_HEAP_POINTER_UNREAD __attribute__((access(none, 1)))
#endif
#endif
#ifndef ZEL_HEAP_POINTER_UNREAD
#define ZEL_HEAP_POINTER_UNREAD
#endif

// Puts a malloc'd block under reference counting. The count starts at zero; a release at zero frees.
void ZelRegisterF(const void *heapPointer, void (*deallocate)(void *), const char *file, unsigned int line,
                  const char *function, const char *pointerName) ZEL_HEAP_POINTER_UNREAD;
// Makes a block permanent; later releases never deallocate it.
void ZelRegisterSingletonF(const void *heapPointer, const char *file, unsigned int line, const char *function,
                           const char *pointerName) ZEL_HEAP_POINTER_UNREAD;
void ZelRetain(const void *heapPointer) ZEL_HEAP_POINTER_UNREAD;
// A release at count zero deallocates. A pointer the heap does not know (never registered, or already
// freed) is ignored; sanitizer builds log it with the caller's stack.
void ZelRelease(const void *heapPointer) ZEL_HEAP_POINTER_UNREAD;

void ZelLog(const char *file, unsigned int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void ZelLog_backtrace(void);
// From now on, the lines this thread logs are written without blocking, and dropped when they would
// block (a full pipe as standard error, a terminal paused with Ctrl-S): for the threads a stop's bound
// rests on. They take no lock that a blocked writer may hold.
void ZelLog_neverBlockOnThisThread(void);
// Opens, while descriptors are still there, what those lines are written through.
void ZelLog_prepareNonBlocking(void);
bool ZelIsDebugEnabled(void);
double ZelLogGetTime(void);
double ZelLogGetElapsedTime(void);

#ifdef __cplusplus
}
#endif

#define ZelRegister(pointer, deallocate) \
  ZelRegisterF((pointer), (deallocate), __FILE__, __LINE__, __func__, #pointer)
#define ZelRegisterSingleton(pointer) ZelRegisterSingletonF((pointer), __FILE__, __LINE__, __func__, #pointer)
#define ZEL_LOG(...) ZelLog(__FILE__, __LINE__, __func__, __VA_ARGS__)
