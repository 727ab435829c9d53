#pragma once
// Debug and sanitizer builds check preconditions that release builds trust (ZEL_CHECKED): a function whose
// header says it runs inside a GL block asserts it, and a GL block that leaves the between-frames state
// changed is logged. Sanitizer builds (ZEL_SANITIZED: ASan, TSan, the fuzz build)
// also log a release of a pointer the heap does not know, with its stack.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_SANITIZED 1
#endif
#endif

#if !defined(NDEBUG) || defined(ZEL_SANITIZED)
#define ZEL_CHECKED 1
#endif
