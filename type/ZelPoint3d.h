#pragma once
// A 3-dimensional point of single-precision floats.

struct json_object;

// Three floats in the room of four, as the GPU lays out a vec3 in arrays.
typedef struct alignas(16) ZelPoint3d {
  float x, y, z;
} ZelPoint3d;

#ifdef __cplusplus
static_assert(sizeof(ZelPoint3d) == 16 && alignof(ZelPoint3d) == 16, "point arrays go to the GPU as they are");
extern "C" {
#endif

extern const char *ZelPoint3d__moduleDetails;

ZelPoint3d ZelPoint3d_makeFromJson(struct json_object *js);
struct json_object *ZelPoint3d_getJson(ZelPoint3d value);
ZelPoint3d ZelPoint3d_makeFromString(const char *text);
char *ZelPoint3d_getString(ZelPoint3d value);
char *ZelPoint3d_getSummary(ZelPoint3d value);
void ZelPoint3d_retain(ZelPoint3d value);
void ZelPoint3d_release(ZelPoint3d value);
bool ZelPoint3d_areEqual(ZelPoint3d a, ZelPoint3d b);
bool ZelPoint3d_isLessThan(ZelPoint3d a, ZelPoint3d b);
ZelPoint3d ZelPoint3d_random(ZelPoint3d minimum, ZelPoint3d maximum);
ZelPoint3d ZelPoint3d_randomWithState(unsigned short state[3], ZelPoint3d minimum, ZelPoint3d maximum);

#ifdef __cplusplus
}
#endif
