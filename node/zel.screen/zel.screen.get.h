#pragma once
// Get Screen Values: realizes a screen and outputs its name, position, size and resolution.

#include "type/ZelInteger.h"
#include "type/ZelPoint2d.h"
#include "type/ZelScreen.h"
#include "type/ZelText.h"

extern "C" {
extern const char *zel_screen_get__moduleDetails;
void zel_screen_get__nodeEvent(ZelScreen screen, ZelText *name, ZelPoint2d *topLeft, ZelInteger *width,
                               ZelInteger *height, ZelInteger *dpiHorizontal, ZelInteger *dpiVertical);
}
