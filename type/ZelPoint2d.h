#pragma once
// A 2-dimensional point of single-precision floats.

struct json_object;

typedef struct ZelPoint2d {
  float x, y;
} ZelPoint2d;

#ifdef __cplusplus
static_assert(sizeof(ZelPoint2d) == 8, "two floats, packed: point arrays go to the GPU as they are");
extern "C" {
#endif

extern const char *ZelPoint2d__moduleDetails;

ZelPoint2d ZelPoint2d_makeFromJson(struct json_object *js);
// Why the JSON does not read as a point (malloc'd), or NULL: an object of numbers x and y, an array of
// numbers, or a text "x, y".
char *ZelPoint2d_getJsonProblem(struct json_object *js);
struct json_object *ZelPoint2d_getJson(ZelPoint2d value);
ZelPoint2d ZelPoint2d_makeFromString(const char *text);
char *ZelPoint2d_getString(ZelPoint2d value);
char *ZelPoint2d_getSummary(ZelPoint2d value);
void ZelPoint2d_retain(ZelPoint2d value);
void ZelPoint2d_release(ZelPoint2d value);
bool ZelPoint2d_areEqual(ZelPoint2d a, ZelPoint2d b);
bool ZelPoint2d_isLessThan(ZelPoint2d a, ZelPoint2d b);
ZelPoint2d ZelPoint2d_random(ZelPoint2d minimum, ZelPoint2d maximum);
ZelPoint2d ZelPoint2d_randomWithState(unsigned short state[3], ZelPoint2d minimum, ZelPoint2d maximum);

#ifdef __cplusplus
}
#endif
