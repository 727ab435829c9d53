#include "node/zel.event/zel.event.spinOffEvent2.h"

const char *zel_event_spinOffEvent2__moduleDetails =
    "{\n"
    "  \"title\" : \"Spin Off Event\",\n"
    "  \"keywords\" : [ \"scatter\", \"fork\", \"spawn\", \"thread\", \"multithread\", \"multicore\", \"parallel\",\n"
    "                 \"concurrent\", \"asynchronous\", \"background\" ],\n"
    "  \"version\" : \"1.0.0\",\n"
    "  \"node\" : {\n"
    "    \"exampleCompositions\" : [ \"RunInBackground.zel\" ]\n"
    "  }\n"
    "}";

// An event at refresh alone fires too: the fire flag is not consulted.
extern "C" void zel_event_spinOffEvent2__nodeEvent(bool, void (*spunOff)(void)) { spunOff(); }
