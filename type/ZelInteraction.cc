#include "type/ZelInteraction.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/heap/ZelHeap.h"
#include "type/ZelBoolean.h"
#include "type/ZelInteger.h"
#include "type/ZelPoint2d.h"
#include "type/ZelReal.h"
#include "type/ZelTypeModule.h"

const char *ZelInteraction__moduleDetails =
    "{\n"
    "  \"title\" : \"UI Interaction\",\n"
    "  \"description\" : \"Stores information about a UI device's input.\",\n"
    "  \"keywords\" : [ \"mouse\", \"touch\", \"click\", \"drag\", \"press\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"dependencies\" : [ \"ZelInteger\", \"ZelInteractionType\", \"ZelPoint2d\", \"ZelReal\", \"ZelUuid\",\n"
    "                       \"ZelList_ZelInteraction\" ]\n"
    "}";

namespace {
std::atomic<double (*)(void)> clockFunction{ZelLogGetTime};

constexpr double dragDelay = 0.2, doubleClickInterval = 0.5, clickDuration = 0.2;
constexpr float dragDistance = 0.08f, driftDistance = 0.001f;

float distance(ZelPoint2d a, ZelPoint2d b) {
  float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

bool isDragging(ZelInteractionType t) { return t == ZelInteractionType_DragStart || t == ZelInteractionType_Drag; }

// -1, 0 or 1, with NaN after every number and equal to NaN.
template <class T>
int compare(T a, T b) {
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : na ? 1 : -1;
  return a < b ? -1 : b < a ? 1 : 0;
}
}  // namespace

extern "C" ZelInteraction ZelInteraction_makeFromJson(json_object *js) {
  ZelInteraction i = {};
  i.uuid = ZelUuid_make();
  i.type = ZelInteractionType_None;
  i.timestamp = -1;
  json_object *v;
  if (json_object_object_get_ex(js, "uuid", &v)) i.uuid = ZelUuid_makeFromJson(v);
  if (json_object_object_get_ex(js, "position", &v)) i.position = ZelPoint2d_makeFromJson(v);
  if (json_object_object_get_ex(js, "isPressed", &v)) i.isPressed = json_object_get_boolean(v);
  if (json_object_object_get_ex(js, "type", &v)) i.type = ZelInteractionType_makeFromJson(v);
  if (json_object_object_get_ex(js, "origin", &v)) i.origin = ZelPoint2d_makeFromJson(v);
  if (json_object_object_get_ex(js, "timestamp", &v)) i.timestamp = json_object_get_double(v);
  if (json_object_object_get_ex(js, "clickCount", &v)) i.clickCount = ZelInteger_makeFromJson(v);
  return i;
}

extern "C" char *ZelInteraction_getJsonProblem(json_object *js) {
  if (!json_object_is_type(js, json_type_object))
    return zelJsonProblemTake(std::string("an interaction is an object, not ") + zelJsonKindName(js));
  std::string why;
  json_object *v = nullptr;
  if (json_object_object_get_ex(js, "uuid", &v)) {
    why = zelJsonListProblem(v, ZelInteger_getJsonProblem);
    if (!why.empty()) why = "\"uuid\": " + why;
  }
  struct Member {
    const char *name;
    char *(*problem)(json_object *);
  };
  const Member members[] = {{"position", ZelPoint2d_getJsonProblem},  {"isPressed", ZelBoolean_getJsonProblem},
                            {"type", ZelInteractionType_getJsonProblem}, {"origin", ZelPoint2d_getJsonProblem},
                            {"timestamp", zelJsonDoubleProblem},         {"clickCount", ZelInteger_getJsonProblem}};
  for (const Member &m : members)
    if (why.empty()) why = zelJsonMemberProblem(js, m.name, m.problem);
  return zelJsonProblemTake(why);
}

extern "C" json_object *ZelInteraction_getJson(ZelInteraction value) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "uuid", ZelUuid_getJson(value.uuid));
  json_object_object_add(js, "position", ZelPoint2d_getJson(value.position));
  json_object_object_add(js, "isPressed", json_object_new_boolean(value.isPressed));
  json_object_object_add(js, "type", ZelInteractionType_getJson(value.type));
  json_object_object_add(js, "origin", ZelPoint2d_getJson(value.origin));
  json_object_object_add(js, "timestamp", json_object_new_double(value.timestamp));
  json_object_object_add(js, "clickCount", ZelInteger_getJson(value.clickCount));
  return js;
}

extern "C" ZelInteraction ZelInteraction_makeFromString(const char *text) {
  return zelMakeFromString(text, ZelInteraction_makeFromJson);
}
extern "C" char *ZelInteraction_getString(ZelInteraction value) { return zelGetString(value, ZelInteraction_getJson); }

extern "C" char *ZelInteraction_getSummary(ZelInteraction value) {
  char *type = ZelInteractionType_getSummary(value.type);
  char *s = nullptr;
  int n = asprintf(&s, "<div>Type: %s</div><div>Position: %.2f, %.2f</div><div>Is Pressed: %s</div><div>Click Count: %lli</div>",
                   type ? type : "", value.position.x, value.position.y, value.isPressed ? "Yes" : "No",
                   static_cast<long long>(value.clickCount));
  free(type);
  return n < 0 ? nullptr : s;
}

extern "C" void ZelInteraction_retain(ZelInteraction) {}
extern "C" void ZelInteraction_release(ZelInteraction) {}

extern "C" bool ZelInteraction_areEqual(ZelInteraction a, ZelInteraction b) {
  return ZelPoint2d_areEqual(a.position, b.position) && a.isPressed == b.isPressed && a.type == b.type &&
         ZelPoint2d_areEqual(a.origin, b.origin) && ZelReal_areEqual(a.timestamp, b.timestamp);
}

extern "C" bool ZelInteraction_isLessThan(ZelInteraction a, ZelInteraction b) {
  int c = compare<int32_t>(a.type, b.type);
  if (!c) c = compare<int>(a.isPressed, b.isPressed);
  if (!c) c = compare(a.position.x, b.position.x);
  if (!c) c = compare(a.position.y, b.position.y);
  if (!c) c = compare(a.origin.x, b.origin.x);
  if (!c) c = compare(a.origin.y, b.origin.y);
  if (!c) c = compare(a.timestamp, b.timestamp);
  if (!c) c = compare(a.clickCount, b.clickCount);
  if (!c) c = memcmp(a.uuid.bytes, b.uuid.bytes, sizeof a.uuid.bytes);
  return c < 0;
}

extern "C" void ZelInteraction_setClock(double (*clock)(void)) { clockFunction = clock ? clock : ZelLogGetTime; }

extern "C" bool ZelInteraction_update(bool isPressed, ZelInteraction *interaction, ZelPoint2d position) {
  if (!interaction) return false;
  ZelInteraction &i = *interaction;
  const ZelInteger oldClicks = i.clickCount;
  const double oldTimestamp = i.timestamp;
  const ZelPoint2d oldOrigin = i.origin;
  const ZelInteractionType oldType = i.type;
  const bool wasPressed = i.isPressed;
  const double now = clockFunction.load()();
  bool changed = false;
  i.type = ZelInteractionType_None;

  bool drag = false;
  if (isPressed && wasPressed) {
    float d = distance(oldOrigin, position);
    drag = isDragging(oldType) || d > dragDistance || (now - oldTimestamp > dragDelay && d > driftDistance);
  }
  if (drag) {
    i.type = isDragging(oldType) ? ZelInteractionType_Drag : ZelInteractionType_DragStart;
    i.position = position;
    i.clickCount = 0;
    changed = true;
  } else if (!ZelPoint2d_areEqual(position, i.position)) {
    i.type = ZelInteractionType_Move;
    i.position = position;
    i.clickCount = 0;
    changed = true;
  }

  if (isPressed == wasPressed) return changed;

  if (isPressed) {
    i.type = ZelInteractionType_Press;
    i.origin = position;
    i.timestamp = now;
    i.clickCount = (oldClicks <= 0 || now - oldTimestamp < doubleClickInterval) ? oldClicks + 1 : 1;
  } else if (isDragging(oldType)) {
    i.clickCount = 0;
    i.type = ZelInteractionType_DragFinish;
  } else {
    i.clickCount = oldClicks;
    i.type = now - oldTimestamp < clickDuration ? ZelInteractionType_Click : ZelInteractionType_Release;
  }
  i.isPressed = isPressed;
  return true;
}

extern "C" double ZelMouseUtility_getDoubleClickInterval(void) { return doubleClickInterval; }
