#include "node/zel.screen/zel.screen.make.name.h"

const char *zel_screen_make_name__moduleDetails =
    "{\n"
    "  \"title\" : \"Specify Screen by Name\",\n"
    "  \"keywords\" : [ \"display\", \"monitor\", \"device\" ],\n"
    "  \"version\" : \"1.0.0\"\n"
    "}";

extern "C" void zel_screen_make_name__nodeEvent(ZelText name, ZelScreen *screen) {
  *screen = ZelScreen_makeFromName(name);
}
