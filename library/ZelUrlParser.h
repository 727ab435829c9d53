#pragma once
// The URL splitter that ZelUrl calls is the http-parser dependency; this module only records it.

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelUrlParser__moduleDetails;

#ifdef __cplusplus
}
#endif
