#pragma once
// Smooth with Duration: moves a value from where it is to a target over a duration, along an easing
// curve, advancing with the time values it receives.

#include <stdbool.h>

#include "type/ZelCurve.h"
#include "type/ZelCurveEasing.h"
#include "type/ZelReal.h"

// The specialisations, one line each: X(type); <type>_curve moves a value of the type.
#define ZEL_MOTION_SMOOTH_DURATION_TYPES(X) \
  X(ZelReal)

#define ZEL_MOTION_SMOOTH_DURATION_DECLARE(T)                                                              \
  extern const char *zel_motion_smooth_duration_##T##__moduleDetails;                                      \
  void *zel_motion_smooth_duration_##T##__nodeInstanceInit(void);                                          \
  void zel_motion_smooth_duration_##T##__nodeInstanceEvent(                                                \
      void **instance, ZelReal time, bool timeEvent, T setPosition, bool setPositionEvent, T setTarget,    \
      bool setTargetEvent, ZelReal duration, bool durationEvent, ZelCurve curve, bool curveEvent,          \
      ZelCurveEasing easing, bool easingEvent, T *position, bool *positionEvent, bool *reachedTargetEvent); \
  void zel_motion_smooth_duration_##T##__nodeInstanceFini(void **instance);

extern "C" {
ZEL_MOTION_SMOOTH_DURATION_TYPES(ZEL_MOTION_SMOOTH_DURATION_DECLARE)
}
