#include "node/zel.motion/zel.motion.smooth.duration.h"

#include <cstdlib>

#include "platform/heap/ZelHeap.h"

namespace {
const char *const moduleDetails =
    "{\n"
    "  \"title\" : \"Smooth with Duration\",\n"
    "  \"keywords\" : [ \"ease\", \"easing\", \"even\", \"calm\", \"steady\", \"continuous\", \"transition\", \"time\",\n"
    "                 \"length\" ],\n"
    "  \"version\" : \"1.1.0\",\n"
    "  \"genericTypes\" : {\n"
    "    \"ZelReal\" : {\n"
    "      \"compatibleTypes\" : [ \"ZelReal\", \"ZelPoint2d\", \"ZelPoint3d\" ]\n"
    "    }\n"
    "  },\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ \"FadeInText.zel\", \"MoveShapeSmoothly.zel\", \"CompareEasingCurves.zel\" ]\n"
    "  }\n"
    "}";

template <class T>
struct Smoothing {
  bool first;
  bool moving;           // a move towards the target is under way
  bool positionJustSet;  // set by setPosition and not yet reported by a time event
  T startPosition;
  T position;
  ZelReal startTime;
};

template <class T>
void *makeInstance() {
  auto *ctx = static_cast<Smoothing<T> *>(calloc(1, sizeof(Smoothing<T>)));
  ctx->first = true;
  ZelRegister(ctx, free);
  return ctx;
}

template <class T, T (*curveOf)(ZelReal, T, T, ZelReal, ZelCurve, ZelCurveEasing, ZelLoopType)>
void step(void **instance, ZelReal time, bool timeEvent, T setPosition, bool setPositionEvent, T setTarget,
          bool setTargetEvent, ZelReal duration, ZelCurve curve, ZelCurveEasing easing, T *position,
          bool *positionEvent, bool *reachedTargetEvent) {
  Smoothing<T> &s = *static_cast<Smoothing<T> *>(*instance);

  // The very first event places the value, with or without an event at setPosition.
  if (s.first || setPositionEvent) {
    s.position = setPosition;
    s.moving = false;
    if (setPositionEvent) s.positionJustSet = true;
    s.first = false;
  }
  if (setTargetEvent) {
    s.startPosition = s.position;
    s.startTime = time;  // the time input's current value, event or not
    s.moving = true;
  }
  if (timeEvent && (s.moving || s.positionJustSet)) {
    *positionEvent = true;
    s.positionJustSet = false;
  }
  if (s.moving) {
    ZelReal elapsed = time - s.startTime;
    // A move without length stays at its start until a later time arrives, then has happened (0 / 0
    // would make the position NaN).
    if (!(duration > 0) && !(elapsed > 0))
      s.position = s.startPosition;
    else
      s.position = curveOf(elapsed, s.startPosition, setTarget, duration, curve, easing, ZelLoopType_None);
    if (elapsed > duration) {
      s.moving = false;
      *reachedTargetEvent = true;
    }
  }
  *position = s.position;
}
}  // namespace

#define ZEL_MOTION_SMOOTH_DURATION_DEFINE(T)                                                                 \
  const char *zel_motion_smooth_duration_##T##__moduleDetails = moduleDetails;                               \
  extern "C" void *zel_motion_smooth_duration_##T##__nodeInstanceInit(void) { return makeInstance<T>(); }    \
  extern "C" void zel_motion_smooth_duration_##T##__nodeInstanceEvent(                                       \
      void **instance, ZelReal time, bool timeEvent, T setPosition, bool setPositionEvent, T setTarget,      \
      bool setTargetEvent, ZelReal duration, bool, ZelCurve curve, bool, ZelCurveEasing easing, bool,        \
      T *position, bool *positionEvent, bool *reachedTargetEvent) {                                          \
    step<T, T##_curve>(instance, time, timeEvent, setPosition, setPositionEvent, setTarget, setTargetEvent,  \
                       duration, curve, easing, position, positionEvent, reachedTargetEvent);                \
  }                                                                                                          \
  extern "C" void zel_motion_smooth_duration_##T##__nodeInstanceFini(void **) {}

ZEL_MOTION_SMOOTH_DURATION_TYPES(ZEL_MOTION_SMOOTH_DURATION_DEFINE)
