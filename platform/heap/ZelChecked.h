#pragma once
// Debug and sanitizer builds check preconditions that release builds trust (ZEL_CHECKED): a function whose
// header says it runs inside a GL block asserts it, and a GL block that leaves the between-frames state
// changed is logged. Sanitizer builds are ZEL_SANITIZED (ASan, TSan, the fuzz build); the address-sanitized
// ones (ZEL_ADDRESS_SANITIZED) also end at a retain or release of a block the heap already freed.

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_ADDRESS_SANITIZED 1
#endif
#endif

#if defined(ZEL_ADDRESS_SANITIZED) || defined(__SANITIZE_THREAD__)
#define ZEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_SANITIZED 1
#endif
#endif

#if !defined(NDEBUG) || defined(ZEL_SANITIZED)
#define ZEL_CHECKED 1
#endif
