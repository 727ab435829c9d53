#pragma once
// Universally unique identifiers: the 16 bytes in their standard order, passed by value.

#include <stdint.h>

struct json_object;

typedef struct ZelUuid {
  uint8_t bytes[16];
} ZelUuid;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelUuid__moduleDetails;

ZelUuid ZelUuid_make(void);
ZelUuid ZelUuid_makeFromJson(struct json_object *js);
struct json_object *ZelUuid_getJson(ZelUuid value);
ZelUuid ZelUuid_makeFromString(const char *text);
char *ZelUuid_getString(ZelUuid value);
char *ZelUuid_getSummary(ZelUuid value);
void ZelUuid_retain(ZelUuid value);
void ZelUuid_release(ZelUuid value);

#ifdef __cplusplus
}
#endif
