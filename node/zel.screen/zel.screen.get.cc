#include "node/zel.screen/zel.screen.get.h"

const char *zel_screen_get__moduleDetails =
    "{\n"
    "  \"title\" : \"Get Screen Values\",\n"
    "  \"keywords\" : [ \"display\", \"monitor\", \"device\", \"information\" ],\n"
    "  \"version\" : \"1.2.0\"\n"
    "}";

extern "C" void zel_screen_get__nodeEvent(ZelScreen screen, ZelText *name, ZelPoint2d *topLeft, ZelInteger *width,
                                          ZelInteger *height, ZelInteger *dpiHorizontal, ZelInteger *dpiVertical) {
  // A description that names no display gives its own (empty) fields.
  ZelScreen realized;
  const ZelScreen &s = ZelScreen_realize(screen, &realized) ? realized : screen;
  *name = s.name;
  *topLeft = s.topLeft;
  *width = s.width;
  *height = s.height;
  *dpiHorizontal = s.dpiHorizontal;
  *dpiVertical = s.dpiVertical;
}
