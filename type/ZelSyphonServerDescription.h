#pragma once
// Identifies an interprocess video server (its identifier, name and publishing application), or, as a
// pattern, describes the servers to match: with useWildcard each field is a wildcard pattern, without it
// each non-NULL field must occur as a substring. Passed by value; the record holds its texts by reference.

#include <stdbool.h>

#include "type/ZelText.h"

struct json_object;

typedef struct ZelSyphonServerDescription {
  ZelText serverUUID;
  ZelText serverName;
  ZelText applicationName;
  bool useWildcard;
} ZelSyphonServerDescription;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelSyphonServerDescription__moduleDetails;

// Stores the texts as they are (not retained).
ZelSyphonServerDescription ZelSyphonServerDescription_make(ZelText serverUUID, ZelText serverName,
                                                           ZelText applicationName, bool useWildcard);
ZelSyphonServerDescription ZelSyphonServerDescription_makeFromJson(struct json_object *js);
struct json_object *ZelSyphonServerDescription_getJson(ZelSyphonServerDescription value);
ZelSyphonServerDescription ZelSyphonServerDescription_makeFromString(const char *text);
char *ZelSyphonServerDescription_getString(ZelSyphonServerDescription value);
char *ZelSyphonServerDescription_getSummary(ZelSyphonServerDescription value);
bool ZelSyphonServerDescription_areEqual(ZelSyphonServerDescription a, ZelSyphonServerDescription b);
bool ZelSyphonServerDescription_isLessThan(ZelSyphonServerDescription a, ZelSyphonServerDescription b);
void ZelSyphonServerDescription_retain(ZelSyphonServerDescription value);
void ZelSyphonServerDescription_release(ZelSyphonServerDescription value);

#ifdef __cplusplus
}
#endif
