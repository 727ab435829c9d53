#pragma once
// IEEE doubles; equal within 0.00001.

struct json_object;

typedef double ZelReal;
typedef const struct ZelList_ZelReal_struct *ZelList_ZelReal;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *ZelReal__moduleDetails;

ZelReal ZelReal_makeFromJson(struct json_object *js);
// Why the JSON does not read as a number (malloc'd), or NULL: a number or a number's text ("nan" and
// "inf" included).
char *ZelReal_getJsonProblem(struct json_object *js);
struct json_object *ZelReal_getJson(ZelReal value);
ZelReal ZelReal_makeFromString(const char *text);
char *ZelReal_getString(ZelReal value);
char *ZelReal_getSummary(ZelReal value);
void ZelReal_retain(ZelReal value);
void ZelReal_release(ZelReal value);
bool ZelReal_areEqual(ZelReal a, ZelReal b);
bool ZelReal_isLessThan(ZelReal a, ZelReal b);

ZelReal ZelReal_min(const ZelReal *values, unsigned long count, unsigned long *outIndex);
ZelReal ZelReal_max(const ZelReal *values, unsigned long count, unsigned long *outIndex);
ZelReal ZelReal_wrap(ZelReal value, ZelReal minimum, ZelReal maximum);
ZelReal ZelReal_random(ZelReal minimum, ZelReal maximum);
ZelReal ZelReal_randomWithState(unsigned short state[3], ZelReal minimum, ZelReal maximum);
// The mean of the list's values; 0 for an empty or NULL list.
ZelReal ZelReal_average(ZelList_ZelReal values);

#ifdef __cplusplus
}
#endif
