#pragma once
// The pixel-format queries and error texts that diagnostics ask of the platform's GL layer, answered from
// our EGL pixel formats: a pixel format's attribute value, and a readable text for an error code.

#include <stdint.h>

#include "platform/gl/context/ZelGlContext.h"

// Error codes, numbered as the platform numbers them (0 is success).
enum : int32_t {
  ZelCglNoError = 0,
  ZelCglBadAttribute = 10000,
  ZelCglBadProperty = 10001,
  ZelCglBadPixelFormat = 10002,
  ZelCglBadRendererInfo = 10003,
  ZelCglBadContext = 10004,
  ZelCglBadDrawable = 10005,
  ZelCglBadDisplay = 10006,
  ZelCglBadState = 10007,
  ZelCglBadValue = 10008,
  ZelCglBadMatch = 10009,
  ZelCglBadEnumeration = 10010,
  ZelCglBadOffScreen = 10011,
  ZelCglBadFullScreen = 10012,
  ZelCglBadWindow = 10013,
  ZelCglBadAddress = 10014,
  ZelCglBadCodeModule = 10015,
  ZelCglBadAlloc = 10016,
  ZelCglBadConnection = 10017,
};

extern "C" {

// The value of one pixel-format attribute (the platform's attribute numbers) on virtual screen `screen`
// (only 0 exists). Attributes that mean nothing for an EGL configuration read 0. Returns an error for a
// NULL format (ZelCglBadPixelFormat), a screen other than 0 (ZelCglBadValue) or a NULL `value`.
int32_t ZelCgl_describePixelFormat(const ZelGlPixelFormat *pixelFormat, int32_t screen, uint32_t attribute,
                                   int32_t *value);
// A constant text for an error code ("unknown error" for a code it does not know).
const char *ZelCgl_errorString(int32_t error);
}
