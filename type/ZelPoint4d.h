#pragma once
// A 4-dimensional point of single-precision floats.

struct json_object;

// Four floats, aligned as the GPU reads a vec4.
typedef struct alignas(16) ZelPoint4d {
  float x, y, z, w;
} ZelPoint4d;

#ifdef __cplusplus
static_assert(sizeof(ZelPoint4d) == 16 && alignof(ZelPoint4d) == 16, "point arrays go to the GPU as they are");
extern "C" {
#endif

extern const char *ZelPoint4d__moduleDetails;

ZelPoint4d ZelPoint4d_makeFromJson(struct json_object *js);
struct json_object *ZelPoint4d_getJson(ZelPoint4d value);
ZelPoint4d ZelPoint4d_makeFromString(const char *text);
char *ZelPoint4d_getString(ZelPoint4d value);
char *ZelPoint4d_getSummary(ZelPoint4d value);
void ZelPoint4d_retain(ZelPoint4d value);
void ZelPoint4d_release(ZelPoint4d value);
bool ZelPoint4d_areEqual(ZelPoint4d a, ZelPoint4d b);
bool ZelPoint4d_isLessThan(ZelPoint4d a, ZelPoint4d b);
ZelPoint4d ZelPoint4d_random(ZelPoint4d minimum, ZelPoint4d maximum);
ZelPoint4d ZelPoint4d_randomWithState(unsigned short state[3], ZelPoint4d minimum, ZelPoint4d maximum);

#ifdef __cplusplus
}
#endif
